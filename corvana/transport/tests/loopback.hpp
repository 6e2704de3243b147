#pragma once

// Runs transports against the loopback websocket server: a real runtime, real sockets, and TLS
// with a certificate authority made for the test.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/default_runtime.hpp"
#include "corvana_transport/websocket.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/tls_test_authority.hpp"
#include "mivo_test_service/websocket_test_server.hpp"

namespace corvana_transport::test {

using mivo_test_service::Bytes;
using mivo_test_service::LogCapture;

enum class Security { Plain, Tls };

inline std::string security_name(const ::testing::TestParamInfo<Security>& info) {
    return info.param == Security::Plain ? "Plain" : "Tls";
}

inline SharedBytes shared(std::string_view text) {
    return SharedBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::string text_of(const SharedBytes& bytes) {
    return std::string(bytes.data(), bytes.data() + bytes.size());
}

inline std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A runtime and a server speaking ws or wss; factories trust the server's test authority.
class Loopback {
  public:
    explicit Loopback(Security security,
                      std::vector<std::string> names = {"localhost", "127.0.0.1"})
        : server_(options(security, authority_, names)) {}

    std::shared_ptr<corvana_runtime::DefaultRuntime> runtime() const { return runtime_; }
    mivo_test_service::WebSocketTestServer& server() { return server_; }
    const mivo_test_service::TlsTestAuthority& authority() const { return authority_; }

    WebSocketOptions options(std::string_view host = "127.0.0.1") const {
        WebSocketOptions options;
        options.url = server_.url(host);
        options.origin = "https://web.example.test";
        options.tls.extra_roots_pem = authority_.root_pem();
        return options;
    }

    WebSocketTransportFactory factory(WebSocketOptions options) const {
        return WebSocketTransportFactory(runtime_, std::move(options));
    }

    template <class T>
    T block_on(Task<T> task) {
        return runtime_->block_on(std::move(task));
    }

    std::expected<TransportConnection, Error> connect(WebSocketOptions options) {
        auto factory = WebSocketTransportFactory(runtime_, std::move(options));
        return block_on(factory.connect());
    }

    // The next event; none when the channel ended or nothing came within the server's patience.
    std::optional<TransportEvent> next_event(EventReceiver& events) {
        using namespace boost::asio::experimental::awaitable_operators;
        auto outcome =
            block_on(events.receive() ||
                     runtime_->sleep(std::chrono::duration_cast<corvana_runtime::Duration>(
                         mivo_test_service::patience)));
        if (outcome.index() == 1) {
            ADD_FAILURE() << "no event within the time limit";
            return std::nullopt;
        }
        auto& received = std::get<0>(outcome);
        if (!received) return std::nullopt;
        return std::move(*received);
    }

  private:
    static mivo_test_service::WebSocketServerOptions options(
        Security security, const mivo_test_service::TlsTestAuthority& authority,
        const std::vector<std::string>& names) {
        mivo_test_service::WebSocketServerOptions options;
        if (security == Security::Tls) options.tls = authority.issue_server(names);
        return options;
    }

    // Declared first so that it goes last: transports must not outlive it.
    std::shared_ptr<corvana_runtime::DefaultRuntime> runtime_ =
        std::make_shared<corvana_runtime::DefaultRuntime>(2, 2);
    mivo_test_service::TlsTestAuthority authority_;
    mivo_test_service::WebSocketTestServer server_;
};

}  // namespace corvana_transport::test
