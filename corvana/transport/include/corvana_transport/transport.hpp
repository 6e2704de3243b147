#pragma once

// What the protocol client asks of a connection to the service: opaque binary messages both ways
// and a stream of events. The websocket transport is one implementation; another can take its
// place behind these two interfaces.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "corvana_binary/bytes.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_transport/error.hpp"

namespace corvana_transport {

using corvana_binary::SharedBytes;
using corvana_runtime::Task;

// Why the read side of a connection ended.
struct TransportClose {
    // The server sent a close frame.
    struct ServerClose {
        std::optional<std::uint16_t> code;
        std::string reason;
        friend bool operator==(const ServerClose&, const ServerClose&) = default;
    };
    // The connection ended without a close frame.
    struct StreamEnded {
        friend bool operator==(const StreamEnded&, const StreamEnded&) = default;
    };
    // Reading failed; the text is the websocket layer's own.
    struct ReadError {
        std::string text;
        friend bool operator==(const ReadError&, const ReadError&) = default;
    };
    // None of the above was seen: the reader was told to stop, or nobody took the events.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    // Unknown first so that a reason not yet known is Unknown. Nothing reads the index.
    std::variant<Unknown, ServerClose, StreamEnded, ReadError> kind;

    std::string to_string() const;  // the display text, e.g. "server close frame (code 1005)"
    // e.g. ServerClose { code: Some(1000), reason: "bye" }, ReadError("reset")
    std::string debug_string() const;
    friend bool operator==(const TransportClose&, const TransportClose&) = default;
};

// What a transport reports, in this order over a connection's life: Connected, any number of
// DataReceived, one Disconnected; then the event channel closes.
struct TransportEvent {
    struct Connected {};
    // One received binary message, shared without a copy.
    struct DataReceived {
        SharedBytes data;
    };
    struct Disconnected {
        TransportClose reason;
    };

    std::variant<Connected, DataReceived, Disconnected> kind;
};

using EventSender = corvana_runtime::Channel<TransportEvent>::Sender;
using EventReceiver = corvana_runtime::Channel<TransportEvent>::Receiver;

// How many events a transport queues before it stops reading from the network.
inline constexpr std::size_t event_channel_capacity = 64;

// Buffer sizes in bytes that a transport suggests to its user; none where it has no preference.
struct SizeRecord {
    std::optional<std::uint64_t> read_buffer;
    std::optional<std::uint64_t> write_buffer;
    std::optional<std::uint64_t> max_write_buffer;
    friend bool operator==(const SizeRecord&, const SizeRecord&) = default;
};

// One open connection. Shared: the sending task and the client's life cycle both hold it.
class Transport {
  public:
    virtual ~Transport() = default;

    // Sends `data` as exactly one message; completes once it is written out and flushed.
    virtual Task<std::expected<void, Error>> send(SharedBytes data) = 0;
    // Closes the connection; harmless when repeated. Never fails.
    virtual Task<void> disconnect() = 0;
    virtual SizeRecord size_record() const = 0;
};

// What a successful connect hands back: the transport and the only receiver of its events.
struct TransportConnection {
    std::shared_ptr<Transport> transport;
    EventReceiver events;
};

class TransportFactory {
  public:
    virtual ~TransportFactory() = default;

    // Opens a new, independent connection. Sets no time limit of its own: the caller bounds it.
    virtual Task<std::expected<TransportConnection, Error>> connect() = 0;
};

}  // namespace corvana_transport

template <>
struct fmt::formatter<corvana_transport::TransportClose>
    : corvana_runtime::ErrorFormatter<corvana_transport::TransportClose> {};
