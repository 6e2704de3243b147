#include <limits>

#include <fmt/format.h>

#include "corvana/client/lifecycle.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana {

using corvana_runtime::Overloaded;
using corvana_transport::TransportClose;
using S = std::string;

std::string_view to_string(ConnectPhase phase) {
    switch (phase) {
        case ConnectPhase::VersionFetch: return "version fetch";
        case ConnectPhase::TransportConnect: return "transport connect";
        case ConnectPhase::SocketWait: return "socket wait";
        case ConnectPhase::ConnectionWait: return "connection wait";
    }
    return "unknown phase";
}

namespace {

std::string_view phase_name(ConnectPhase phase) {
    switch (phase) {
        case ConnectPhase::VersionFetch: return "VersionFetch";
        case ConnectPhase::TransportConnect: return "TransportConnect";
        case ConnectPhase::SocketWait: return "SocketWait";
        case ConnectPhase::ConnectionWait: return "ConnectionWait";
    }
    return "Unknown";
}

}  // namespace

std::string ClientStateError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Handshake& e) { return e.error.to_string(); },
            [](const AlreadyConnected&) { return S("client is already connected"); },
            [](const NotActivated&) { return S("client construction did not activate"); },
            [](const ShutDown&) { return S("client has been shut down"); },
            [](const Paused&) { return S("client is paused"); },
            [](const TimedOut& e) {
                return fmt::format("{} timed out after {}", corvana::to_string(e.phase),
                                   corvana_runtime::debug_duration(e.after));
            },
            [](const AppVersion&) { return S("failed to resolve app version"); },
            [](const TransportOpen&) { return S("failed to open transport"); },
        },
        kind);
}

std::string ClientStateError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Handshake& e) { return fmt::format("Handshake({})", e.error.debug_string()); },
            [](const AlreadyConnected&) { return S("AlreadyConnected"); },
            [](const NotActivated&) { return S("NotActivated"); },
            [](const ShutDown&) { return S("ShutDown"); },
            [](const Paused&) { return S("Paused"); },
            [](const TimedOut& e) {
                return fmt::format("TimedOut {{ phase: {}, duration: {} }}", phase_name(e.phase),
                                   corvana_runtime::debug_duration(e.after));
            },
            [](const AppVersion& e) {
                return fmt::format("AppVersion({})",
                                   corvana_runtime::ErrorRef(e.cause).debug_string());
            },
            [](const TransportOpen& e) {
                return fmt::format("TransportOpen({})", e.cause.debug_string());
            },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> ClientStateError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const Handshake& e) -> R { return e.error.source(); },
                          [](const AppVersion& e) -> R { return e.cause; },
                          [](const TransportOpen& e) -> R { return e.cause; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

bool ClientStateError::is_transient() const {
    const auto* handshake = std::get_if<Handshake>(&kind);
    if (!handshake) return false;
    using H = HandshakeRunError;
    return std::holds_alternative<H::Transport>(handshake->error.kind) ||
           std::holds_alternative<H::Timeout>(handshake->error.kind) ||
           std::holds_alternative<H::EventStreamClosed>(handshake->error.kind) ||
           std::holds_alternative<H::Disconnected>(handshake->error.kind);
}

std::string RunOutcome::debug_string() const {
    return std::visit(
        Overloaded{
            [](const ShutDown&) { return S("ShutDown"); },
            [](const Stopped&) { return S("Stopped"); },
            [](const AlreadyRunning&) { return S("AlreadyRunning"); },
            [](const GaveUp& e) {
                auto failure = e.connect_failure
                                   ? fmt::format("Some({})", e.connect_failure->debug_string())
                                   : S("None");
                auto close = e.close_reason
                                 ? fmt::format("Some({})", e.close_reason->debug_string())
                                 : S("None");
                auto cause = e.disconnect_cause
                                 ? fmt::format("Some(({}, {}))", e.disconnect_cause->kind,
                                               e.disconnect_cause->code)
                                 : S("None");
                return fmt::format(
                    "GaveUp {{ last_error: {}, last_close: {}, last_disconnect_cause: {} }}",
                    failure, close, cause);
            },
        },
        kind);
}

std::string MessageLoopError::to_string() const {
    return std::visit(
        Overloaded{
            [](const CannotStart& e) { return fmt::format("cannot start message loop: {}", e.text); },
            [](const TransportDisconnected& e) {
                return fmt::format("transport disconnected: {}", e.reason.to_string());
            },
            [](const EventChannelClosed&) { return S("transport event channel closed"); },
        },
        kind);
}

std::string MessageLoopError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const CannotStart& e) {
                return fmt::format("CannotStart({})", corvana_runtime::debug_quoted(e.text));
            },
            [](const TransportDisconnected& e) {
                return fmt::format("TransportDisconnected({})", e.reason.debug_string());
            },
            [](const EventChannelClosed&) { return S("EventChannelClosed"); },
        },
        kind);
}

