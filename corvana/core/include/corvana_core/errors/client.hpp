#pragma once

// The errors of the client's request and send paths: an info-query's failure, a send entry
// point's, a client operation's as the application sees it, the encrypted send pipeline's, the
// inbound drain's and a stanza handler's. Display texts are user-facing sentences without the
// cause chain; debug forms are what the client's log lines print; `source` is the failure beneath.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/errors/socket.hpp"
#include "corvana_core/errors/store.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/error.hpp"

namespace corvana_core {

// The protocol core's classification of a failed info-query.
struct CoreIqError {
    struct Timeout {
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct NotConnected {
        friend bool operator==(const NotConnected&, const NotConnected&) = default;
    };
    // The stanza that ended the wait.
    struct Disconnected {
        corvana_binary::Node node;
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct ServerError {
        std::uint16_t code;
        std::string text;
        std::optional<std::string> error_type;
        std::optional<std::uint32_t> backoff;
        friend bool operator==(const ServerError&, const ServerError&) = default;
    };
    struct UnexpectedResponseType {
        std::optional<std::string> got;  // the answer's "type" attribute
        friend bool operator==(const UnexpectedResponseType&,
                               const UnexpectedResponseType&) = default;
    };
    struct InternalChannelClosed {
        friend bool operator==(const InternalChannelClosed&,
                               const InternalChannelClosed&) = default;
    };
    std::variant<Timeout, NotConnected, Disconnected, ServerError, UnexpectedResponseType,
                 InternalChannelClosed>
        kind;

    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const CoreIqError&, const CoreIqError&) = default;
};

// What went wrong in the encrypted send pipeline, by kind.
enum class EncryptSendErrorKind : std::uint8_t {
    Crypto = 0,
    Framing = 1,
    Transport = 2,
    Join = 3,
    ChannelClosed = 4,
    Poisoned = 5,
};
std::string_view to_string(EncryptSendErrorKind kind);     // "cryptography error"
std::string_view debug_string(EncryptSendErrorKind kind);  // "Crypto"

// The failure of the encrypted send pipeline: shown as its kind, the failure beneath kept whole.
struct EncryptSendError {
    EncryptSendErrorKind kind;
    corvana_runtime::AnyError source_error;

    std::string to_string() const { return std::string(corvana_core::to_string(kind)); }
    std::string debug_string() const;  // EncryptSendError { kind: Crypto, source: ... }
    std::optional<corvana_runtime::ErrorRef> source() const { return source_error; }
    friend bool operator==(const EncryptSendError&, const EncryptSendError&) = default;
};

struct SendError;

// The failure of one info-query.
struct IqError {
    struct Timeout {
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct NotConnected {
        friend bool operator==(const NotConnected&, const NotConnected&) = default;
    };
    struct Socket {
        SocketError error;
        friend bool operator==(const Socket&, const Socket&) = default;
    };
    struct EncryptSend {
        EncryptSendError error;
        friend bool operator==(const EncryptSend&, const EncryptSend&) = default;
    };
    // A send error held in a box of its own, since a send error may hold an info-query error.
    struct ClientState {
        explicit ClientState(SendError error);
        std::shared_ptr<const SendError> error;
        friend bool operator==(const ClientState& a, const ClientState& b);
    };
    struct Disconnected {
        corvana_binary::Node node;
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct ServerError {
        std::uint16_t code;
        std::string text;
        std::optional<std::string> error_type;
        std::optional<std::uint32_t> backoff;
        // The whole answer, shared: kept for callers that read more of it.
        std::shared_ptr<const corvana_binary::Node> response;
        friend bool operator==(const ServerError& a, const ServerError& b);
    };
    struct UnexpectedResponseType {
        std::optional<std::string> got;
        friend bool operator==(const UnexpectedResponseType&,
                               const UnexpectedResponseType&) = default;
    };
    struct InternalChannelClosed {
        friend bool operator==(const InternalChannelClosed&,
                               const InternalChannelClosed&) = default;
    };
    struct Unclassified {
        CoreIqError error;
        friend bool operator==(const Unclassified&, const Unclassified&) = default;
    };
    struct DuplicateRequestId {
        std::string id;
        friend bool operator==(const DuplicateRequestId&, const DuplicateRequestId&) = default;
    };
    struct EncodeError {
        corvana_runtime::AnyError error;
        friend bool operator==(const EncodeError&, const EncodeError&) = default;
    };
    struct ParseError {
        corvana_runtime::AnyError error;
        friend bool operator==(const ParseError&, const ParseError&) = default;
    };
    // In this order: the index is the variant's number.
    std::variant<Timeout, NotConnected, Socket, EncryptSend, ClientState, Disconnected, ServerError,
                 UnexpectedResponseType, InternalChannelClosed, Unclassified, DuplicateRequestId,
                 EncodeError, ParseError>
        kind;

