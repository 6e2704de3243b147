#pragma once

// The keepalive of one connection: it wakes every 15 to 30 seconds, pings a silent server,
// counts unanswered pings, watches the time since the first unanswered send, and forces a
// reconnect when the link looks dead. Its wake-ups also pace the client's periodic maintenance.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {
class Client;
struct ShutdownSignal;
}  // namespace corvana

namespace corvana::keepalive {

using Nanos = std::chrono::nanoseconds;

inline constexpr std::uint32_t min_sleep_ms = 15'000;
inline constexpr std::uint32_t sleep_spread_ms = 15'000;
// Alive when the last inbound data is at most this old.
inline constexpr Nanos recent_activity = Nanos(14'999'999'999);
// With responses pending, a routine ping is skipped while inbound data is at most this old.
inline constexpr Nanos pending_skip_window = Nanos(29'999'999'999);
// Dead when more than this has passed since the first unanswered send with nothing since.
inline constexpr Nanos watchdog_limit = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds ping_timeout = std::chrono::seconds(20);
// A reconnect is forced when the count of consecutive failures exceeds this.
inline constexpr std::uint32_t failure_limit = 2;
inline constexpr std::uint32_t cleanup_period = 12;
inline constexpr std::uint32_t store_period = 163;
inline constexpr std::uint32_t key_period = 981;

// The next sleep: 15,000 ms plus a uniform draw from 0 to 15,000 ms inclusive.
std::chrono::milliseconds draw_sleep(std::mt19937_64& generator);

// What a ping attempt came to.
enum class PingOutcome : std::uint8_t { Pong, Skipped, Transient, Fatal };

// Transient failures are counted and retried; fatal ones end the loop without a reconnect.
PingOutcome classify(const corvana_core::IqError& error);

// A duration with two decimals in the largest unit it reaches: "153.27ms", "1.50s", "12.00ns".
std::string format_rtt(Nanos rtt);

// The connection's signs of life, as monotonic readings.
struct Activity {
    std::optional<Nanos> last_inbound;
    std::optional<Nanos> first_unanswered_send;
};

// True when a send is still unanswered, nothing came in after it, and more than 20 s passed.
bool watchdog_expired(const Activity& activity, Nanos now);

// The wake-up counters of the periodic maintenance.
struct MaintenanceTicks {
    std::uint32_t cleanup = 0;
    std::uint32_t key = 0;
    std::uint32_t store = 0;

    struct Due {
        bool cleanup = false;  // storage cleanup, then cache maintenance
        bool key = false;
        bool store = false;
        friend bool operator==(const Due&, const Due&) = default;
    };
    // Counts one wake-up and tells which tasks are due now.
    Due tick();
};

// The ping: an info-query of "w:p", type get, to the phone-number server, no children,
// answered within 20 s.
corvana_core::InfoQuery ping_query();

// What the loop needs of its client. The client's own implementation reads its flags and
// activity record and sends through its request path; tests give a scripted one.
class Link {
public:
    virtual ~Link() = default;

    virtual corvana_runtime::Runtime& runtime() = 0;
    virtual bool is_connected() const = 0;
    virtual std::uint64_t connection_generation() const = 0;
    // The generation that the last login moved the counter to, if any login did.
    virtual std::optional<std::uint64_t> login_generation() const = 0;
    virtual Activity activity() const = 0;
    virtual Nanos monotonic_now() const = 0;
    virtual std::int64_t unix_millis_now() const = 0;

    // Removes the send-path waiters that have survived one sweep, then starts the next round.
    virtual void sweep_waiters() = 0;
    virtual std::size_t pending_waiters() const = 0;

    // Sends the query and waits for its answer.
    virtual corvana_runtime::Task<
        std::expected<std::shared_ptr<const corvana_binary::Node>, corvana_core::IqError>>
    send_ping(corvana_core::InfoQuery query) = 0;
    // Hands an answered ping to the server-time estimate: its start and round trip, wall-clock ms.
    virtual void pong_received(const corvana_binary::Node& pong, std::int64_t sent_at_ms,
                               std::int64_t round_trip_ms) = 0;
    virtual corvana_runtime::Task<void> reconnect_after_expected_disconnect() = 0;

    // Start the maintenance tasks detached; the loop never waits for them.
    virtual void start_storage_cleanup() = 0;
    virtual void start_cache_maintenance() = 0;
    virtual void start_key_maintenance(std::uint64_t generation) = 0;
    virtual void start_storage_maintenance() = 0;
};

// One ping attempt: skipped while responses are pending and the link showed life within 30 s.
corvana_runtime::Task<PingOutcome> send_keepalive(Link& link);

// The loop of one connection, until the shutdown signal fires, the connection goes, a newer one
// replaces it, a ping fails fatally, or it forces a reconnect. A missing signal never fires.
// The login on this connection moves the generation on once; the loop follows that one step.
corvana_runtime::Task<void> run(std::shared_ptr<Link> link, std::shared_ptr<ShutdownSignal> shutdown,
                                std::uint64_t generation);

// --- h28b: the client's own link
// Starts `run` for the client's connection of `generation` on the client's runtime.
void start(std::shared_ptr<Client> client, std::shared_ptr<ShutdownSignal> shutdown,
           std::uint64_t generation);
// --- end h28b

}  // namespace corvana::keepalive
