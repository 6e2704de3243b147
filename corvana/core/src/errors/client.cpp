#include "corvana_core/errors/client.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::debug_optional;
using corvana_runtime::debug_quoted;
using corvana_runtime::Overloaded;
using S = std::string;

namespace {

std::string debug_number(const std::optional<std::uint32_t>& n) {
    return n ? fmt::format("Some({})", *n) : S("None");
}

std::string server_error_text(std::uint16_t code, std::string_view text) {
    return fmt::format("received a server error response: code={}, text='{}'", code, text);
}

std::string disconnected_text(const corvana_binary::Node& node) {
    return fmt::format("received disconnect node during IQ wait: {}", node.debug_string());
}

std::string unexpected_type_text(const std::optional<std::string>& got) {
    return fmt::format("received unexpected IQ response type: {}", debug_optional(got));
}

}  // namespace

// ---- CoreIqError

std::string CoreIqError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Timeout&) { return S("IQ request timed out"); },
            [](const NotConnected&) { return S("client is not connected"); },
            [](const Disconnected& e) { return disconnected_text(e.node); },
            [](const ServerError& e) { return server_error_text(e.code, e.text); },
            [](const UnexpectedResponseType& e) { return unexpected_type_text(e.got); },
            [](const InternalChannelClosed&) { return S("internal channel closed unexpectedly"); },
        },
        kind);
}

std::string CoreIqError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Timeout&) { return S("Timeout"); },
            [](const NotConnected&) { return S("NotConnected"); },
            [](const Disconnected& e) {
                return fmt::format("Disconnected({})", e.node.debug_string());
            },
            [](const ServerError& e) {
                return fmt::format(
                    "ServerError {{ code: {}, text: {}, error_type: {}, backoff: {} }}", e.code,
                    debug_quoted(e.text), debug_optional(e.error_type), debug_number(e.backoff));
            },
            [](const UnexpectedResponseType& e) {
                return fmt::format("UnexpectedResponseType {{ got: {} }}", debug_optional(e.got));
            },
            [](const InternalChannelClosed&) { return S("InternalChannelClosed"); },
        },
        kind);
}

// ---- EncryptSendError

std::string_view to_string(EncryptSendErrorKind kind) {
    switch (kind) {
        case EncryptSendErrorKind::Crypto:
            return "cryptography error";
        case EncryptSendErrorKind::Framing:
            return "framing error";
        case EncryptSendErrorKind::Transport:
            return "transport error";
        case EncryptSendErrorKind::Join:
            return "task join error";
        case EncryptSendErrorKind::ChannelClosed:
            return "sender channel closed";
        case EncryptSendErrorKind::Poisoned:
            return "sender poisoned by an earlier transport failure";
    }
    return "transport error";
}

std::string_view debug_string(EncryptSendErrorKind kind) {
    switch (kind) {
        case EncryptSendErrorKind::Crypto:
            return "Crypto";
        case EncryptSendErrorKind::Framing:
            return "Framing";
        case EncryptSendErrorKind::Transport:
            return "Transport";
        case EncryptSendErrorKind::Join:
            return "Join";
        case EncryptSendErrorKind::ChannelClosed:
            return "ChannelClosed";
        case EncryptSendErrorKind::Poisoned:
            return "Poisoned";
    }
    return "Transport";
}

std::string EncryptSendError::debug_string() const {
    return fmt::format("EncryptSendError {{ kind: {}, source: {} }}",
                       corvana_core::debug_string(kind), source_error.debug_string());
}

// ---- IqError

IqError::ClientState::ClientState(SendError error)
    : error(std::make_shared<const SendError>(std::move(error))) {}

bool operator==(const IqError::ClientState& a, const IqError::ClientState& b) {
    return *a.error == *b.error;
}

bool operator==(const IqError::ServerError& a, const IqError::ServerError& b) {
    const bool same_response =
        a.response == b.response || (a.response && b.response && *a.response == *b.response);
    return a.code == b.code && a.text == b.text && a.error_type == b.error_type &&
           a.backoff == b.backoff && same_response;
}

IqError IqError::from_core(CoreIqError error,
                           std::shared_ptr<const corvana_binary::Node> response) {
    return std::visit(
        Overloaded{
            [](CoreIqError::Timeout&) { return IqError{Timeout{}}; },
            [](CoreIqError::NotConnected&) { return IqError{NotConnected{}}; },
            [](CoreIqError::Disconnected& e) { return IqError{Disconnected{std::move(e.node)}}; },
            [&](CoreIqError::ServerError& e) {
                return IqError{ServerError{e.code, std::move(e.text), std::move(e.error_type),
                                           e.backoff, std::move(response)}};
            },
            [](CoreIqError::UnexpectedResponseType& e) {
                return IqError{UnexpectedResponseType{std::move(e.got)}};
            },
            [](CoreIqError::InternalChannelClosed&) { return IqError{InternalChannelClosed{}}; },
        },
        error.kind);
}