    // The variant of the same name; a server error also keeps the whole answer.
    static IqError from_core(CoreIqError error,
                             std::shared_ptr<const corvana_binary::Node> response = nullptr);

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const IqError&, const IqError&) = default;
};

// The failure of a send entry point of the client.
struct SendError {
    struct NotConnected {
        friend bool operator==(const NotConnected&, const NotConnected&) = default;
    };
    struct Socket {
        SocketError error;
        friend bool operator==(const Socket&, const Socket&) = default;
    };
    struct EncryptSend {
        EncryptSendError error;
        friend bool operator==(const EncryptSend&, const EncryptSend&) = default;
    };
    struct NotLoggedIn {
        friend bool operator==(const NotLoggedIn&, const NotLoggedIn&) = default;
    };
    struct Iq {
        IqError error;
        friend bool operator==(const Iq&, const Iq&) = default;
    };
    // Shown as the inner error's text alone.
    struct Internal {
        corvana_runtime::AnyError error;
        friend bool operator==(const Internal&, const Internal&) = default;
    };
    std::variant<NotConnected, Socket, EncryptSend, NotLoggedIn, Iq, Internal> kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SendError&, const SendError&) = default;
};

// The server refused this account's primary device.
struct PrimaryDeviceRejected {
    std::uint16_t code;

    std::string to_string() const;
    std::string debug_string() const;  // PrimaryDeviceRejected { code: 403 }
    friend bool operator==(const PrimaryDeviceRejected&, const PrimaryDeviceRejected&) = default;
};

// Why a send found no device to encrypt for.
struct NoRecipientDeviceError {
    // Every device was tried and failed; the last failure is kept.
    struct EncryptionFailed {
        std::size_t attempted;
        corvana_runtime::AnyError source;
        friend bool operator==(const EncryptionFailed&, const EncryptionFailed&) = default;
    };
    struct Unresolved {
        friend bool operator==(const Unresolved&, const Unresolved&) = default;
    };
    std::variant<EncryptionFailed, Unresolved> kind;

    std::string to_string() const;
    std::string debug_string() const;
    // The last failure of EncryptionFailed.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const NoRecipientDeviceError&, const NoRecipientDeviceError&) = default;
};

// The error of the client operations that the application calls.
struct ClientError {
    struct Client {
        SendError error;
        friend bool operator==(const Client&, const Client&) = default;
    };
    struct NotLoggedIn {
        friend bool operator==(const NotLoggedIn&, const NotLoggedIn&) = default;
    };
    struct Iq {
        IqError error;
        friend bool operator==(const Iq&, const Iq&) = default;
    };
    struct InvalidRequest {
        std::string text;
        friend bool operator==(const InvalidRequest&, const InvalidRequest&) = default;
    };
    struct NoRecipientDevice {
        NoRecipientDeviceError error;
        friend bool operator==(const NoRecipientDevice&, const NoRecipientDevice&) = default;
    };
    struct PrimaryDeviceRejected {
        corvana_core::PrimaryDeviceRejected error;
        friend bool operator==(const PrimaryDeviceRejected&,
                               const PrimaryDeviceRejected&) = default;
    };
    struct Internal {
        corvana_runtime::AnyError error;
        friend bool operator==(const Internal&, const Internal&) = default;
    };
    std::variant<Client, NotLoggedIn, Iq, InvalidRequest, NoRecipientDevice, PrimaryDeviceRejected,
                 Internal>
        kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const ClientError&, const ClientError&) = default;
};

// A sender-key distribution that a group send needs could not be completed.
struct RequiredSenderKeyDistributionError {
    corvana_runtime::AnyError source_error;
    std::vector<std::string> stale_device_users;  // users whose device lists were stale

    std::string to_string() const { return "required sender-key distribution failed"; }
    // RequiredSenderKeyDistributionError { source: ..., stale_device_users: ["1"] }
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const { return source_error; }
    friend bool operator==(const RequiredSenderKeyDistributionError&,
                           const RequiredSenderKeyDistributionError&) = default;
};

// The failure of the inbound drain, which decrypts buffered messages and commits their Signal
// state in batches.
struct DrainError {
    struct CorruptKey {
        std::string text;
        friend bool operator==(const CorruptKey&, const CorruptKey&) = default;
    };
    struct Storage {
        corvana_runtime::AnyError error;
        friend bool operator==(const Storage&, const Storage&) = default;
    };
    struct Iq {
        IqError error;
        friend bool operator==(const Iq&, const Iq&) = default;
    };
    struct Signal {
        corvana_signal::SignalProtocolError error;
        friend bool operator==(const Signal&, const Signal&) = default;
    };
    struct DrainCommitFailed {
        friend bool operator==(const DrainCommitFailed&, const DrainCommitFailed&) = default;
    };
    struct DrainShuttingDown {
        friend bool operator==(const DrainShuttingDown&, const DrainShuttingDown&) = default;
    };
    std::variant<CorruptKey, Storage, Iq, Signal, DrainCommitFailed, DrainShuttingDown> kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const DrainError&, const DrainError&) = default;
};

