#include "corvana/keepalive.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_runtime/signal.hpp"

namespace corvana::keepalive {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_core::IqError;
using corvana_runtime::Task;

namespace {

constexpr std::string_view log_target = "Client/Keepalive";

// Decides which of two ready branches a race looks at first, so neither is starved.
bool coin_flip() {
    thread_local std::uint64_t state = [] {
        std::uint64_t seed = std::random_device{}();
        seed = (seed << 32) ^ std::random_device{}();
        return seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
    }();
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (state & 1) != 0;
}

PingOutcome classify_core(const corvana_core::CoreIqError& error) {
    using E = corvana_core::CoreIqError;
    return std::visit(
        corvana_runtime::Overloaded{
            [](const E::Timeout&) { return PingOutcome::Transient; },
            [](const E::ServerError&) { return PingOutcome::Transient; },
            [](const E::UnexpectedResponseType&) { return PingOutcome::Transient; },
            [](const E::NotConnected&) { return PingOutcome::Fatal; },
            [](const E::Disconnected&) { return PingOutcome::Fatal; },
            [](const E::InternalChannelClosed&) { return PingOutcome::Fatal; },
        },
        error.kind);
}

// Failures that only mean the connection is already going away.
bool is_closing(const IqError& error) {
    return std::holds_alternative<IqError::NotConnected>(error.kind) ||
           std::holds_alternative<IqError::Disconnected>(error.kind) ||
           std::holds_alternative<IqError::InternalChannelClosed>(error.kind);
}

// The sleep of one wake-up raced against the shutdown signal; true when the signal won.
Task<bool> sleep_or_shutdown(corvana_runtime::Runtime& runtime, ShutdownSignal* shutdown,
                             std::chrono::milliseconds duration) {
    std::optional<corvana_runtime::Notify::Waiter> listener;
    if (shutdown) listener.emplace(shutdown->event);
    static const std::atomic<bool> never{false};
    const std::atomic<bool>& fired = shutdown ? shutdown->fired : never;
    corvana_runtime::Notify::Waiter* waiter = listener ? &*listener : nullptr;
    if (coin_flip()) {
        auto sleep = runtime.sleep(duration);
        auto signal = corvana_runtime::runtime::wait_for_signal(waiter, fired);
        auto raced = co_await (std::move(sleep) || std::move(signal));
        co_return raced.index() == 1;
    }
    auto signal = corvana_runtime::runtime::wait_for_signal(waiter, fired);
    auto sleep = runtime.sleep(duration);
    auto raced = co_await (std::move(signal) || std::move(sleep));
    co_return raced.index() == 0;
}

std::optional<Nanos> age(std::optional<Nanos> since, Nanos now) {
    if (!since) return std::nullopt;
    return now - *since;
}

}  // namespace

std::chrono::milliseconds draw_sleep(std::mt19937_64& generator) {
    std::uniform_int_distribution<std::uint32_t> spread(0, sleep_spread_ms);
    return std::chrono::milliseconds(min_sleep_ms + spread(generator));
}

PingOutcome classify(const IqError& error) {
    return std::visit(
        corvana_runtime::Overloaded{
            [](const IqError::Timeout&) { return PingOutcome::Transient; },
            [](const IqError::ServerError&) { return PingOutcome::Transient; },
            [](const IqError::UnexpectedResponseType&) { return PingOutcome::Transient; },
            [](const IqError::ParseError&) { return PingOutcome::Transient; },
            [](const IqError::Unclassified& e) { return classify_core(e.error); },
            [](const auto&) { return PingOutcome::Fatal; },
        },
        error.kind);
}

std::string format_rtt(Nanos rtt) {
    const double ns = static_cast<double>(rtt.count());
    if (rtt >= std::chrono::seconds(1)) return fmt::format("{:.2f}s", ns / 1e9);
    if (rtt >= std::chrono::milliseconds(1)) return fmt::format("{:.2f}ms", ns / 1e6);
    if (rtt >= std::chrono::microseconds(1)) return fmt::format("{:.2f}\u00b5s", ns / 1e3);
    return fmt::format("{:.2f}ns", ns);
}

bool watchdog_expired(const Activity& activity, Nanos now) {
    if (!activity.first_unanswered_send) return false;
    const Nanos first_send = *activity.first_unanswered_send;
    const bool inbound_since = activity.last_inbound && *activity.last_inbound >= first_send;
    return !inbound_since && now - first_send > watchdog_limit;
}

MaintenanceTicks::Due MaintenanceTicks::tick() {
    Due due;
    if (++cleanup >= cleanup_period) {
        cleanup = 0;
        due.cleanup = true;
    }
    if (++key > key_period - 1) {
        key = 0;
        due.key = true;
    }
    if (++store >= store_period) {
        store = 0;
        due.store = true;
    }
    return due;
}

corvana_core::InfoQuery ping_query() {
    corvana_binary::Jid server;
    server.server = corvana_binary::JidServer::Pn;
    auto query = corvana_core::InfoQuery::get("w:p", server, std::nullopt);
    query.timeout = ping_timeout;
    return query;
}

Task<PingOutcome> send_keepalive(Link& link) {
    if (!link.is_connected()) co_return PingOutcome::Fatal;

    if (link.pending_waiters() > 0) {
        const Activity activity = link.activity();
        const Nanos now = link.monotonic_now();
        const bool expired = watchdog_expired(activity, now);
        const auto since_inbound = age(activity.last_inbound, now);
        if (since_inbound && *since_inbound <= pending_skip_window && !expired) {
            log::debug(log_target, "Skipping routine ping: responses pending");
            co_return PingOutcome::Skipped;
        }
        log::debug(log_target, "Watchdog expired with responses pending; probing before reconnect");
    }

    log::debug(log_target, "Sending keepalive ping");
    const std::int64_t sent_at_ms = link.unix_millis_now();
    const Nanos sent_at = link.monotonic_now();
    auto answer = co_await link.send_ping(ping_query());
    if (answer) {
        const Nanos rtt = std::max(Nanos(0), link.monotonic_now() - sent_at);
        log::debug(log_target, "Received keepalive pong (RTT: {})", format_rtt(rtt));
        const std::int64_t round_trip_ms = std::max<std::int64_t>(0, link.unix_millis_now() - sent_at_ms);
        if (*answer) link.pong_received(**answer, sent_at_ms, round_trip_ms);
        co_return PingOutcome::Pong;
    }
    const IqError& error = answer.error();
    if (is_closing(error)) {
        log::debug(log_target, "Keepalive skipped, connection already closing: {}",
                   error.debug_string());
    } else {
        log::warn(log_target, "Keepalive ping failed: {}", error.debug_string());
    }
    co_return classify(error);
}

Task<void> run(std::shared_ptr<Link> link, std::shared_ptr<ShutdownSignal> shutdown,
               std::uint64_t generation) {
    std::mt19937_64 generator(std::random_device{}());
    std::uint32_t error_count = 0;
    MaintenanceTicks ticks;
    // The login of this connection moves the generation on once; any other change, or a second
    // one, means the connection this task belongs to is gone.
    bool login_step_taken = false;

    for (;;) {
        const auto duration = draw_sleep(generator);
        const bool signalled = co_await sleep_or_shutdown(link->runtime(), shutdown.get(), duration);
        if (signalled) {
            log::debug(log_target, "Shutdown signaled, exiting keepalive loop.");
            co_return;
        }
        if (!link->is_connected()) {
            log::debug(log_target, "Not connected, exiting keepalive loop.");
            co_return;
        }
        const std::uint64_t current = link->connection_generation();
        if (current != generation) {
            const auto login = link->login_generation();
            const bool own_login = !login_step_taken && current == generation + 1 && login &&
                                   *login == current;
            if (!own_login) {
                log::debug(log_target,
                           "Connection generation moved on ({} -> {}), exiting keepalive loop.",
                           generation, current);
                co_return;
            }
            login_step_taken = true;
            generation = current;
        }

        const auto due = ticks.tick();
        if (due.cleanup) {
            link->start_storage_cleanup();
            link->start_cache_maintenance();
        }
        if (due.key) link->start_key_maintenance(generation);
        if (due.store) link->start_storage_maintenance();

        link->sweep_waiters();

        const Activity activity = link->activity();
        const auto since_inbound = age(activity.last_inbound, link->monotonic_now());
        if (since_inbound && *since_inbound <= recent_activity) {
            if (error_count != 0) log::debug(log_target, "Keepalive restored (recent activity).");
            error_count = 0;
            continue;
        }

        const PingOutcome outcome = co_await send_keepalive(*link);
        switch (outcome) {
            case PingOutcome::Skipped:
                continue;
            case PingOutcome::Pong:
                if (error_count != 0) {
                    log::debug(log_target, "Keepalive restored after {} failure(s).", error_count);
                }
                error_count = 0;
                break;
            case PingOutcome::Fatal:
                log::debug(log_target, "Fatal keepalive failure, exiting loop.");
                co_return;
            case PingOutcome::Transient:
                ++error_count;
                log::warn(log_target, "Keepalive timeout, error count: {}", error_count);
                if (error_count > failure_limit) {
                    log::warn(log_target, "{} consecutive unanswered pings, forcing reconnect.",
                              error_count);
                    co_await link->reconnect_after_expected_disconnect();
                    co_return;
                }
                break;
        }

        const Activity after = link->activity();
        const Nanos now = link->monotonic_now();
        if (watchdog_expired(after, now)) {
            const std::size_t waiters = link->pending_waiters();
            const double seconds =
                std::chrono::duration<double>(now - *after.first_unanswered_send).count();
            log::warn(log_target,
                      "No inbound data for {:.1f}s after first send; pending response waiters: "
                      "{}; watchdog expired after keepalive attempt, forcing reconnect.",
                      seconds, waiters);
            co_await link->reconnect_after_expected_disconnect();
            co_return;
        }
    }
}

}  // namespace corvana::keepalive