std::string IqError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Timeout&) { return S("IQ request timed out"); },
            [](const NotConnected&) { return S("client is not connected"); },
            [](const Socket&) { return S("socket error"); },
            [](const EncryptSend&) { return S("encrypted send pipeline failed"); },
            [](const ClientState&) { return S("client state prevented send"); },
            [](const Disconnected& e) { return disconnected_text(e.node); },
            [](const ServerError& e) { return server_error_text(e.code, e.text); },
            [](const UnexpectedResponseType& e) { return unexpected_type_text(e.got); },
            [](const InternalChannelClosed&) { return S("internal channel closed unexpectedly"); },
            [](const Unclassified& e) {
                return fmt::format("unclassified IQ error: {}", e.error.to_string());
            },
            [](const DuplicateRequestId& e) {
                return fmt::format("IQ request ID is already in flight: {}", e.id);
            },
            [](const EncodeError&) { return S("failed to encode IQ request"); },
            [](const ParseError&) { return S("failed to parse IQ response"); },
        },
        kind);
}

std::string IqError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Timeout&) { return S("Timeout"); },
            [](const NotConnected&) { return S("NotConnected"); },
            [](const Socket& e) { return fmt::format("Socket({})", e.error.debug_string()); },
            [](const EncryptSend& e) {
                return fmt::format("EncryptSend({})", e.error.debug_string());
            },
            [](const ClientState& e) {
                return fmt::format("ClientState({})", e.error->debug_string());
            },
            [](const Disconnected& e) {
                return fmt::format("Disconnected({})", e.node.debug_string());
            },
            // The answer is named by its tag only: its attributes and children stay out of logs.
            [](const ServerError& e) {
                return fmt::format(
                    "ServerError {{ code: {}, text: {}, error_type: {}, backoff: {}, response: "
                    "<{}> }}",
                    e.code, debug_quoted(e.text), debug_optional(e.error_type),
                    debug_number(e.backoff), e.response ? e.response->tag.view() : "");
            },
            [](const UnexpectedResponseType& e) {
                return fmt::format("UnexpectedResponseType {{ got: {} }}", debug_optional(e.got));
            },
            [](const InternalChannelClosed&) { return S("InternalChannelClosed"); },
            [](const Unclassified& e) {
                return fmt::format("Unclassified({})", e.error.debug_string());
            },
            [](const DuplicateRequestId& e) {
                return fmt::format("DuplicateRequestId({})", debug_quoted(e.id));
            },
            [](const EncodeError& e) {
                return fmt::format("EncodeError({})", e.error.debug_string());
            },
            [](const ParseError& e) {
                return fmt::format("ParseError({})", e.error.debug_string());
            },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> IqError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const Socket& e) -> R { return e.error; },
                          [](const EncryptSend& e) -> R { return e.error; },
                          [](const ClientState& e) -> R { return *e.error; },
                          [](const Unclassified& e) -> R { return e.error; },
                          [](const EncodeError& e) -> R { return e.error; },
                          [](const ParseError& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

// ---- SendError

std::string SendError::to_string() const {
    return std::visit(
        Overloaded{
            [](const NotConnected&) { return S("client is not connected"); },
            [](const Socket& e) { return fmt::format("socket error: {}", e.error.to_string()); },
            [](const EncryptSend& e) {
                return fmt::format("encrypt/send error: {}", e.error.to_string());
            },
            [](const NotLoggedIn&) { return S("client is not logged in"); },
            [](const Iq& e) { return fmt::format("IQ request failed: {}", e.error.to_string()); },
            [](const Internal& e) { return e.error.to_string(); },
        },
        kind);
}

std::string SendError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const NotConnected&) { return S("NotConnected"); },
            [](const Socket& e) { return fmt::format("Socket({})", e.error.debug_string()); },
            [](const EncryptSend& e) {
                return fmt::format("EncryptSend({})", e.error.debug_string());
            },
            [](const NotLoggedIn&) { return S("NotLoggedIn"); },
            [](const Iq& e) { return fmt::format("Iq({})", e.error.debug_string()); },
            [](const Internal& e) { return fmt::format("Internal({})", e.error.debug_string()); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> SendError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const Socket& e) -> R { return e.error; },
                          [](const EncryptSend& e) -> R { return e.error; },
                          [](const Iq& e) -> R { return e.error; },
                          [](const Internal& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

// ---- PrimaryDeviceRejected, NoRecipientDeviceError

std::string PrimaryDeviceRejected::to_string() const {
    return fmt::format("the server rejected the primary device with code {}", code);
}

std::string PrimaryDeviceRejected::debug_string() const {
    return fmt::format("PrimaryDeviceRejected {{ code: {} }}", code);
}

std::string NoRecipientDeviceError::to_string() const {
    if (const auto* e = std::get_if<EncryptionFailed>(&kind))
        return fmt::format("encryption failed for all {} recipient device(s)", e->attempted);
    return "no device resolved for the recipient";
}

std::string NoRecipientDeviceError::debug_string() const {
    if (const auto* e = std::get_if<EncryptionFailed>(&kind))
        return fmt::format("EncryptionFailed {{ attempted: {}, source: {} }}", e->attempted,
                           e->source.debug_string());
    return "Unresolved";
}

std::optional<corvana_runtime::ErrorRef> NoRecipientDeviceError::source() const {
    if (const auto* e = std::get_if<EncryptionFailed>(&kind)) return e->source;
    return std::nullopt;
}

// ---- ClientError

std::string ClientError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Client& e) { return e.error.to_string(); },
            [](const NotLoggedIn&) { return S("client is not logged in"); },
            [](const Iq& e) { return fmt::format("IQ request failed: {}", e.error.to_string()); },
            [](const InvalidRequest& e) { return fmt::format("invalid send request: {}", e.text); },
            [](const NoRecipientDevice& e) { return e.error.to_string(); },
            [](const PrimaryDeviceRejected& e) { return e.error.to_string(); },
            [](const Internal& e) { return e.error.to_string(); },
        },
        kind);
}

