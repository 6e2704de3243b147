#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client/lifecycle.hpp"
#include "corvana/keepalive.hpp"  // h28b
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_noise/frame_decoder.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_runtime/signal.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::Task;
using corvana_transport::TransportClose;
using corvana_transport::TransportEvent;

Connection::~Connection() {
    if (!client_) return;
    log::warn(lifecycle::log_target,
              "Connection dropped without being read; nothing will be decoded from it. Drive it "
              "with `read_until_disconnected`, or use `Client::run`.");
}

namespace {

// A connection driven without `Client::run` holds the running flag for as long as it is read,
// also when it is dropped half-way.
struct RunningClaim {
    std::shared_ptr<Client> client;
    std::atomic<bool>* running = nullptr;
    std::atomic<bool>* pause_interrupted = nullptr;
    corvana_runtime::Notify* lifecycle_notice = nullptr;

    RunningClaim() = default;
    RunningClaim(const RunningClaim&) = delete;
    RunningClaim& operator=(const RunningClaim&) = delete;
    ~RunningClaim() {
        if (!running) return;
        running->store(false, std::memory_order_release);
        pause_interrupted->store(false, std::memory_order_release);
        lifecycle_notice->notify_waiters();
    }
};

}  // namespace

Task<ConnectionEnd> Connection::read_until_disconnected(Connection connection) {
    auto client = std::move(connection.client_);
    RunningClaim claim;
    bool was_running = false;
    if (client->running_.compare_exchange_strong(was_running, true, std::memory_order_acq_rel)) {
        claim.client = client;
        claim.running = &client->running_;
        claim.pause_interrupted = &client->pause_interrupted_;
        claim.lifecycle_notice = &client->lifecycle_notice_;
    }

    // --- h28b: the connection's keepalive; it ends with the connection's signal or generation
    keepalive::start(client, client->connection_shutdown_signal(), client->connection_generation());
    // --- end h28b
    auto ending = co_await client->message_loop();

    const bool pause_drop = client->pause_disconnect_.exchange(false, std::memory_order_acq_rel);
    const DisconnectCause cause = client->take_last_disconnect_cause();
    const bool expected =
        client->expected_disconnect_.load(std::memory_order_acquire) || pause_drop;
    if (std::holds_alternative<LoopEnding::Expected>(ending.kind)) {
        log::debug(lifecycle::log_target, "Message loop exited gracefully (expected disconnect).");
    } else if (expected) {
        log::debug(lifecycle::log_target, "Message loop exited during expected disconnect.");
    } else if (const auto* failed = std::get_if<LoopEnding::Failed>(&ending.kind)) {
        log::debug(lifecycle::log_target, "Message loop exited, will reconnect if enabled: {}",
                   failed->error);
    }
    auto reported = lifecycle::reported_close(ending, expected);

    co_await client->teardown_connection();

    if (reported) {
        client->event_bus_->dispatch(
            corvana_core::ClientEvent{corvana_core::event::Disconnected{*reported}});
    }
    ConnectionEnd end;
    end.reason = std::move(reported);
    if (cause.kind != DisconnectCause::none) end.disconnect_cause = cause;
    co_return end;
}

// --- h28b: frames go through the answer matching and the top-level dispatch
Task<std::optional<LoopEnding>> Client::process_frame(std::shared_ptr<Client> self,
                                                      corvana_core::NoiseSocket& socket,
                                                      std::vector<std::uint8_t> frame) {
    auto node = resolve_iq_response(std::move(frame), socket);
    if (!node) {
        // The receive counter did not advance, so every later frame would fail the same way:
        // the connection is broken and has to be replaced.
        co_return LoopEnding{LoopEnding::Failed{MessageLoopError{
            MessageLoopError::TransportDisconnected{TransportClose{TransportClose::ReadError{
                fmt::format("frame decryption failed: {}", node.error())}}}}}};
    }
    if (*node) co_await dispatch_in_order_or_spawn(std::move(self), std::move(**node));
    co_return std::nullopt;
}

Task<void> Client::dispatch_in_order_or_spawn(std::shared_ptr<Client> self,
                                              corvana_binary::Node node) {
    if (lifecycle::keeps_order(node, raw_node_delivery_.load(std::memory_order_acquire),
                               event_bus_->subscribed_kinds())) {
        co_await dispatch_top_level_node(std::move(self), std::move(node));
        co_return;
    }
    runtime_.spawn_detached(dispatch_top_level_node(std::move(self), std::move(node)));
}
// --- end h28b

Task<LoopEnding> Client::message_loop() {
    log::debug(lifecycle::node_io_target, "Starting message processing loop...");
    auto ending = co_await read_frames();
    std::visit(corvana_runtime::Overloaded{
                   [](const LoopEnding::Expected&) {
                       log::debug(lifecycle::node_io_target,
                                  "Message processing loop exited: expected disconnect.");
                   },
                   [](const LoopEnding::Recycled& e) {
                       log::debug(lifecycle::node_io_target,
                                  "Message processing loop exited: stream recycled ({}).",
                                  e.reason);
                   },
                   [](const LoopEnding::Failed& e) {
                       log::debug(lifecycle::node_io_target,
                                  "Message processing loop exited with an error: {}", e.error);
                   },
               },
               ending.kind);
    co_return ending;
}

