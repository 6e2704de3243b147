#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client/lifecycle.hpp"
#include "corvana_core/client/reconnect_delay.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/signal.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::Notify;
using corvana_runtime::Task;

namespace lifecycle {

std::uint64_t monotonic_nanos() {
    const auto since = corvana_runtime::time::provider().now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace lifecycle

namespace {

void log_connect_failure(const ClientStateError& failure) {
    if (std::holds_alternative<ClientStateError::ShutDown>(failure.kind)) {
        log::debug(lifecycle::log_target, "Connect abandoned, the client is shutting down.");
    } else if (std::holds_alternative<ClientStateError::Paused>(failure.kind)) {
        log::debug(lifecycle::log_target, "Connect abandoned, the session is paused.");
    } else if (failure.is_transient()) {
        log::debug(lifecycle::log_target, "Transient connect failure, will retry: {}", failure);
    } else {
        log::error(lifecycle::log_target, "Failed to connect: {}. Will retry...", failure);
    }
}

}  // namespace

Task<void> Client::wait_while_paused() {
    for (;;) {
        // Registered before the flags are read again, so a resume in between is not lost.
        Notify::Waiter listener(lifecycle_notice_);
        if (!(paused_.load(std::memory_order_acquire) && running_.load(std::memory_order_acquire))) {
            co_return;
        }
        co_await listener.wait();
    }
}

Task<RunOutcome> Client::run() {
    auto self = shared_from_this();
    auto shutdown = client_shutdown_;
    if (shutdown->has_fired()) {
        log::warn(lifecycle::log_target, "Client `run` called after shutdown.");
        co_return RunOutcome{RunOutcome::ShutDown{}};
    }
    if (running_.exchange(true, std::memory_order_acq_rel)) {
        log::warn(lifecycle::log_target, "Client `run` method called while already running.");
        co_return RunOutcome{RunOutcome::AlreadyRunning{}};
    }
    if (shutdown->has_fired()) {
        running_.store(false, std::memory_order_release);
        co_return RunOutcome{RunOutcome::ShutDown{}};
    }

    bool first_attempt = true;
    std::optional<RunOutcome> outcome;
    std::optional<ClientStateError> last_failure;
    std::optional<corvana_transport::TransportClose> last_close;
    std::optional<DisconnectCause> last_cause;

    while (running_.load(std::memory_order_acquire)) {
        if (paused_.load(std::memory_order_acquire)) {
            log::info(lifecycle::log_target, "Session paused; not connecting until resumed.");
            co_await wait_while_paused();
            continue;
        }
        if (!first_attempt) {
            connection_stats_->reconnect_attempts.fetch_add(1, std::memory_order_acq_rel);
        }
        first_attempt = false;
        last_failure.reset();
        last_close.reset();
        clear_last_disconnect_cause();
        expected_disconnect_.store(false, std::memory_order_release);

        std::optional<Connection> connection;
        if (shutdown->has_fired()) {
            last_failure = ClientStateError{ClientStateError::ShutDown{}};
        } else if (paused_.load(std::memory_order_acquire)) {
            last_failure = ClientStateError{ClientStateError::Paused{}};
        } else {
            auto attempt = co_await connect();
            if (attempt) {
                connection.emplace(std::move(*attempt));
            } else {
                last_failure = std::move(attempt.error());
            }
        }
        if (connection) {
            auto end = co_await Connection::read_until_disconnected(std::move(*connection));
            connection.reset();
            last_close = std::move(end.reason);
            last_cause = end.disconnect_cause;
        } else {
            log_connect_failure(*last_failure);
            if (std::holds_alternative<ClientStateError::Paused>(last_failure->kind)) {
                pause_interrupted_.store(true, std::memory_order_release);
            }
            const DisconnectCause cause = take_last_disconnect_cause();
            last_cause.reset();
            if (cause.kind != DisconnectCause::none) last_cause = cause;
        }

        if (shutdown->has_fired() || !running_.load(std::memory_order_acquire)) {
            reconnect_failures_.store(0, std::memory_order_release);
            connected_since_.store(0, std::memory_order_release);
            log::info(lifecycle::log_target,
                      "Disconnect requested, shutting down without reconnecting.");
            outcome = RunOutcome{RunOutcome::ShutDown{}};
            break;
        }
        if (!auto_reconnect_->load(std::memory_order_acquire)) {
            log::info(lifecycle::log_target, "Auto-reconnect disabled, shutting down.");
            running_.store(false, std::memory_order_release);
            lifecycle_notice_.notify_waiters();
            outcome = RunOutcome{RunOutcome::GaveUp{std::move(last_failure), std::move(last_close),
                                                    last_cause}};
            break;
        }
        if (expected_disconnect_.load(std::memory_order_acquire)) {
            reconnect_failures_.store(0, std::memory_order_release);
            connected_since_.store(0, std::memory_order_release);
            log::info(lifecycle::log_target,
                      "Expected disconnect (e.g., 515), reconnecting immediately...");
            continue;
        }
        Notify::Waiter pause_listener(pause_notice_);
        if (pause_interrupted_.exchange(false, std::memory_order_acq_rel) ||
            paused_.load(std::memory_order_acquire)) {
            reconnect_failures_.store(0, std::memory_order_release);
            connected_since_.store(0, std::memory_order_release);
            continue;
        }

        const std::uint64_t login = connected_since_.exchange(0, std::memory_order_acq_rel);
        if (lifecycle::login_forgives_failures(login, lifecycle::monotonic_nanos(),
                                               rate_limited_.load(std::memory_order_acquire))) {
            reconnect_failures_.store(0, std::memory_order_release);
        }
        // The 429 handler adds to the count from another task; a plain store would lose that.
        std::uint32_t failures = reconnect_failures_.load(std::memory_order_acquire);
        while (!reconnect_failures_.compare_exchange_weak(failures,
                                                          lifecycle::next_failure_count(failures),
                                                          std::memory_order_acq_rel)) {
        }
        const auto delay = corvana_core::client::reconnect_delay(failures);
        log::info(lifecycle::log_target, "Will attempt to reconnect in {} (attempt {})",
                  corvana_runtime::debug_duration(delay), std::uint64_t{failures} + 1);

        Notify::Waiter shutdown_listener(shutdown->event);
        auto woken = co_await (runtime_.sleep(delay) ||
                               corvana_runtime::runtime::wait_for_signal(&shutdown_listener,
                                                                         shutdown->fired) ||
                               pause_listener.wait());
        if (woken.index() == 1) {
            log::debug(lifecycle::log_target,
                       "Shutdown signalled during reconnect backoff, exiting run loop.");
        } else if (woken.index() == 2) {
            log::debug(lifecycle::log_target,
                       "Pause state changed during reconnect backoff, re-reading it.");
        }
    }

    log::info(lifecycle::log_target, "Client run loop has shut down.");
    if (!outcome) {
        outcome = shutdown->has_fired() ? RunOutcome{RunOutcome::ShutDown{}}
                                        : RunOutcome{RunOutcome::Stopped{}};
    }
    co_return std::move(*outcome);
}

Task<void> Client::pause() {
    log::info(lifecycle::log_target, "Pausing the session: dropping the connection until resumed.");
    paused_.store(true, std::memory_order_release);
    connect_epoch_.fetch_add(1, std::memory_order_acq_rel);
    const bool live = connected_.load(std::memory_order_acquire);
    if (live) pause_disconnect_.store(true, std::memory_order_release);
    pause_interrupted_.store(true, std::memory_order_release);
    lifecycle_notice_.notify_waiters();
    pause_notice_.notify_waiters();
    if (!live) co_return;
    signal_connection_shutdown();
    std::shared_ptr<corvana_transport::Transport> transport;
    {
        auto guard = co_await transport_lock_.lock();
        transport = transport_;
    }
    if (transport) co_await close_transport_with_timeout(std::move(transport));
}

Task<void> Client::dispatch_connected_if_current(std::uint64_t generation) {
    const bool current = generation == connection_generation_->load(std::memory_order_acquire) &&
                         !expected_disconnect_.load(std::memory_order_acquire) &&
                         !paused_.load(std::memory_order_acquire) &&
                         logged_in_.load(std::memory_order_acquire);
    if (!current) {
        log::debug(lifecycle::log_target, "Skipping Connected dispatch after its connection retired");
        co_return;
    }
    connected_event_sent_.store(true, std::memory_order_release);
    event_bus_->dispatch(corvana_core::ClientEvent{corvana_core::event::Connected{}});
    connected_notice_.notify_waiters();
}

Task<void> Client::commit_drain_with_limit(corvana_runtime::Duration limit) {
    auto self = shared_from_this();
    auto inbound = hooks_.inbound;
    auto commit = inbound->commit_drain(*self);
    auto raced = co_await (std::move(commit) || runtime_.sleep(limit));
    if (raced.index() == 1) {
        log::warn("corvana::message::commit_batch",
                  "Timed out committing the inbound drain batch during teardown; leaving entries "
                  "for redelivery");
    }
}

Task<void> Client::reconnect_after_expected_disconnect() {
    log::info(lifecycle::log_target, "Reconnecting immediately (expected disconnect).");
    expected_disconnect_.store(true, std::memory_order_release);
    co_await commit_drain_with_limit(std::chrono::seconds(2));
    ack_gate_->close();
    co_await ack_gate_->finish(std::chrono::seconds(2), runtime_);
    signal_connection_shutdown();
    std::shared_ptr<corvana_transport::Transport> transport;
    {
        auto guard = co_await transport_lock_.lock();
        transport = transport_;
    }
    if (transport) co_await close_transport_with_timeout(std::move(transport));
}

Task<void> Client::disconnect() {
    // Once per client: a second call finds the work done or under way.
    if (disconnecting_.exchange(true, std::memory_order_acq_rel)) co_return;
    log::info(lifecycle::log_target, "Disconnecting client intentionally.");
    running_.store(false, std::memory_order_seq_cst);
    expected_disconnect_.store(true, std::memory_order_seq_cst);
    client_shutdown_->fire();
    lifecycle_notice_.notify_waiters();
    co_await commit_drain_with_limit(std::chrono::seconds(5));
    ack_gate_->close();
    co_await ack_gate_->finish(std::chrono::seconds(5), runtime_);
    signal_connection_shutdown();
    drop_repair_entries();
    auto flushed = co_await persistence_->flush();
    if (!flushed) {
        log::error(lifecycle::log_target, "Failed to flush device state during disconnect: {}",
                   flushed.error());
    }
    std::shared_ptr<corvana_transport::Transport> transport;
    {
        auto guard = co_await transport_lock_.lock();
        transport = transport_;
    }
    if (transport) co_await close_transport_with_timeout(std::move(transport));
    co_await teardown_connection();
}

}  // namespace corvana