// The failure of a stanza handler; logged only.
struct StanzaError {
    struct UnsupportedStanzaClass {
        friend bool operator==(const UnsupportedStanzaClass&,
                               const UnsupportedStanzaClass&) = default;
    };
    struct MissingAttribute {
        std::string name;
        friend bool operator==(const MissingAttribute&, const MissingAttribute&) = default;
    };
    struct MissingLocalIdentity {
        friend bool operator==(const MissingLocalIdentity&, const MissingLocalIdentity&) = default;
    };
    struct InvalidStanza {
        corvana_runtime::AnyError error;
        friend bool operator==(const InvalidStanza&, const InvalidStanza&) = default;
    };
    struct Client {
        SendError error;
        friend bool operator==(const Client&, const Client&) = default;
    };
    struct Internal {
        corvana_runtime::AnyError error;
        friend bool operator==(const Internal&, const Internal&) = default;
    };
    std::variant<UnsupportedStanzaClass, MissingAttribute, MissingLocalIdentity, InvalidStanza,
                 Client, Internal>
        kind;

    std::string debug_string() const;
    friend bool operator==(const StanzaError&, const StanzaError&) = default;
};

// The failure of fetching the block list in the background; logged only.
struct BlocklistError {
    struct Iq {
        IqError error;
        friend bool operator==(const Iq&, const Iq&) = default;
    };
    struct InvalidJid {
        std::string text;  // what did not parse as an address
        friend bool operator==(const InvalidJid&, const InvalidJid&) = default;
    };
    struct Internal {
        corvana_runtime::AnyError error;
        friend bool operator==(const Internal&, const Internal&) = default;
    };
    std::variant<Iq, InvalidJid, Internal> kind;

    std::string debug_string() const;
    friend bool operator==(const BlocklistError&, const BlocklistError&) = default;
};

// The failure of pruning expired privacy tokens; logged only.
struct TcTokenError {
    struct Iq {
        IqError error;
        friend bool operator==(const Iq&, const Iq&) = default;
    };
    struct Store {
        StoreError error;
        friend bool operator==(const Store&, const Store&) = default;
    };
    std::variant<Iq, Store> kind;

    std::string debug_string() const;
    friend bool operator==(const TcTokenError&, const TcTokenError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::CoreIqError>
    : corvana_runtime::ErrorFormatter<corvana_core::CoreIqError> {};
template <>
struct fmt::formatter<corvana_core::EncryptSendErrorKind>
    : corvana_runtime::ErrorFormatter<corvana_core::EncryptSendErrorKind> {};
template <>
struct fmt::formatter<corvana_core::EncryptSendError>
    : corvana_runtime::ErrorFormatter<corvana_core::EncryptSendError> {};
template <>
struct fmt::formatter<corvana_core::IqError>
    : corvana_runtime::ErrorFormatter<corvana_core::IqError> {};
template <>
struct fmt::formatter<corvana_core::SendError>
    : corvana_runtime::ErrorFormatter<corvana_core::SendError> {};
template <>
struct fmt::formatter<corvana_core::PrimaryDeviceRejected>
    : corvana_runtime::ErrorFormatter<corvana_core::PrimaryDeviceRejected> {};
template <>
struct fmt::formatter<corvana_core::NoRecipientDeviceError>
    : corvana_runtime::ErrorFormatter<corvana_core::NoRecipientDeviceError> {};
template <>
struct fmt::formatter<corvana_core::ClientError>
    : corvana_runtime::ErrorFormatter<corvana_core::ClientError> {};
template <>
struct fmt::formatter<corvana_core::RequiredSenderKeyDistributionError>
    : corvana_runtime::ErrorFormatter<corvana_core::RequiredSenderKeyDistributionError> {};
template <>
struct fmt::formatter<corvana_core::DrainError>
    : corvana_runtime::ErrorFormatter<corvana_core::DrainError> {};
template <>
struct fmt::formatter<corvana_core::StanzaError>
    : corvana_runtime::DebugFormatter<corvana_core::StanzaError> {};
template <>
struct fmt::formatter<corvana_core::BlocklistError>
    : corvana_runtime::DebugFormatter<corvana_core::BlocklistError> {};
template <>
struct fmt::formatter<corvana_core::TcTokenError>
    : corvana_runtime::DebugFormatter<corvana_core::TcTokenError> {};
