#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "log.hpp"
#include "websocket_stream.hpp"

namespace corvana_transport::websocket {

using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::ChannelError;
using ShutdownReceiver = corvana_runtime::Watch<bool>::Receiver;

namespace {

// The signal's value is not looked at: any change, or its sender going away, means stop.
bool shutdown_requested(const ShutdownReceiver& shutdown) {
    const auto changed = shutdown.has_changed();
    return !changed || *changed;
}

// Queues one received message, waiting for room; false when reading must stop.
Task<bool> deliver(EventSender& events, ShutdownReceiver& shutdown, SharedBytes data) {
    if (shutdown_requested(shutdown)) co_return false;
    auto queued = events.try_send(TransportEvent{TransportEvent::DataReceived{std::move(data)}});
    if (!queued && queued.error().error == ChannelError::Full) {
        // The client is behind: stop reading until it makes room, unless told to stop.
        auto waited = co_await (shutdown.changed() || events.send(std::move(queued.error().value)));
        if (waited.index() == 0) co_return false;
        queued = std::get<1>(std::move(waited));
    }
    if (!queued) {
        log::warn(log_target, "Event receiver dropped");
        co_return false;
    }
    co_return true;
}

void log_end(const TransportClose& reason) {
    if (const auto* error = std::get_if<TransportClose::ReadError>(&reason.kind)) {
        log::warn(log_target, "WebSocket read error: {}", error->text);
    } else if (std::holds_alternative<TransportClose::StreamEnded>(reason.kind)) {
        log::debug(log_target, "WebSocket stream ended");
    } else {
        log::debug(log_target, "Received close frame: {}", reason);
    }
}

}  // namespace

Task<void> read_loop(std::unique_ptr<ReadHalf> read, EventSender events,
                     ShutdownReceiver shutdown) {
    TransportClose reason{TransportClose::Unknown{}};
    for (;;) {
        // Shutdown goes first whenever both are ready.
        if (shutdown_requested(shutdown)) break;
        auto next = co_await (shutdown.changed() || read->next());
        if (next.index() == 0 || shutdown_requested(shutdown)) break;
        ReadOutcome outcome = std::get<1>(std::move(next));

        if (auto* binary = std::get_if<ReadOutcome::Binary>(&outcome.kind)) {
            log::debug(log_target, "<-- Received WebSocket data: {} bytes",
                        binary->data.size());
            const bool delivered = co_await deliver(events, shutdown, std::move(binary->data));
            if (!delivered) break;
        } else if (auto* end = std::get_if<TransportClose>(&outcome.kind)) {
            reason = std::move(*end);
            log_end(reason);
            break;
        }
    }
    // Not cut short by shutdown: Disconnected is the last word. Nobody listening is fine.
    // (Built apart from the co_await: g++ 12 mishandles such temporaries in its operand.)
    TransportEvent last{TransportEvent::Disconnected{std::move(reason)}};
    (void)co_await events.send(std::move(last));
}

}  // namespace corvana_transport::websocket
