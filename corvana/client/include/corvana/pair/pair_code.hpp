#pragma once

// Linking by an eight-character code typed on the phone: the request that makes the code and
// announces the companion ("companion_hello"), the phone's answer ("primary_hello") that leads
// to "companion_finish", the server's refresh, and the write-off of a code that never completed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "corvana/client/request.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/errors/pair_code.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana {

class Client;

// One request for a pairing code.
struct PairCodeOptions {
    // As typed; only its ASCII digits count.
    std::string phone_number;
    // Used instead of a random code: 8 characters of the pairing alphabet, any case.
    std::optional<std::string> custom_code;
    // Replaces the operating-system part of the name the phone shows, when not blank.
    std::optional<std::string> platform_display;
    bool show_push_notification = false;
    // 0 to 11; taken from the device properties when absent.
    std::optional<std::uint8_t> platform_id;
};

// The failure of `Client::pair_with_code`.
struct PairError {
    struct PairCode {
        corvana_core::PairCodeError error;
        friend bool operator==(const PairCode&, const PairCode&) = default;
    };
    struct RequestFailed {
        corvana_core::IqError error;
        friend bool operator==(const RequestFailed&, const RequestFailed&) = default;
    };
    std::variant<PairCode, RequestFailed> kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const PairError&, const PairError&) = default;
};

namespace pair_code {

inline constexpr std::string_view log_target = "Client/PairCode";
inline constexpr std::chrono::seconds companion_hello_limit{30};
inline constexpr std::chrono::seconds companion_finish_limit{30};
inline constexpr std::chrono::seconds pair_success_wait{60};
inline constexpr std::uint32_t max_primary_hellos = 3;

// The monotonic clock of the pairing slot, in nanoseconds.
std::uint64_t monotonic_nanos();

// "170s", "1.5s", "250ms", "0ns".
std::string short_duration(std::chrono::nanoseconds duration);

// The ASCII digits of a typed number, checked; the first failing rule wins.
std::expected<std::string, corvana_core::PairCodeError> phone_digits(std::string_view typed);

// From the first server error in the error and its causes: its reason and its back-off.
struct FailureClass {
    std::optional<corvana_core::event::PairCodeFailureReason> reason;
    std::optional<std::chrono::seconds> backoff;
};
FailureClass classify_failure(corvana_runtime::ErrorRef error);

// Whether the slot is Requesting under `token`.
corvana_runtime::Task<bool> is_request_current(std::shared_ptr<Client> client, std::uint64_t token);
// Idle again when still Requesting under `token`.
corvana_runtime::Task<void> release_request(std::shared_ptr<Client> client, std::uint64_t token);
corvana_runtime::Task<void> release_request_task(std::shared_ptr<Client> client,
                                                 std::uint64_t token);

// What the second half works with, copied out of the slot when a primary_hello is admitted.
struct StageTwoInput {
    std::vector<std::uint8_t> pairing_ref;
    std::string phone_digits;
    std::string code;
    corvana_signal::KeyPair ephemeral;
    std::vector<std::uint8_t> wrapped_primary_ephemeral;
    std::array<std::uint8_t, 32> primary_identity{};
    std::uint32_t attempt = 0;
};

// A "notification" whose first child is "link_code_companion_reg": admits a primary_hello and
// starts its two tasks, or applies a refresh. Everything it ignores is logged.
corvana_runtime::Task<void> handle_link_code_notification(std::shared_ptr<Client> client,
                                                          const corvana_binary::Node& registration);

corvana_runtime::Task<void> handle_primary_hello(std::shared_ptr<Client> client,
                                                 StageTwoInput input);
corvana_runtime::Task<void> expire_code_timer(std::shared_ptr<Client> client,
                                              std::vector<std::uint8_t> pairing_ref,
                                              std::uint32_t attempt);
// Writes the code off when it is still the same code at the same attempt; true when it did.
corvana_runtime::Task<bool> abandon_code(std::shared_ptr<Client> client,
                                         std::vector<std::uint8_t> pairing_ref,
                                         std::uint32_t attempt);
// Drops the waiting state of this attempt, when it is still the pending one.
corvana_runtime::Task<void> take_pending_state(std::shared_ptr<Client> client,
                                               std::uint32_t attempt);

}  // namespace pair_code
}  // namespace corvana

template <>
struct fmt::formatter<corvana::PairError> : corvana_runtime::ErrorFormatter<corvana::PairError> {};
