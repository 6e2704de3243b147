#include "corvana/client/node_io.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "corvana_runtime/io_error.hpp"

namespace corvana::node_io {

namespace {

using corvana_core::CoreIqError;
using corvana_core::EncryptSendError;
using corvana_core::EncryptSendErrorKind;
using corvana_core::IqError;
using corvana_core::SendError;
using corvana_core::SocketError;

constexpr std::string_view closed_text = "sender task channel closed unexpectedly";

bool is_disconnect_kind(EncryptSendErrorKind kind) {
    return kind == EncryptSendErrorKind::Transport || kind == EncryptSendErrorKind::ChannelClosed ||
           kind == EncryptSendErrorKind::Poisoned;
}

}  // namespace

bool is_disconnect(const SendError& error) {
    if (std::holds_alternative<SendError::NotConnected>(error.kind)) return true;
    if (const auto* send = std::get_if<SendError::EncryptSend>(&error.kind))
        return is_disconnect_kind(send->error.kind);
    if (const auto* iq = std::get_if<SendError::Iq>(&error.kind)) return is_disconnect(iq->error);
    return false;
}

bool is_disconnect(const IqError& error) {
    return std::visit(
        [](const auto& kind) -> bool {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, IqError::NotConnected> ||
                          std::is_same_v<K, IqError::Disconnected> ||
                          std::is_same_v<K, IqError::InternalChannelClosed>) {
                return true;
            } else if constexpr (std::is_same_v<K, IqError::EncryptSend>) {
                return is_disconnect_kind(kind.error.kind);
            } else if constexpr (std::is_same_v<K, IqError::ClientState>) {
                return kind.error && is_disconnect(*kind.error);
            } else if constexpr (std::is_same_v<K, IqError::Unclassified>) {
                return std::holds_alternative<CoreIqError::NotConnected>(kind.error.kind) ||
                       std::holds_alternative<CoreIqError::Disconnected>(kind.error.kind) ||
                       std::holds_alternative<CoreIqError::InternalChannelClosed>(kind.error.kind);
            } else {
                return false;
            }
        },
        error.kind);
}

std::expected<void, SendError> check_frame(std::span<const std::uint8_t> frame) {
    std::string_view problem;
    if (frame.empty()) {
        problem = "invalid frame: empty";
    } else if (frame.size() == 1) {
        problem = "invalid frame: no stanza after the flag byte";
    } else if (frame[0] != 0) {
        problem = "invalid frame: the flag byte must be 0";
    } else {
        return {};
    }
    corvana_runtime::IoError io{"InvalidInput", std::string(problem), {}};
    return std::unexpected(SendError{SendError::Socket{SocketError{SocketError::Io{std::move(io)}}}});
}

SendError channel_closed() {
    return SendError{SendError::EncryptSend{EncryptSendError{
        EncryptSendErrorKind::ChannelClosed, corvana_runtime::Error(std::string(closed_text))}}};
}

SendError from_socket(corvana_transport::Error error) {
    if (error.message == closed_text) return channel_closed();
    return SendError{SendError::EncryptSend{
        EncryptSendError{EncryptSendErrorKind::Transport, std::move(error)}}};
}

}  // namespace corvana::node_io
