#pragma once

// The account's own keys on the server: keeping one-time pre-keys uploaded, checking the server's
// digest of what it holds, and rotating the signed pre-key. The work is written against the few
// services it needs (`KeyServices`), so the client and tests plug in the same code.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvana/client/persistence.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana::prekeys {

inline constexpr std::string_view log_target = "corvana::prekeys";
inline constexpr std::string_view rotate_log_target = "corvana::features::rotate_key";

// Pre-key and signed pre-key ids are 24-bit and never 0.
inline constexpr std::uint32_t max_key_id = 0xFFFFFF;
inline constexpr std::uint64_t default_wanted_count = 812;
inline constexpr std::uint32_t min_upload_count = 5;
inline constexpr std::uint32_t max_upload_count = 65535;
inline constexpr std::int64_t rotation_interval_ms = 2'332'800'000;  // 27 days
inline constexpr std::int64_t rotation_retry_ms = 86'400'000;        // 1 day
inline constexpr std::size_t retained_signed_keys = 2;

using Result = std::expected<void, corvana_runtime::Error>;
using IqAnswer = std::expected<std::shared_ptr<const corvana_binary::Node>, corvana_core::IqError>;
using IqSender = std::function<corvana_runtime::Task<IqAnswer>(corvana_core::InfoQuery)>;

// The client's pre-key lock. Every one-time pre-key upload and every key handed to a retry
// receipt happens under it; an upload asks for the guard, so no path can skip the lock.
class PrekeyLock {
  public:
    class Guard {
      public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;

      private:
        friend class PrekeyLock;
        Guard(corvana_runtime::Mutex::Guard inner, PrekeyLock& owner)
            : inner_(std::move(inner)), owner_(&owner) {}
        corvana_runtime::Mutex::Guard inner_;
        PrekeyLock* owner_;
    };

    corvana_runtime::Task<Guard> lock();
    std::optional<Guard> try_lock();
    bool is_locked() const { return mutex_.is_locked(); }

    // Uploads that succeeded so far; a retry that waited sees whether another one filled the
    // server meanwhile.
    std::uint64_t uploads() const { return uploads_.load(std::memory_order_acquire); }
    static void note_upload(const Guard& held);

  private:
    corvana_runtime::Mutex mutex_;
    std::atomic<std::uint64_t> uploads_{0};
};

// What the key work needs from the client.
struct KeyServices {
    corvana_runtime::Runtime* runtime = nullptr;
    std::shared_ptr<PersistenceManager> persistence;
    IqSender send_iq;
    // Whether the client still has its connection; checked after each back-off sleep.
    std::function<bool()> connected;
    // Whether a failed digest request is worth a warning (not while the client winds down).
    std::function<bool()> report_server_errors;
    std::uint64_t wanted_count = default_wanted_count;
};

// --- one-time pre-key upload

// The count clamped to 5..65535.
std::uint32_t clamp_upload_count(std::uint64_t wanted);

// Which ids one upload offers: R stored keys from the window start W', then F fresh ones [S, E).
struct UploadPlan {
    std::uint32_t window_start = 0;
    std::uint32_t reused = 0;
    std::uint32_t fresh = 0;
    std::uint32_t fresh_start = 0;
    std::uint32_t fresh_end = 0;
    friend bool operator==(const UploadPlan&, const UploadPlan&) = default;
};
// `first_unuploaded` and `next_id` are the device's counters, `highest_stored` the highest stored
// pre-key id, `count` already clamped.
UploadPlan plan_upload(std::uint32_t first_unuploaded, std::uint32_t next_id,
                       std::uint32_t highest_stored, std::uint32_t count);

// Fibonacci back-off of the upload retry: 1, 2, 3, 5 ... seconds, at most 610.
class UploadBackoff {
  public:
    std::chrono::seconds next();

  private:
    std::uint64_t a_ = 1;
    std::uint64_t b_ = 2;
};

corvana_runtime::Task<Result> upload_prekeys(const KeyServices& services,
                                             const PrekeyLock::Guard& held, std::uint64_t count,
                                             bool allow_regenerate);
// Retries until an upload succeeds; fails only when the connection is gone after a back-off.
// The lock is given up for every back-off sleep so retry receipts and digest checks get their
// turn. `held` is the caller's guard when it holds the lock already. With `force` clear nothing
// is done while the server is known to hold pre-keys.
corvana_runtime::Task<Result> upload_prekeys_if_needed(const KeyServices& services,
                                                       PrekeyLock& lock,
                                                       std::optional<PrekeyLock::Guard> held,
                                                       bool force);

// --- the server's digest

// SHA-1 over the identity key, the signed pre-key, its signature and the listed public keys.
std::array<std::uint8_t, 20> local_digest(const corvana_core::Device& device,
                                          std::span<const std::vector<std::uint8_t>> listed_keys);
corvana_runtime::Task<Result> check_prekey_digest(const KeyServices& services, PrekeyLock& lock);

// --- signed pre-key rotation

// The id after `id`: 1 after 16777215 and above.
std::uint32_t next_signed_pre_key_id(std::uint32_t id);
// now - last, saturating instead of wrapping.
std::int64_t rotation_elapsed(std::int64_t now_ms, std::int64_t last_ms);
// The rotation time recorded after a server error with `code` on a rotation started at `rotated`.
std::int64_t rotation_after_server_error(std::int64_t rotated_ms, std::uint16_t code);
// Rotates the signed pre-key when it is due; success when it is not or another check runs.
corvana_runtime::Task<Result> rotate_signed_pre_key(const KeyServices& services,
                                                    corvana_runtime::Mutex& rotation_lock);

}  // namespace corvana::prekeys
