#pragma once

// The life cycle of one client connection: why a connect attempt failed, how a connection's
// reading loop ended, what the run loop reports when it stops, and the small rules the run loop
// and the reading loop decide by.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana/client.hpp"
#include "corvana/version/app_version.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/handshake.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/crypto/aes_gcm.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana {

namespace lifecycle {
inline constexpr std::string_view log_target = "corvana::client::lifecycle";
inline constexpr std::string_view node_io_target = "corvana::client::node_io";
// The version lookup and the transport open each get this long.
inline constexpr std::chrono::seconds connect_step_limit{20};
// A transport that has not closed by then is abandoned.
inline constexpr std::chrono::seconds transport_close_limit{2};
// The failure count the back-off step never goes beyond.
inline constexpr std::uint32_t max_backoff_failures = 64;
// A login that lasted this long forgives the failures before it.
inline constexpr std::uint64_t forgiving_login_nanos = 30'000'000'000;
}  // namespace lifecycle

// The step of a connect attempt that ran out of time.
enum class ConnectPhase : std::uint8_t { VersionFetch, TransportConnect, SocketWait, ConnectionWait };
// "version fetch", "transport connect", "socket wait", "connection wait"
std::string_view to_string(ConnectPhase phase);

// Why a connect attempt failed.
struct ClientStateError {
    struct Handshake {
        HandshakeRunError error;
        friend bool operator==(const Handshake&, const Handshake&) = default;
    };
    struct AlreadyConnected {
        friend bool operator==(const AlreadyConnected&, const AlreadyConnected&) = default;
    };
    struct NotActivated {
        friend bool operator==(const NotActivated&, const NotActivated&) = default;
    };
    struct ShutDown {
        friend bool operator==(const ShutDown&, const ShutDown&) = default;
    };
    struct Paused {
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct TimedOut {
        ConnectPhase phase;
        std::chrono::nanoseconds after;
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };
    // The lookup's error is the source; the text does not repeat it.
    struct AppVersion {
        version::AppVersionError cause;
        friend bool operator==(const AppVersion&, const AppVersion&) = default;
    };
    // The factory's error is the source; the text does not repeat it.
    struct TransportOpen {
        corvana_runtime::Error cause;
        friend bool operator==(const TransportOpen&, const TransportOpen&) = default;
    };
    std::variant<Handshake, AlreadyConnected, NotActivated, ShutDown, Paused, TimedOut, AppVersion,
                 TransportOpen>
        kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    // A failure of the network that the next attempt may well not meet: logged quietly.
    bool is_transient() const;
    friend bool operator==(const ClientStateError&, const ClientStateError&) = default;
};

// What `Client::run` ends with.
struct RunOutcome {
    // Shut down, or a disconnect was asked for; also the answer to a run after shutdown.
    struct ShutDown {
        friend bool operator==(const ShutDown&, const ShutDown&) = default;
    };
    // Someone cleared the running flag without shutting the client down.
    struct Stopped {
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    struct AlreadyRunning {
        friend bool operator==(const AlreadyRunning&, const AlreadyRunning&) = default;
    };
    // Auto-reconnect was off; what the last attempt and connection left, for the owner to read.
    struct GaveUp {
        std::optional<ClientStateError> connect_failure;
        std::optional<corvana_transport::TransportClose> close_reason;
        std::optional<DisconnectCause> disconnect_cause;
        friend bool operator==(const GaveUp&, const GaveUp&) = default;
    };
    std::variant<ShutDown, Stopped, AlreadyRunning, GaveUp> kind;

    std::string debug_string() const;
    friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

// Why a connection's reading loop failed.
struct MessageLoopError {
    // "not connected" or "no noise socket"
    struct CannotStart {
        std::string text;
        friend bool operator==(const CannotStart&, const CannotStart&) = default;
    };
    struct TransportDisconnected {
        corvana_transport::TransportClose reason;
        friend bool operator==(const TransportDisconnected&,
                               const TransportDisconnected&) = default;
    };
    struct EventChannelClosed {
        friend bool operator==(const EventChannelClosed&, const EventChannelClosed&) = default;
    };
    std::variant<CannotStart, TransportDisconnected, EventChannelClosed> kind;

    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const MessageLoopError&, const MessageLoopError&) = default;
};

// How a connection's reading loop ended.
struct LoopEnding {
    // Told to stop, or the disconnect was marked expected.
    struct Expected {
        friend bool operator==(const Expected&, const Expected&) = default;
    };
    // The server ended the stream in an orderly way.
    struct Recycled {
        corvana_transport::TransportClose reason;
        friend bool operator==(const Recycled&, const Recycled&) = default;
    };
    struct Failed {
        MessageLoopError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Expected, Recycled, Failed> kind;

    friend bool operator==(const LoopEnding&, const LoopEnding&) = default;
};

// What `Connection::read_until_disconnected` reports: the close of an unexpected end (none for
// an expected one) and the disconnect cause it took.
struct ConnectionEnd {
    std::optional<corvana_transport::TransportClose> reason;
    std::optional<DisconnectCause> disconnect_cause;
};

// The two ciphers a completed handshake yields for the connection's frames.
struct HandshakeKeys {
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> send;
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> receive;
};

// The handle of one established connection; `read_until_disconnected` drives it. A handle
// dropped without being driven warns that nothing will be read from it.
class Connection {
public:
    explicit Connection(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    Connection(Connection&& other) noexcept : client_(std::move(other.client_)) {}
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    // Starts the keepalive, reads the connection until it ends, tears it down and reports an
    // unexpected end as `Disconnected`.
    static corvana_runtime::Task<ConnectionEnd> read_until_disconnected(Connection connection);

private:
    std::shared_ptr<Client> client_;
};

namespace lifecycle {

// Nanoseconds on the process's monotonic clock (the installed time provider's, so that tests
// read virtual time). Marks kept by the client are this plus one, 0 meaning none.
std::uint64_t monotonic_nanos();

// A close the server ends a stream with on purpose: the end of the stream, or a close frame with
// code 1000 or 1001.
bool is_orderly_close(const corvana_transport::TransportClose& close);

// The close an ending is reported with, or none when nothing is to be reported: an expected
// ending never is; a failure that cannot name a close reports `Unknown`.
std::optional<corvana_transport::TransportClose> reported_close(const LoopEnding& ending,
                                                                bool counts_as_expected);

// Whether the reading loop dispatches `node` itself, keeping the server's order, instead of
// handing it to a task of its own. `raw_nodes` says whether raw-node delivery is on and
// `subscribed` holds the event kinds some handler wants.
bool keeps_order(const corvana_binary::Node& node, bool raw_nodes,
                 corvana_core::KindMask subscribed);

// Whether the back-off forgets earlier failures: a login (monotonic nanoseconds plus one, 0 for
// none) that lasted at least 30 seconds by `now`, unless a rate limit was met.
bool login_forgives_failures(std::uint64_t login_mark, std::uint64_t now, bool rate_limited);

// The failure count after one more failure: plus one, never above 64.
std::uint32_t next_failure_count(std::uint32_t failures);

}  // namespace lifecycle

}  // namespace corvana

template <>
struct fmt::formatter<corvana::ClientStateError>
    : corvana_runtime::ErrorFormatter<corvana::ClientStateError> {};
template <>
struct fmt::formatter<corvana::MessageLoopError>
    : corvana_runtime::ErrorFormatter<corvana::MessageLoopError> {};
