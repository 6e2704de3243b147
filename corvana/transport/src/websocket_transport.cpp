#include "corvana_transport/websocket.hpp"

#include <utility>

#include "corvana_runtime/channel.hpp"
#include "log.hpp"
#include "websocket_stream.hpp"

namespace corvana_transport {

WebSocketTransport::WebSocketTransport(corvana_runtime::Watch<bool>::Sender shutdown,
                                       std::unique_ptr<websocket::WriteHalf> sink)
    : shutdown_(std::move(shutdown)), sink_(std::move(sink)) {}

WebSocketTransport::~WebSocketTransport() = default;

Task<std::expected<void, Error>> WebSocketTransport::send(SharedBytes data) {
    // Held for the whole write, so messages never interleave and disconnect waits for it.
    auto guard = co_await sink_lock_.lock();
    if (!sink_) co_return std::unexpected(Error{"Socket is closed", {}});
    log::debug(log_target, "--> Sending {} bytes", data.size());
    auto sent = co_await sink_->send_binary(std::move(data));
    if (!sent) co_return std::unexpected(send_error(std::move(sent.error())));
    co_return std::expected<void, Error>();
}

Task<void> WebSocketTransport::disconnect() {
    if (!shutdown_.is_closed()) shutdown_.send(true);
    auto guard = co_await sink_lock_.lock();
    if (auto sink = std::move(sink_)) co_await sink->close(1000);
}

SizeRecord WebSocketTransport::size_record() const {
    return SizeRecord{16384, 16384, 32768};
}

namespace {

Task<std::expected<TransportConnection, Error>> connect_with(
    std::shared_ptr<corvana_runtime::Runtime> runtime, WebSocketOptions options,
    std::shared_ptr<websocket::TlsCell> default_tls) {
    auto endpoint = websocket::parse_url(options.url);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    if (auto origin = websocket::check_origin(options.origin); !origin)
        co_return std::unexpected(std::move(origin.error()));
    // Only wss needs it; loading the trust store for a plain connection would be wasted.
    std::shared_ptr<websocket::TlsConfig> tls;
    if (endpoint->scheme == "wss") tls = default_tls->get(options.tls);

    log::debug(log_target, "Dialing WebSocket");
    auto halves = co_await websocket::dial(runtime->executor(), std::move(*endpoint),
                                           std::move(options.origin), std::move(tls));
    if (!halves) co_return std::unexpected(std::move(halves.error()));

    auto [events, receiver] =
        corvana_runtime::Channel<TransportEvent>::make(event_channel_capacity);
    auto [shutdown, shutdown_receiver] = corvana_runtime::Watch<bool>::make(false);
    auto transport =
        std::make_shared<WebSocketTransport>(std::move(shutdown), std::move(halves->write));
    // The channel is new and empty, so this cannot fail.
    (void)events.try_send(TransportEvent{TransportEvent::Connected{}});
    runtime->spawn_detached(websocket::read_loop(std::move(halves->read), std::move(events),
                                                 std::move(shutdown_receiver)));
    co_return TransportConnection{std::move(transport), std::move(receiver)};
}

}  // namespace

WebSocketTransportFactory::WebSocketTransportFactory(
    std::shared_ptr<corvana_runtime::Runtime> runtime, WebSocketOptions options)
    : runtime_(std::move(runtime)),
      options_(std::move(options)),
      default_tls_(std::make_shared<websocket::TlsCell>()) {}

WebSocketTransportFactory::~WebSocketTransportFactory() = default;

Task<std::expected<TransportConnection, Error>> WebSocketTransportFactory::connect() {
    // The connect takes copies of what it needs, so it does not rely on the factory once started.
    return connect_with(runtime_, options_, default_tls_);
}

}  // namespace corvana_transport