namespace lifecycle {

bool is_orderly_close(const TransportClose& close) {
    if (std::holds_alternative<TransportClose::StreamEnded>(close.kind)) return true;
    const auto* server = std::get_if<TransportClose::ServerClose>(&close.kind);
    return server && server->code && (*server->code == 1000 || *server->code == 1001);
}

std::optional<TransportClose> reported_close(const LoopEnding& ending, bool counts_as_expected) {
    if (counts_as_expected) return std::nullopt;
    return std::visit(
        Overloaded{
            [](const LoopEnding::Expected&) -> std::optional<TransportClose> {
                return std::nullopt;
            },
            [](const LoopEnding::Recycled& e) -> std::optional<TransportClose> {
                return e.reason;
            },
            [](const LoopEnding::Failed& e) -> std::optional<TransportClose> {
                if (const auto* lost =
                        std::get_if<MessageLoopError::TransportDisconnected>(&e.error.kind)) {
                    return lost->reason;
                }
                return TransportClose{TransportClose::Unknown{}};
            },
        },
        ending.kind);
}

namespace {

// Whether an attribute value names the user "status": the address of that user, or the bare text.
bool names_status_user(const corvana_binary::NodeValue& value) {
    if (const auto* jid = value.jid()) return jid->user.view() == "status";
    const auto* text = value.text();
    if (!text) return false;
    if (text->view() == "status") return true;
    auto parsed = corvana_binary::Jid::parse(text->view());
    return parsed && parsed->user.view() == "status";
}

}  // namespace

bool keeps_order(const corvana_binary::Node& node, bool raw_nodes,
                 corvana_core::KindMask subscribed) {
    const std::string_view tag = node.tag.view();
    if (tag == "message" || tag == "ib" || tag == "success" || tag == "failure" ||
        tag == "stream:error") {
        return true;
    }
    if (tag == "status") {
        const auto* from = node.attrs.find("from");
        return from && names_status_user(*from);
    }
    if (tag == "receipt") {
        return !raw_nodes &&
               !subscribed.has(static_cast<std::uint8_t>(corvana_core::EventKind::Receipt));
    }
    if (tag == "ack") {
        return !raw_nodes &&
               !subscribed.has(static_cast<std::uint8_t>(corvana_core::EventKind::MessageNack));
    }
    return false;
}

bool login_forgives_failures(std::uint64_t login_mark, std::uint64_t now, bool rate_limited) {
    if (rate_limited || login_mark == 0) return false;
    const std::uint64_t login = login_mark - 1;
    // A clock reading before the login counts as no time passed.
    const std::uint64_t passed = now > login ? now - login : 0;
    return passed >= forgiving_login_nanos;
}

std::uint32_t next_failure_count(std::uint32_t failures) {
    if (failures == std::numeric_limits<std::uint32_t>::max()) return max_backoff_failures;
    return std::min(max_backoff_failures, failures + 1);
}

}  // namespace lifecycle

}  // namespace corvana
