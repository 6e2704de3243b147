#include <chrono>
#include <limits>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana/client/node_io.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "handler_access.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Node;
using corvana_core::ClientEvent;
using corvana_core::ConnectFailureReason;
using corvana_runtime::Task;
using Access = StanzaHandlerAccess;

namespace {

constexpr std::string_view login_target = "corvana::client::node_io";
// The largest expiry in seconds whose milliseconds still fit in 64 bits.
constexpr std::uint64_t max_ban_expire_seconds = std::numeric_limits<std::uint64_t>::max() / 1000;
constexpr std::uint32_t no_reason_kind = 14;

std::uint64_t monotonic_mark() {
    const auto now = corvana_runtime::time::provider().now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const auto value = static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos);
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// The wall-clock end of a ban of `expire` seconds, held at the largest time the event can carry.
corvana_core::event::UtcMillis ban_end(std::uint64_t expire) {
    constexpr auto max_ms = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now_ms = corvana_runtime::time::unix_millis_now();
    const std::uint64_t lead_ms = expire * 1000;
    std::int64_t end_ms = max_ms;
    if (lead_ms <= static_cast<std::uint64_t>(max_ms) &&
        now_ms <= max_ms - static_cast<std::int64_t>(lead_ms))
        end_ms = now_ms + static_cast<std::int64_t>(lead_ms);
    return corvana_core::event::UtcMillis(std::chrono::milliseconds(end_ms));
}

}  // namespace

namespace stanza {

FailureInfo parse_failure_reason(const Node& failure) {
    FailureInfo info;
    corvana_binary::AttrParser attrs(failure);
    const auto reason = attrs.optional_u64("reason");
    info.reason = ConnectFailureReason::from_attr(reason);
    if (info.reason) info.raw_reason = static_cast<std::uint32_t>(*reason);
    if (const auto code = attrs.optional_u64("code"); code && *code <= 2147483647)
        info.code = static_cast<std::uint32_t>(*code);
    info.expire = attrs.optional_u64("expire");
    info.location = failure.attr_text("location");
    info.message = failure.attr_text("message");
    info.url = failure.attr_text("url");
    info.logout_message_header = failure.attr_text("logout_message_header");
    info.logout_message_subtext = failure.attr_text("logout_message_subtext");
    info.logout_message_locale = failure.attr_text("logout_message_locale");
    return info;
}

std::optional<corvana_core::event::LogoutMessage> failure_details(const FailureInfo& info) {
    if (!info.logout_message_header && !info.logout_message_subtext) return std::nullopt;
    return corvana_core::event::LogoutMessage{
        info.logout_message_header, info.logout_message_subtext, info.logout_message_locale};
}

}  // namespace stanza

namespace handlers {

Task<void> handle_success(std::shared_ptr<Client> client, SharedNode node) {
    Client& c = *client;
    if (c.expects_disconnect()) {
        log::debug(login_target, "Ignoring <success> stanza: expected disconnect pending");
        co_return;
    }
    if (Access::logged_in(c).exchange(true, std::memory_order_acq_rel)) {
        log::debug(login_target, "Ignoring duplicate <success> stanza (already logged in)");
        co_return;
    }
    // The one step of the generation a login takes; the keepalive of this connection follows it.
    const std::uint64_t generation =
        Access::connection_generation(c).fetch_add(1, std::memory_order_acq_rel) + 1;
    c.ab_props().begin_login(generation);
    log::info(login_target, "Successfully authenticated with RuvevIdu servers! (gen={})",
              generation);
    Access::login_generation(c).store(generation, std::memory_order_release);
    Access::notify_lifecycle(c);

    Access::connected_since(c).store(monotonic_mark(), std::memory_order_release);
    Access::rate_limited(c).store(false, std::memory_order_release);
    c.unified_session().update_server_time_offset(*node);

    std::optional<corvana_binary::Jid> lid;
    if (const auto* value = node->attrs.find("lid")) {
        if (auto parsed = value->to_jid()) {
            lid = std::move(*parsed);
        } else {
            log::warn(login_target, "Failed to parse LID from success stanza: {}",
                      value->to_string());
        }
    } else {
        log::warn(login_target, "LID not found in <success> stanza. Group messaging may fail.");
    }
    Access::set_login_lid(c, lid);
    c.start_post_login(generation, std::move(lid));
}

Task<void> handle_failure(std::shared_ptr<Client> client, SharedNode node) {
    Client& c = *client;
    Access::expected_disconnect(c).store(true, std::memory_order_release);

    const stanza::FailureInfo info = stanza::parse_failure_reason(*node);
    const std::uint32_t kind =
        info.reason ? static_cast<std::uint32_t>(info.reason->kind()) : no_reason_kind;
    c.set_last_disconnect_cause(DisconnectCause{kind, info.reason ? info.raw_reason : 0});

    using Kind = ConnectFailureReason::Kind;
    const bool transient = info.reason && (info.reason->kind() == Kind::InternalServerError ||
                                           info.reason->kind() == Kind::ServiceUnavailable);
    if (transient) {
        // The end of the connection then counts as unexpected: back off and reconnect.
        Access::expected_disconnect(c).store(false, std::memory_order_release);
    } else {
        c.set_auto_reconnect(false);
    }
    c.signal_connection_shutdown();

    const Kind reason_kind = info.reason ? info.reason->kind() : Kind::Unknown;
    if (reason_kind == Kind::LoggedOut || reason_kind == Kind::AccountLocked ||
        reason_kind == Kind::UnknownLogout) {
        log::warn(login_target, "Got {} connect failure, logging out: {}",
                  info.reason->debug_string(), node_io::log_text(*node));
        auto record = std::make_shared<corvana_core::event::LoggedOutInfo>();
        record->reason = info.reason;
        record->on_connect = true;
        record->stanza = node;
        record->message = stanza::failure_details(info);
        c.event_bus()->dispatch(ClientEvent{corvana_core::event::LoggedOut{std::move(record)}});
        co_return;
    }
    if (reason_kind == Kind::ClientOutdated) {
        log::error(login_target, "Client is outdated and was rejected by server.");
        c.event_bus()->dispatch(ClientEvent{corvana_core::event::ClientOutdated{}});
        co_return;
    }
    if (reason_kind == Kind::TempBanned && info.code && info.expire &&
        *info.expire <= max_ban_expire_seconds) {
        log::warn(login_target, "Temporary ban connect failure: {}", node_io::log_text(*node));
        corvana_core::event::TemporaryBan ban;
        ban.code = static_cast<std::int32_t>(*info.code);
        ban.ends_at = ban_end(*info.expire);
        c.event_bus()->dispatch(ClientEvent{std::move(ban)});
        co_return;
    }
    log::warn(login_target, "Unknown connect failure: {}", node_io::log_text(*node));
    corvana_core::event::ConnectFailure failure;
    failure.reason = info.reason.value_or(ConnectFailureReason::unknown(0));
    failure.message = info.message;
    failure.node = node;
    c.event_bus()->dispatch(ClientEvent{std::move(failure)});
}

Task<void> handle_ack(std::shared_ptr<Client> client, SharedNode node) {
    // Whether a waiter was found does not matter here.
    (void)client->handle_ack(node);
    co_return;
}

}  // namespace handlers
}  // namespace corvana
