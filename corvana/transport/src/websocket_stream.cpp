#include "websocket_stream.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <tuple>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "tls_config.hpp"

namespace corvana_transport::websocket {

namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::strand<asio::any_io_executor>;
using ReadReply = corvana_runtime::OneShot<ReadOutcome>::Sender;

namespace {

constexpr std::size_t max_message_size = std::size_t{64} << 20;
constexpr std::size_t max_frame_size = std::size_t{4} << 20;
// How long a closing handshake may wait for the peer before the connection is cut, so that a
// silent peer cannot hold `disconnect` or the read task.
constexpr auto closing_limit = std::chrono::seconds(5);

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::unexpected<Error> connect_failed(std::string error) {
    return std::unexpected(Error::with_cause("WebSocket connect failed", std::move(error)));
}

}  // namespace

// The websocket stream both halves share. Everything touching it runs on its strand, since the
// read task and the senders run on executors of their own.
class Connection {
  public:
    virtual ~Connection() = default;

    // Reads the next message; the outcome goes to `reply`.
    virtual void start_read(ReadReply reply) = 0;
    virtual Task<error_code> write(SharedBytes data) = 0;
    virtual Task<void> close(std::uint16_t code) = 0;
    // Closes the socket under the stream, which ends any operation still in flight.
    virtual void cut() = 0;

    void release_half() {
        if (halves_.fetch_sub(1) == 1) cut();
    }

