#include "test_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace corvana_http_client::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    auto lower = [](std::string_view s) {
        std::string out(s);
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return std::nullopt;
}

struct TestServer::Impl {
    Handler handler;
    std::optional<ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread accept_thread;

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> connection_threads;
    std::vector<ReceivedRequest> requests;

    void accept_loop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            std::lock_guard lock(mutex);
            if (stopping || ec) return;
            sockets.push_back(socket);
            connection_threads.emplace_back([this, socket] { connect(*socket); });
        }
    }

    void connect(tcp::socket& socket) {
        if (!tls) return serve(socket);
        ssl::stream<tcp::socket&> stream(socket, *tls);
        boost::system::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        if (!ec) serve(stream);
    }

    template <class Stream>
    void serve(Stream& socket) {
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            boost::system::error_code ec;
            http::read_header(socket, buffer, parser, ec);
            if (ec) return;
            if (parser.get()[http::field::expect] == "100-continue") {
                http::response<http::empty_body> go_on{http::status::continue_, 11};
                http::write(socket, go_on, ec);
                if (ec) return;
            }
            http::read(socket, buffer, parser, ec);
            if (ec) return;
            const auto& message = parser.get();

            ReceivedRequest received;
            received.method = std::string(message.method_string());
            received.target = std::string(message.target());
            for (const auto& field : message)
                received.headers.emplace_back(std::string(field.name_string()),
                                              std::string(field.value()));
            received.body = message.body();
            {
                std::lock_guard lock(mutex);
                requests.push_back(received);
            }

            Reply reply = handler(received);
            if (reply.never_answer) {
                std::unique_lock lock(mutex);
                stop_signal.wait(lock, [&] { return stopping; });
                return;
            }
            http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
            for (const auto& [name, value] : reply.headers) response.set(name, value);
            response.body() = std::move(reply.body);
            response.keep_alive(message.keep_alive());
            response.prepare_payload();
            http::write(socket, response, ec);
            if (ec || !response.keep_alive()) return;
        }
    }
};

TestServer::TestServer(Handler handler, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    if (tls) {
        auto& context = impl_->tls.emplace(ssl::context::tls_server);
        context.use_certificate_chain(asio::buffer(tls->certificate_pem));
        context.use_private_key(asio::buffer(tls->private_key_pem), ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_signal.notify_all();
    {
        // A blocked accept only returns for a connection.
        tcp::socket wake(impl_->io);
        boost::system::error_code ec;
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
    }
    impl_->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        // Shutting a socket down wakes the thread blocked reading it.
        for (auto& socket : impl_->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
        threads = std::move(impl_->connection_threads);
    }
    for (auto& thread : threads) thread.join();
}

std::uint16_t TestServer::port() const {
    return impl_->port;
}

std::string TestServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "https" : "http", impl_->port, path);
}

std::size_t TestServer::hits() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

std::size_t TestServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sockets.size();
}

std::vector<ReceivedRequest> TestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace corvana_http_client::testing