Task<LoopEnding> Client::read_frames() {
    auto self = shared_from_this();
    std::optional<corvana_transport::EventReceiver> events;
    {
        auto guard = co_await transport_events_lock_.lock();
        events = std::exchange(transport_events_, std::nullopt);
    }
    if (!events) {
        co_return LoopEnding{LoopEnding::Failed{
            MessageLoopError{MessageLoopError::CannotStart{"not connected"}}}};
    }
    auto socket = installed_noise_socket();
    if (!socket) {
        co_return LoopEnding{LoopEnding::Failed{
            MessageLoopError{MessageLoopError::CannotStart{"no noise socket"}}}};
    }
    corvana_noise::framing::FrameDecoder decoder;
    auto shutdown = connection_shutdown_signal();
    corvana_runtime::Notify::Waiter listener(shutdown->event);
    const auto expected_end = [] {
        log::debug(lifecycle::node_io_target,
                   "Shutdown signaled in message loop. Exiting message loop.");
        return LoopEnding{LoopEnding::Expected{}};
    };

    for (;;) {
        // A shutdown wins over events that are already queued.
        if (shutdown->has_fired()) co_return expected_end();
        auto next = co_await (corvana_runtime::runtime::wait_for_signal(&listener, shutdown->fired) ||
                              events->receive());
        if (next.index() == 0 || shutdown->has_fired()) co_return expected_end();
        auto received = std::get<1>(std::move(next));
        if (!received) {
            if (expected_disconnect_.load(std::memory_order_acquire)) {
                co_return LoopEnding{LoopEnding::Expected{}};
            }
            log::warn(lifecycle::node_io_target, "Transport event channel closed; reconnecting.");
            co_return LoopEnding{
                LoopEnding::Failed{MessageLoopError{MessageLoopError::EventChannelClosed{}}}};
        }
        TransportEvent event = std::move(*received);
        if (std::holds_alternative<TransportEvent::Connected>(event.kind)) {
            log::debug(lifecycle::node_io_target, "Transport connected event received");
            continue;
        }
        if (auto* closed = std::get_if<TransportEvent::Disconnected>(&event.kind)) {
            if (expected_disconnect_.load(std::memory_order_acquire)) {
                log::debug(lifecycle::node_io_target, "Transport disconnected as expected: {}",
                           closed->reason);
                co_return LoopEnding{LoopEnding::Expected{}};
            }
            if (lifecycle::is_orderly_close(closed->reason)) {
                log::info(lifecycle::node_io_target,
                          "Connection closed by server ({}); reconnecting.", closed->reason);
                co_return LoopEnding{LoopEnding::Recycled{std::move(closed->reason)}};
            }
            log::warn(lifecycle::node_io_target, "Transport disconnected: {}; reconnecting.",
                      closed->reason);
            co_return LoopEnding{LoopEnding::Failed{MessageLoopError{
                MessageLoopError::TransportDisconnected{std::move(closed->reason)}}}};
        }

        auto& data = std::get<TransportEvent::DataReceived>(event.kind).data;
        auto& stats = *connection_stats_;
        const auto mark_received = [&stats] {
            const std::uint64_t now = lifecycle::monotonic_nanos();
            stats.last_received.store(now == ~std::uint64_t{0} ? now : now + 1,
                                      std::memory_order_release);
            stats.last_keepalive_probe.store(0, std::memory_order_release);
        };
        mark_received();
        const std::size_t chunk_length = data.size();
        decoder.push_bytes(std::vector<std::uint8_t>(data.data(), data.data() + data.size()));
        std::uint64_t frames = 0;
        const auto account = [&] {
            stats.bytes_received.fetch_add(chunk_length, std::memory_order_acq_rel);
            stats.frames_received.fetch_add(frames, std::memory_order_acq_rel);
            if (frames >= 2) mark_received();
        };
        while (auto frame = decoder.next_frame()) {
            auto step = co_await process_frame(self, *socket, std::move(*frame));
            if (step) {
                account();
                co_return std::move(*step);
            }
            if (expected_disconnect_.load(std::memory_order_acquire)) {
                log::debug(lifecycle::node_io_target,
                           "Expected disconnect signaled during frame processing. Exiting message "
                           "loop.");
                ++frames;
                account();
                co_return LoopEnding{LoopEnding::Expected{}};
            }
            ++frames;
            const std::uint32_t interval = runtime_.yield_interval();
            if (interval != 0 && frames % interval == 0) {
                if (auto yielded = runtime_.yield_now()) co_await std::move(*yielded);
            }
        }
        account();
    }
}

}  // namespace corvana