  private:
    std::atomic<int> halves_{2};
};

namespace {

template <class NextLayer>
class StreamConnection final : public Connection,
                               public std::enable_shared_from_this<StreamConnection<NextLayer>> {
  public:
    template <class... Args>
    explicit StreamConnection(Strand strand, Args&&... args)
        : strand_(std::move(strand)), stream_(std::forward<Args>(args)...) {}

    ws::stream<NextLayer>& stream() { return stream_; }

    void start_read(ReadReply reply) override {
        asio::dispatch(strand_,
                       [self = this->shared_from_this(), reply = std::move(reply)]() mutable {
                           self->read_on_strand(std::move(reply));
                       });
    }

    Task<error_code> write(SharedBytes data) override {
        return asio::co_spawn(strand_, write_on_strand(this->shared_from_this(), std::move(data)),
                              asio::use_awaitable);
    }

    Task<void> close(std::uint16_t code) override {
        return asio::co_spawn(strand_, close_on_strand(this->shared_from_this(), code),
                              asio::use_awaitable);
    }

    void cut() override {
        asio::post(strand_, [self = this->shared_from_this()] {
            error_code ignored;
            beast::get_lowest_layer(self->stream_).close(ignored);
        });
    }

  private:
    void read_on_strand(ReadReply reply) {
        message_.clear();
        buffer_.emplace(message_);
        // Without an executor of its own the completion runs on the stream's: the strand.
        stream_.async_read(*buffer_, [self = this->shared_from_this(), reply = std::move(reply)](
                                         error_code error, std::size_t) mutable {
            (void)reply.set_value(self->outcome(error));
        });
    }

    static Task<error_code> write_on_strand(std::shared_ptr<StreamConnection> self,
                                            SharedBytes data) {
        self->stream_.binary(true);
        // The payload is written from the shared buffer itself; `data` keeps it alive meanwhile.
        auto [error, written] =
            co_await self->stream_.async_write(asio::buffer(data.data(), data.size()), use_tuple);
        co_return error;
    }

    static Task<void> close_on_strand(std::shared_ptr<StreamConnection> self, std::uint16_t code) {
        // The outcome is of no use: the connection is being given up either way.
        const ws::close_reason reason(code);
        co_await self->stream_.async_close(reason, use_tuple);
    }

    ReadOutcome outcome(const error_code& error) {
        if (!error) {
            if (!stream_.got_binary()) return {ReadOutcome::Ignored{}};
            return {ReadOutcome::Binary{SharedBytes(std::move(message_))}};
        }
        if (error == ws::error::closed) {
            const ws::close_reason& close = stream_.reason();
            // An empty close frame carries no code; it reads as "no status received".
            const std::uint16_t code = close.code == ws::close_code::none ? 1005 : close.code;
            return {TransportClose{TransportClose::ServerClose{
                code, std::string(close.reason.data(), close.reason.size())}}};
        }
        if (error == asio::error::eof) return {TransportClose{TransportClose::StreamEnded{}}};
        return {TransportClose{TransportClose::ReadError{error.message()}}};
    }

    Strand strand_;
    ws::stream<NextLayer> stream_;
    // The message being read; handed on without a copy once complete.
    std::vector<std::uint8_t> message_;
    std::optional<asio::dynamic_vector_buffer<std::uint8_t, std::allocator<std::uint8_t>>> buffer_;
};

Task<std::expected<void, std::string>> secure(ssl::stream<tcp::socket>& tls,
                                              const std::string& host) {
    SSL* native = tls.native_handle();
    error_code not_an_address;
    asio::ip::make_address(host, not_an_address);
    if (!not_an_address) {
        // No server name for an address; the certificate must name the address itself.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
    } else {
        SSL_set_tlsext_host_name(native, host.c_str());
        SSL_set1_host(native, host.c_str());
    }
    auto [error] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    if (error) co_return std::unexpected(error.message());
    co_return std::expected<void, std::string>();
}

template <class NextLayer>
Task<std::expected<Halves, Error>> upgrade(std::shared_ptr<StreamConnection<NextLayer>> connection,
                                           const Endpoint& endpoint, const std::string& origin) {
    auto& stream = connection->stream();
    stream.set_option(ws::stream_base::decorator(
        [origin](ws::request_type& request) { request.set(beast::http::field::origin, origin); }));
    stream.read_message_max(max_message_size);
    stream.auto_fragment(true);
    stream.write_buffer_bytes(max_frame_size);
    auto [error] =
        co_await stream.async_handshake(endpoint.host_header, endpoint.target, use_tuple);
    if (error) co_return connect_failed(error.message());
    // Only closing handshakes are timed from here on; an open connection may idle freely.
    stream.set_option(ws::stream_base::timeout{closing_limit, ws::stream_base::none(), false});
    co_return Halves{std::make_unique<ReadHalf>(connection),
                     std::make_unique<WriteHalf>(connection)};
}

Task<std::expected<Halves, Error>> dial_on(Strand strand, Endpoint endpoint, std::string origin,
                                           std::shared_ptr<TlsConfig> tls) {
    if (endpoint.host.empty()) co_return connect_failed("URL has no host");

    tcp::resolver resolver(strand);
    auto [resolve_error, addresses] = co_await resolver.async_resolve(
        endpoint.host, std::to_string(endpoint.port), tcp::resolver::flags(), use_tuple);
    if (resolve_error) co_return connect_failed(resolve_error.message());
    if (addresses.empty()) co_return connect_failed("could not resolve to any address");

    // The addresses in the order given; the last failure stands for all.
    tcp::socket socket(strand);
    error_code connect_error;
    for (const auto& address : addresses) {
        error_code ignored;
        socket.close(ignored);
        std::tie(connect_error) = co_await socket.async_connect(address.endpoint(), use_tuple);
        if (!connect_error) break;
    }
    if (connect_error) co_return connect_failed(connect_error.message());

    if (endpoint.scheme == "wss") {
        auto connection = std::make_shared<StreamConnection<ssl::stream<tcp::socket>>>(
            strand, std::move(socket), tls->context());
        auto secured = co_await secure(connection->stream().next_layer(), endpoint.host);
        if (!secured) co_return connect_failed(std::move(secured.error()));
        co_return co_await upgrade(std::move(connection), endpoint, origin);
    }
    if (endpoint.scheme == "ws") {
        auto connection =
            std::make_shared<StreamConnection<tcp::socket>>(strand, std::move(socket));
        co_return co_await upgrade(std::move(connection), endpoint, origin);
    }
    co_return connect_failed(fmt::format("unsupported URL scheme \"{}\"", endpoint.scheme));
}

}  // namespace

Task<std::expected<Halves, Error>> dial(asio::any_io_executor executor, Endpoint endpoint,
                                        std::string origin, std::shared_ptr<TlsConfig> tls) {
    // One strand for the stream: reads and writes come from different tasks.
    Strand strand = asio::make_strand(executor);
    co_return co_await asio::co_spawn(
        strand, dial_on(strand, std::move(endpoint), std::move(origin), std::move(tls)),
        asio::use_awaitable);
}

ReadHalf::ReadHalf(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

ReadHalf::~ReadHalf() {
    if (connection_) connection_->release_half();
}

Task<ReadOutcome> ReadHalf::next() {
    if (!in_flight_) {
        auto [reply, outcome] = corvana_runtime::OneShot<ReadOutcome>::make();
        in_flight_.emplace(std::move(outcome));
        connection_->start_read(std::move(reply));
    }
    auto outcome = co_await in_flight_->receive();
    in_flight_.reset();
    if (!outcome)
        co_return ReadOutcome{TransportClose{TransportClose::ReadError{"read abandoned"}}};
    co_return std::move(*outcome);
}

WriteHalf::WriteHalf(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

WriteHalf::~WriteHalf() {
    if (connection_) connection_->release_half();
}

Task<std::expected<void, std::string>> WriteHalf::send_binary(SharedBytes data) {
    const error_code error = co_await connection_->write(std::move(data));
    if (error) co_return std::unexpected(error.message());
    co_return std::expected<void, std::string>();
}

Task<void> WriteHalf::close(std::uint16_t code) {
    co_await connection_->close(code);
}

}  // namespace corvana_transport::websocket
