#include "corvana/client/node_io.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "corvana/client.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/io_error.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana::node_io {

namespace {

using corvana_core::CoreIqError;
using corvana_core::EncryptSendError;
using corvana_core::EncryptSendErrorKind;
using corvana_core::IqError;
using corvana_core::SendError;
using corvana_core::SocketError;

constexpr std::string_view closed_text = "sender task channel closed unexpectedly";

constexpr std::string_view closed_kind = "BrokenPipe";

bool is_disconnect_kind(EncryptSendErrorKind kind) {
    return kind == EncryptSendErrorKind::Transport || kind == EncryptSendErrorKind::ChannelClosed ||
           kind == EncryptSendErrorKind::Poisoned;
}

// The socket's sender task is gone: its connection is being torn down.
bool is_closed_sender(const SocketError& error) {
    const auto* io = std::get_if<SocketError::Io>(&error.kind);
    return io && io->error.kind == closed_kind && io->error.message == closed_text;
}

}  // namespace

bool is_disconnect(const SendError& error) {
    if (std::holds_alternative<SendError::NotConnected>(error.kind)) return true;
    if (const auto* socket = std::get_if<SendError::Socket>(&error.kind))
        return is_closed_sender(socket->error);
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
            } else if constexpr (std::is_same_v<K, IqError::Socket>) {
                return is_closed_sender(kind.error);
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
    corvana_runtime::IoError io{std::string(closed_kind), std::string(closed_text), {}};
    return SendError{SendError::Socket{SocketError{SocketError::Io{std::move(io)}}}};
}

SendError from_socket(corvana_transport::Error error) {
    if (error.message == closed_text) return channel_closed();
    return SendError{SendError::EncryptSend{
        EncryptSendError{EncryptSendErrorKind::Transport, std::move(error)}}};
}

}  // namespace corvana::node_io

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_core::SendError;

namespace node_io {

namespace {

void append_value(const corvana_binary::NodeValue& value, std::string& out) {
    if (const auto* jid = value.jid()) {
        out += jid->fmt_redacted().to_string();
        return;
    }
    const std::string_view text = value.text()->view();
    if (text.find('@') != std::string_view::npos) {
        if (auto jid = corvana_binary::Jid::parse(text)) {
            out += jid->fmt_redacted().to_string();
            return;
        }
    }
    out += text;
}

void append_log_text(const corvana_binary::Node& node, std::string& out, int depth) {
    out += '<';
    out += node.tag.view();
    for (const auto& attr : node.attrs) {
        out += ' ';
        out += attr.key.view();
        out += "=\"";
        append_value(attr.value, out);
        out += '"';
    }
    if (!node.content) {
        out += "/>";
        return;
    }
    out += '>';
    if (const auto* children = node.content->nodes()) {
        // Deep trees are cut: the log is for finding a stanza, not for reading it back.
        if (depth >= 8) {
            out += fmt::format("<!-- {} children -->", children->size());
        } else {
            for (const auto& child : *children) append_log_text(child, out, depth + 1);
        }
    } else if (const auto* bytes = node.content->bytes()) {
        out += fmt::format("<!-- {} bytes -->", bytes->size());
    } else if (const auto* text = node.content->text()) {
        out += fmt::format("<!-- {} bytes of text -->", text->size());
    }
    out += "</";
    out += node.tag.view();
    out += '>';
}

}  // namespace

std::string log_text(const corvana_binary::Node& node) {
    std::string out;
    append_log_text(node, out, 0);
    return out;
}

}  // namespace node_io

std::expected<std::vector<std::uint8_t>, corvana_binary::BinaryError> Client::encode_node_for_send(
    corvana_binary::Node node) {
    if (log::enabled(log::Level::Debug, "Client/Send"))
        log::debug("Client/Send", "{}", node_io::log_text(node));
    if (outgoing_waiters_.count() != 0)
        outgoing_waiters_.notify(std::make_shared<const corvana_binary::Node>(node));
    const std::size_t reserve = std::min(node.encoded_size(), corvana_binary::binary::max_reserve);
    auto encoded = corvana_binary::binary::marshal_with_capacity(node, reserve);
    if (!encoded) {
        log::error("corvana::client::messaging", "Failed to marshal node: {}",
                   encoded.error().debug_string());
    }
    return encoded;
}

corvana_runtime::Task<std::expected<void, SendError>> Client::send_node(corvana_binary::Node node) {
    auto encoded = encode_node_for_send(std::move(node));
    if (!encoded) {
        co_return std::unexpected(SendError{SendError::Socket{
            corvana_core::SocketError{corvana_core::SocketError::Marshal{std::move(encoded.error())}}}});
    }
    auto sent = co_await send_frame(std::move(*encoded));
    co_return sent;
}

std::expected<std::shared_ptr<corvana_core::NoiseSocket>, SendError> Client::current_noise_socket() {
    std::lock_guard lock(noise_socket_mutex_);
    if (!noise_socket_) return std::unexpected(SendError{SendError::NotConnected{}});
    return noise_socket_;
}

corvana_runtime::Task<std::expected<void, SendError>> Client::send_frame(std::vector<std::uint8_t> frame) {
    if (auto checked = node_io::check_frame(frame); !checked) co_return std::unexpected(checked.error());
    auto socket = current_noise_socket();
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    auto queued = co_await (*socket)->enqueue_frame(corvana_binary::SharedBytes(std::move(frame)));
    if (!queued) co_return std::unexpected(node_io::from_socket(std::move(queued.error())));
    auto written = co_await corvana_core::NoiseSocket::await_frame_result(std::move(*queued));
    if (!written) co_return std::unexpected(node_io::from_socket(std::move(written.error())));
    co_return std::expected<void, SendError>{};
}

corvana_runtime::Task<std::expected<std::vector<std::expected<void, SendError>>, SendError>>
Client::send_frames(std::vector<std::vector<std::uint8_t>> frames) {
    using Outcome = std::expected<void, SendError>;
    std::vector<Outcome> outcomes(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (auto checked = node_io::check_frame(frames[i]); !checked)
            outcomes[i] = std::unexpected(checked.error());
    }
    auto socket = current_noise_socket();
    if (!socket) co_return std::unexpected(std::move(socket.error()));

    // Every frame is queued before any answer is awaited: the sender task then finds the whole
    // burst waiting and writes it as one transport message.
    std::vector<std::optional<corvana_core::NoiseSocket::Reply>> replies(frames.size());
    bool queued_any = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!outcomes[i]) continue;
        auto queued = co_await (*socket)->enqueue_frame(corvana_binary::SharedBytes(std::move(frames[i])));
        if (!queued) {
            if (!queued_any) co_return std::unexpected(node_io::from_socket(std::move(queued.error())));
            outcomes[i] = std::unexpected(node_io::from_socket(std::move(queued.error())));
            continue;
        }
        queued_any = true;
        replies[i].emplace(std::move(*queued));
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!replies[i]) continue;
        auto written = co_await corvana_core::NoiseSocket::await_frame_result(std::move(*replies[i]));
        if (!written) outcomes[i] = std::unexpected(node_io::from_socket(std::move(written.error())));
    }
    co_return outcomes;
}

}  // namespace corvana
