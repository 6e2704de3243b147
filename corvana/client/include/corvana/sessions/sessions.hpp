#pragma once

// Signal session establishment: which caller builds the session of a device while others wait
// for it, the counters of the pre-key batches, and the errors a batch or an establishment ends
// with.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana::sessions {

inline constexpr std::string_view log_target = "corvana::client::sessions";
inline constexpr std::size_t max_attempts = 3;
inline constexpr std::size_t max_concurrent_checks = 16;
inline constexpr std::size_t batch_size = 50;

// Why a session establishment or one of its batches failed.
struct SessionError {
    // The key fetch failed, or its answer did not read.
    struct Fetch {
        corvana_core::IqError error;
        friend bool operator==(const Fetch&, const Fetch&) = default;
    };
    // The server refused the pre-keys of a primary device.
    struct PrimaryRejected {
        corvana_binary::Jid device;
        std::uint16_t code = 406;
        friend bool operator==(const PrimaryRejected&, const PrimaryRejected&) = default;
    };
    // Writing the built sessions failed.
    struct Flush {
        corvana_core::DrainError error;
        friend bool operator==(const Flush&, const Flush&) = default;
    };
    // Other callers gave the devices up in every attempt.
    struct Abandoned {
        std::size_t count = 0;
        std::size_t callers = max_attempts;
        friend bool operator==(const Abandoned&, const Abandoned&) = default;
    };
    std::variant<Fetch, PrimaryRejected, Flush, Abandoned> kind;

    // The server's error code the failure carries, if any: a whole-request error or a rejection.
    std::optional<std::uint16_t> server_code() const;
    std::string to_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SessionError&, const SessionError&) = default;
};

// Client-wide tallies of the pre-key batches; only ever raised.
struct SessionEstablishmentStats {
    std::atomic<std::uint64_t> prekeys_missing{0};
    std::atomic<std::uint64_t> sessions_failed{0};
    std::atomic<std::uint64_t> devices_rejected{0};
    std::atomic<std::uint64_t> fetch_failures{0};
};

// Fired once, when the owner of an establishment completes or gives it up.
struct CompletionSignal {
    corvana_runtime::Notify event;
    std::atomic<bool> released{false};
    void release();
};

// One device another caller is establishing: wait on the listener, then read `done`.
struct InflightWait {
    corvana_binary::Jid device;
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<CompletionSignal> signal;
    // Registered while the registry's mutex was held, so no release is missed.
    std::optional<corvana_runtime::Notify::Waiter> listener;
};

class InflightClaims;

// The addresses whose session some caller is establishing, by Signal address text. The mutex is
// held only for map work, never across a wait.
class InflightSessions {
  public:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::shared_ptr<CompletionSignal> signal;
    };
    struct State {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
    };
    struct Claimed;

    InflightSessions() : state_(std::make_shared<State>()) {}

    // Each device not yet in the registry becomes this caller's (listed twice: owned once); the
    // others are waited for.
    Claimed claim(const std::vector<corvana_binary::Jid>& devices);
    std::size_t size() const;

  private:
    std::shared_ptr<State> state_;
};

// The claims of one caller. Dropping it gives up every claim still open: the waiters wake and
// find their devices not done.
class InflightClaims {
  public:
    struct Claim {
        std::string key;
        std::shared_ptr<std::atomic<bool>> done;
        std::shared_ptr<CompletionSignal> signal;
    };

    InflightClaims() = default;
    explicit InflightClaims(std::shared_ptr<InflightSessions::State> state)
        : state_(std::move(state)) {}
    InflightClaims(InflightClaims&&) noexcept = default;
    InflightClaims& operator=(InflightClaims&& other) noexcept;
    InflightClaims(const InflightClaims&) = delete;
    InflightClaims& operator=(const InflightClaims&) = delete;
    ~InflightClaims() { settle_all(false); }

    void add(Claim claim) { open_.push_back(std::move(claim)); }
    // Marks the open claims of these devices completed and wakes their waiters.
    void resolve(const std::vector<corvana_binary::Jid>& devices);
    std::size_t open() const { return open_.size(); }

  private:
    void settle(std::vector<Claim> claims, bool completed);
    void settle_all(bool completed);

    std::shared_ptr<InflightSessions::State> state_;
    std::vector<Claim> open_;
};

struct InflightSessions::Claimed {
    std::vector<corvana_binary::Jid> owned;
    std::vector<InflightWait> waiters;
    InflightClaims claims;
};

// The key of a device in the Signal cache, the session locks and the in-flight registry.
std::string address_text(const corvana_binary::Jid& device);

// Runs `job` for 0 .. count-1, at most `limit` at a time, as futures of the calling task; a new
// one starts as soon as one ends.
corvana_runtime::Task<void> for_each_bounded(
    std::size_t count, std::size_t limit,
    std::function<corvana_runtime::Task<void>(std::size_t)> job);

// Waits for each item in turn; the devices whose owner gave them up, in input order.
corvana_runtime::Task<std::vector<corvana_binary::Jid>> wait_for_inflight_establishments(
    std::vector<InflightWait> waiters);

}  // namespace corvana::sessions

template <>
struct fmt::formatter<corvana::sessions::SessionError>
    : corvana_runtime::ErrorFormatter<corvana::sessions::SessionError> {};
