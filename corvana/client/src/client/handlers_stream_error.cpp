#include <array>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana/client/node_io.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_transport/transport.hpp"
#include "handler_access.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Node;
using corvana_core::ClientEvent;
using corvana_runtime::Task;
using Access = StanzaHandlerAccess;

namespace {

constexpr std::string_view stream_error_target = "corvana::client::node_io";

enum class StreamErrorCase : std::uint8_t {
    Conflict,
    Code515,
    Code516,
    Code401,
    Code409,
    Code429,
    Code503,
    NotWellFormed,
    AckOwed,
    Other,
};

const Node* conflict_with_type(const Node& node) {
    const auto* children = node.children();
    if (!children) return nullptr;
    for (const Node& child : *children) {
        if (child.tag != "conflict") continue;
        const auto type = child.attr_text("type");
        if (type && !type->empty()) return &child;
    }
    return nullptr;
}

StreamErrorCase classify(const Node& node, const std::string& code) {
    if (conflict_with_type(node)) return StreamErrorCase::Conflict;
    if (code.size() == 3) {
        if (code == "515") return StreamErrorCase::Code515;
        if (code == "516") return StreamErrorCase::Code516;
        if (code == "401") return StreamErrorCase::Code401;
        if (code == "409") return StreamErrorCase::Code409;
        if (code == "429") return StreamErrorCase::Code429;
        if (code == "503") return StreamErrorCase::Code503;
    }
    if (node.child_by_tag("xml-not-well-formed")) return StreamErrorCase::NotWellFormed;
    if (node.child_by_tag("ack")) return StreamErrorCase::AckOwed;
    return StreamErrorCase::Other;
}

Task<void> disconnect_transport(std::shared_ptr<corvana_transport::Transport> transport) {
    co_await transport->disconnect();
}

// Ends the connection from here, so the message loop stops without waiting for the server.
Task<void> close_connection(Client& client) {
    Access::logged_in(client).store(false, std::memory_order_release);
    if (auto transport = co_await Access::current_transport(client))
        client.runtime().spawn_detached(disconnect_transport(std::move(transport)));
    log::info(stream_error_target, "Notifying connection shutdown from stream error handler");
    client.signal_connection_shutdown();
}

void logout_event(Client& client, const SharedNode& node) {
    auto record = std::make_shared<corvana_core::event::LoggedOutInfo>();
    record->reason =
        corvana_core::ConnectFailureReason(corvana_core::ConnectFailureReason::Kind::LoggedOut);
    record->on_connect = false;
    record->stanza = node;
    client.event_bus()->dispatch(ClientEvent{corvana_core::event::LoggedOut{std::move(record)}});
}

void stream_error_event(Client& client, const std::string& code, const SharedNode& node) {
    client.event_bus()->dispatch(ClientEvent{corvana_core::event::StreamError{code, node}});
}

// The account is gone or taken over: remember why and do not reconnect.
void stop_for_good(Client& client, DisconnectCause cause) {
    client.set_last_disconnect_cause(cause);
    Access::expected_disconnect(client).store(true, std::memory_order_release);
    client.set_auto_reconnect(false);
}

}  // namespace

namespace handlers {

Task<void> handle_stream_error(std::shared_ptr<Client> client, SharedNode node) {
    Client& c = *client;
    const std::string code = node->attr_text("code").value_or(std::string());
    const std::uint32_t code_kind = stanza::stream_error_code_kind;

    switch (classify(*node, code)) {
        case StreamErrorCase::Conflict: {
            const std::string type =
                conflict_with_type(*node)->attr_text("type").value_or(std::string());
            log::info(
                stream_error_target,
                "Got stream error indicating client was removed or replaced (conflict={}). Logging "
                "out.",
                type);
            stop_for_good(c, DisconnectCause{stanza::stream_conflict_kind, 0});
            if (type == "replaced") {
                c.event_bus()->dispatch(ClientEvent{corvana_core::event::StreamReplaced{}});
            } else {
                logout_event(c, node);
            }
            co_await close_connection(c);
            break;
        }
        case StreamErrorCase::Code515:
            log::info(
                stream_error_target,
                "Got 515 stream error, server is closing stream (expected after pairing). Will "
                "auto-reconnect.");
            Access::expected_disconnect(c).store(true, std::memory_order_release);
            co_await close_connection(c);
            break;
        case StreamErrorCase::Code516:
            log::info(stream_error_target, "Got 516 stream error (device removed). Logging out.");
            stop_for_good(c, DisconnectCause{code_kind, 516});
            logout_event(c, node);
            co_await close_connection(c);
            break;
        case StreamErrorCase::Code401:
            log::info(stream_error_target, "Got 401 stream error (unauthorized). Logging out.");
            stop_for_good(c, DisconnectCause{code_kind, 401});
            logout_event(c, node);
            co_await close_connection(c);
            break;
        case StreamErrorCase::Code409:
            log::info(stream_error_target,
                      "Got 409 stream error (conflict). Another session replaced this one.");
            stop_for_good(c, DisconnectCause{code_kind, 409});
            c.event_bus()->dispatch(ClientEvent{corvana_core::event::StreamReplaced{}});
            co_await close_connection(c);
            break;
        case StreamErrorCase::Code429:
            log::warn(
                stream_error_target,
                "Got 429 stream error (rate limited). Will auto-reconnect with extended backoff.");
            Access::logged_in(c).store(false, std::memory_order_release);
            Access::reconnect_failures(c).fetch_add(5, std::memory_order_acq_rel);
            Access::rate_limited(c).store(true, std::memory_order_release);
            stream_error_event(c, code, node);
            break;
        case StreamErrorCase::Code503:
            log::info(stream_error_target, "Got 503 service unavailable, will auto-reconnect.");
            Access::logged_in(c).store(false, std::memory_order_release);
            break;
        case StreamErrorCase::NotWellFormed:
            log::warn(stream_error_target,
                      "Stream error <xml-not-well-formed>: closing socket to recycle the stream");
            Access::logged_in(c).store(false, std::memory_order_release);
            stream_error_event(c, code, node);
            co_await close_connection(c);
            break;
        case StreamErrorCase::AckOwed: {
            const Node* ack = node->child_by_tag("ack");
            log::warn(stream_error_target,
                      "Stream error carrying <ack> (class={}, id={}): the server is still owed a "
                      "transport ack for that stanza and recycles the stream until it arrives; "
                      "reconnect follows on stream end",
                      ack->attr_text("class").value_or(std::string()),
                      ack->attr_text("id").value_or(std::string()));
            stream_error_event(c, code, node);
            break;
        }
        case StreamErrorCase::Other:
            log::warn(stream_error_target, "Unknown stream error: {}", node_io::log_text(*node));
            stream_error_event(c, code, node);
            break;
    }
}

}  // namespace handlers
}  // namespace corvana