std::string ClientError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Client& e) { return fmt::format("Client({})", e.error.debug_string()); },
            [](const NotLoggedIn&) { return S("NotLoggedIn"); },
            [](const Iq& e) { return fmt::format("Iq({})", e.error.debug_string()); },
            [](const InvalidRequest& e) {
                return fmt::format("InvalidRequest({})", debug_quoted(e.text));
            },
            [](const NoRecipientDevice& e) {
                return fmt::format("NoRecipientDevice({})", e.error.debug_string());
            },
            [](const PrimaryDeviceRejected& e) {
                return fmt::format("PrimaryDeviceRejected({})", e.error.debug_string());
            },
            [](const Internal& e) { return fmt::format("Internal({})", e.error.debug_string()); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> ClientError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const Client& e) -> R { return e.error; },
                          [](const Iq& e) -> R { return e.error; },
                          [](const NoRecipientDevice& e) -> R { return e.error; },
                          [](const PrimaryDeviceRejected& e) -> R { return e.error; },
                          [](const Internal& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

// ---- RequiredSenderKeyDistributionError, DrainError

std::string RequiredSenderKeyDistributionError::debug_string() const {
    std::string users;
    for (std::size_t i = 0; i < stale_device_users.size(); ++i) {
        if (i) users += ", ";
        users += debug_quoted(stale_device_users[i]);
    }
    return fmt::format(
        "RequiredSenderKeyDistributionError {{ source: {}, stale_device_users: [{}] }}",
        source_error.debug_string(), users);
}

std::string DrainError::to_string() const {
    return std::visit(
        Overloaded{
            [](const CorruptKey& e) {
                return fmt::format("corrupt signed pre-key material: {}", e.text);
            },
            [](const Storage& e) {
                return fmt::format("signal storage failure: {}", e.error.to_string());
            },
            [](const Iq& e) { return fmt::format("IQ request failed: {}", e.error.to_string()); },
            [](const Signal& e) { return e.error.to_string(); },
            [](const DrainCommitFailed&) {
                return S(
                    "inbound drain batch commit failed; Signal cache left unflushed so the "
                    "server redelivers");
            },
            [](const DrainShuttingDown&) {
                return S("client dropping while inbound drain is active; skipping Signal flush");
            },
        },
        kind);
}

std::string DrainError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const CorruptKey& e) { return fmt::format("CorruptKey({})", debug_quoted(e.text)); },
            [](const Storage& e) { return fmt::format("Storage({})", e.error.debug_string()); },
            [](const Iq& e) { return fmt::format("Iq({})", e.error.debug_string()); },
            [](const Signal& e) { return fmt::format("Signal({})", e.error.debug_string()); },
            [](const DrainCommitFailed&) { return S("DrainCommitFailed"); },
            [](const DrainShuttingDown&) { return S("DrainShuttingDown"); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> DrainError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const Storage& e) -> R { return e.error; },
                          [](const Iq& e) -> R { return e.error; },
                          [](const Signal& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

// ---- Errors with a debug form only

std::string StanzaError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const UnsupportedStanzaClass&) { return S("UnsupportedStanzaClass"); },
            [](const MissingAttribute& e) {
                return fmt::format("MissingAttribute({})", debug_quoted(e.name));
            },
            [](const MissingLocalIdentity&) { return S("MissingLocalIdentity"); },
            [](const InvalidStanza& e) {
                return fmt::format("InvalidStanza({})", e.error.debug_string());
            },
            [](const Client& e) { return fmt::format("Client({})", e.error.debug_string()); },
            [](const Internal& e) { return fmt::format("Internal({})", e.error.debug_string()); },
        },
        kind);
}

std::string BlocklistError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Iq& e) { return fmt::format("Iq({})", e.error.debug_string()); },
            [](const InvalidJid& e) { return fmt::format("InvalidJid({})", debug_quoted(e.text)); },
            [](const Internal& e) { return fmt::format("Internal({})", e.error.debug_string()); },
        },
        kind);
}

std::string TcTokenError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Iq& e) { return fmt::format("Iq({})", e.error.debug_string()); },
            [](const Store& e) { return fmt::format("Store({})", e.error.debug_string()); },
        },
        kind);
}

}  // namespace corvana_core
