#pragma once

// The default transport: one websocket connection (wss, or ws for local test services) per
// connect, carrying binary messages.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "corvana_binary/service.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/watch.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana_transport {

namespace websocket {
class WriteHalf;
struct TlsCell;
}  // namespace websocket

// Whom TLS connections trust: the system's certificate store, plus extra roots where a test
// runs its own certificate authority.
struct TlsOptions {
    std::string extra_roots_pem;  // PEM certificates, trusted beside the system store
};

struct WebSocketOptions {
    // The endpoint to dial.
    std::string url = std::string(corvana_binary::service::websocket_url);
    // The Origin header of the upgrade request.
    std::string origin = "https://" + std::string(corvana_binary::service::web_host);
    TlsOptions tls;
};

// One websocket connection, as made by `WebSocketTransportFactory::connect`.
class WebSocketTransport final : public Transport {
  public:
    WebSocketTransport(corvana_runtime::Watch<bool>::Sender shutdown,
                       std::unique_ptr<websocket::WriteHalf> sink);
    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;
    // Without `disconnect`, ends the read task and sends no close frame.
    ~WebSocketTransport() override;

    // Fails with "Socket is closed" after `disconnect`, and with "WebSocket send error: {error}"
    // when writing fails.
    Task<std::expected<void, Error>> send(SharedBytes data) override;
    // Stops the read task, then sends a close frame with code 1000 (waiting for a send in
    // progress first). The outcome of the close is not reported.
    Task<void> disconnect() override;
    // 16384, 16384 and 32768.
    SizeRecord size_record() const override;

  private:
    corvana_runtime::Watch<bool>::Sender shutdown_;
    corvana_runtime::Mutex sink_lock_;
    std::unique_ptr<websocket::WriteHalf> sink_;  // guarded by sink_lock_; none after disconnect
};

// Dials the service's websocket endpoint; each connect opens a new connection whose read task
// and socket run on `runtime`, which must outlive them. The TLS configuration is built on the
// first wss connect and kept.
class WebSocketTransportFactory final : public TransportFactory {
  public:
    explicit WebSocketTransportFactory(std::shared_ptr<corvana_runtime::Runtime> runtime,
                                       WebSocketOptions options = {});
    ~WebSocketTransportFactory() override;

    // Errors: "Failed to parse URL: {error}", "Invalid Origin {origin}: {error}",
    // "WebSocket connect failed: {error}".
    Task<std::expected<TransportConnection, Error>> connect() override;

    const std::string& url() const { return options_.url; }
    const std::string& origin() const { return options_.origin; }

  private:
    std::shared_ptr<corvana_runtime::Runtime> runtime_;
    WebSocketOptions options_;
    std::shared_ptr<websocket::TlsCell> default_tls_;
};

}  // namespace corvana_transport
