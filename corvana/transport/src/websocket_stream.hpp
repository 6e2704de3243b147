#pragma once

// The websocket connection under a transport, split into the half the read task owns and the
// half `send` and `disconnect` use. Beast and Asio stay in the sources; this header is light.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "corvana_runtime/oneshot.hpp"
#include "corvana_runtime/watch.hpp"
#include "corvana_transport/transport.hpp"
#include "corvana_transport/websocket.hpp"

namespace corvana_transport::websocket {

namespace asio = boost::asio;

// Where a websocket URL leads.
struct Endpoint {
    std::string scheme;       // lower case: "wss", "ws", or another the dial refuses
    std::string host;         // without the brackets of an IPv6 address
    std::uint16_t port = 0;   // as written, else 443 for wss and https, 80 for the rest
    std::string host_header;  // host and port as written in the URL
    std::string target;       // path and query; "/" at least
};

// "Failed to parse URL: {error}" when `url` is not a URI.
std::expected<Endpoint, Error> parse_url(std::string_view url);

// "Invalid Origin {origin}: failed to parse header value" when `origin` holds a byte a header
// value may not: a control byte other than horizontal tab, or DEL.
std::expected<void, Error> check_origin(std::string_view origin);

// `text` in double quotes with quotes, backslashes and control bytes escaped.
std::string quoted(std::string_view text);

// The shared TLS client configuration of a factory's connections.
class TlsConfig;

// The factory's once-only cell for its TLS configuration, built on its first wss connect.
struct TlsCell {
    std::once_flag once;
    std::shared_ptr<TlsConfig> config;

    const std::shared_ptr<TlsConfig>& get(const TlsOptions& options);
};

// What one read from the stream gave.
struct ReadOutcome {
    struct Binary {
        SharedBytes data;
    };
    // A text message; pings and pongs are answered below and never surface.
    struct Ignored {};

    // TransportClose: the read side ended (close frame, end of stream or read error).
    std::variant<Binary, Ignored, TransportClose> kind;
};

class Connection;

// The read side. One read is in flight at a time; it stays in flight when the caller stops
// waiting for it, and the next call takes its outcome.
class ReadHalf {
  public:
    explicit ReadHalf(std::shared_ptr<Connection> connection);
    ReadHalf(const ReadHalf&) = delete;
    ReadHalf& operator=(const ReadHalf&) = delete;
    ~ReadHalf();

    // The next message or the end of the read side. Cancellable.
    Task<ReadOutcome> next();

  private:
    std::shared_ptr<Connection> connection_;
    std::optional<corvana_runtime::OneShot<ReadOutcome>::Receiver> in_flight_;
};

// The write side. The connection is closed for good once both halves are gone.
class WriteHalf {
  public:
    explicit WriteHalf(std::shared_ptr<Connection> connection);
    WriteHalf(const WriteHalf&) = delete;
    WriteHalf& operator=(const WriteHalf&) = delete;
    ~WriteHalf();

    // Writes `data` as one binary message; the error is the websocket layer's text.
    Task<std::expected<void, std::string>> send_binary(SharedBytes data);
    // Sends a close frame with `code` and no reason; the outcome is not reported.
    Task<void> close(std::uint16_t code);

  private:
    std::shared_ptr<Connection> connection_;
};

struct Halves {
    std::unique_ptr<ReadHalf> read;
    std::unique_ptr<WriteHalf> write;
};

// Resolves, connects over TCP, runs TLS for "wss" and the websocket upgrade with the Origin
// header. Errors are "WebSocket connect failed: {error}".
Task<std::expected<Halves, Error>> dial(asio::any_io_executor executor, Endpoint endpoint,
                                        std::string origin, std::shared_ptr<TlsConfig> tls);

// The read task of one connection: hands each binary message to `events` (waiting for room),
// ends on shutdown, on the end of the read side or when nobody takes events, and sends
// Disconnected last.
Task<void> read_loop(std::unique_ptr<ReadHalf> read, EventSender events,
                     corvana_runtime::Watch<bool>::Receiver shutdown);

}  // namespace corvana_transport::websocket
