#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana/client/stanza_kind.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/stanza/vocabulary.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Node;
using corvana_core::ClientEvent;
using corvana_core::InfoBulletinType;
using corvana_runtime::Task;

namespace {

constexpr std::string_view ib_target = "corvana::handlers::ib";
constexpr std::string_view offline_sync_target = "Client/OfflineSync";
constexpr std::string_view client_ib_target = "Client/Ib";

// Decimal digits only, at least one, that fit in 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A signed decimal with an optional sign that fits in 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto magnitude = parse_digits(text);
    if (!magnitude) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && *magnitude > max) return std::nullopt;
    if (negative && *magnitude > max + 1) return std::nullopt;
    if (negative) return static_cast<std::int64_t>(0 - *magnitude);
    return static_cast<std::int64_t>(*magnitude);
}

std::uint32_t count_attr(const Node& child, std::string_view key) {
    return static_cast<std::uint32_t>(stanza::parse_offline_count(child.attr_text(key)));
}

std::optional<std::vector<std::uint8_t>> byte_content(const Node& node) {
    if (!node.content) return std::nullopt;
    if (const auto* bytes = node.content->bytes())
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    if (const auto* text = node.content->text()) {
        const std::string_view view = text->view();
        return std::vector<std::uint8_t>(view.begin(), view.end());
    }
    return std::nullopt;
}

Task<void> arm_offline_resume(std::shared_ptr<Client> client, std::uint64_t generation,
                              std::uint64_t total) {
    co_await client->offline_resume_start(generation, total);
}

void handle_dirty(Client& client, const Node& child) {
    auto type = child.attr_text("type");
    if (!type) {
        log::warn(ib_target, "Dirty notification missing 'type' attribute");
        return;
    }
    auto notice = stanza::parse_dirty_notice(*type, child.attr_text("timestamp"));
    if (!notice) {
        log::warn(ib_target, "Invalid dirty notification: {}", notice.error());
        return;
    }
    const auto kind = static_cast<std::uint8_t>(corvana_core::EventKind::DirtyNotification);
    if (client.event_bus()->subscribed_kinds().has(kind)) {
        corvana_core::event::DirtyNotification event;
        event.type = notice->type;
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (notice->timestamp)
            event.timestamp = static_cast<std::int64_t>(std::min(*notice->timestamp, max));
        client.event_bus()->dispatch(ClientEvent{std::move(event)});
    }
    log::debug(ib_target, "Received dirty state notification for type: '{}'. Sending clean IQ.",
               *type);
    client.start_dirty_bit_task(client.connection_generation(), std::move(notice->type),
                                notice->timestamp);
}

void handle_edge_routing(Client& client, const Node& child) {
    const Node* info = child.child_by_tag("routing_info");
    if (!info) return;
    auto bytes = byte_content(*info);
    if (!bytes || bytes->empty()) return;
    log::debug(ib_target, "Received edge routing info ({} bytes), storing for reconnection",
               bytes->size());
    client.start_store_edge_routing(std::move(*bytes));
}

void handle_offline_preview(const std::shared_ptr<Client>& client, const Node& child) {
    const std::uint32_t total = count_attr(child, "count");
    const std::uint32_t messages = count_attr(child, "message");
    const std::uint32_t statuses = count_attr(child, "status");
    const std::uint32_t notifications = count_attr(child, "notification");
    const std::uint32_t receipts = count_attr(child, "receipt");
    const std::uint32_t calls = count_attr(child, "call");
    const std::uint32_t app_data = count_attr(child, "appdata");
    log::debug(
        offline_sync_target,
        "Offline preview: {} total ({} messages, {} statuses, {} notifications, {} receipts, "
        "{} calls, {} app data changes)",
        total, messages, statuses, notifications, receipts, calls, app_data);
    corvana_core::event::OfflineSyncPreview event;
    event.total = static_cast<std::int32_t>(total);
    event.app_data_changes = static_cast<std::int32_t>(app_data);
    event.messages = static_cast<std::int32_t>(messages);
    event.notifications = static_cast<std::int32_t>(notifications);
    event.receipts = static_cast<std::int32_t>(receipts);
    client->event_bus()->dispatch(ClientEvent{event});
    const auto signed_total = static_cast<std::int32_t>(total);
    if (signed_total > 0)
        client->runtime().spawn_detached(arm_offline_resume(
            client, client->connection_generation(), static_cast<std::uint64_t>(signed_total)));
}

Task<void> handle_offline(std::shared_ptr<Client> client, const Node& child) {
    const auto count = static_cast<std::int32_t>(count_attr(child, "count"));
    log::debug(offline_sync_target, "Offline sync completed, received {} items", count);
    co_await client->complete_offline_sync(client->connection_generation(), count);
    client->start_flush_pending_device_syncs(client->connection_shutdown_signal());
}

std::string build_text(const std::array<std::uint32_t, 3>& build) {
    return fmt::format("({}, {}, {})", build[0], build[1], build[2]);
}

Task<void> handle_client_expiration(std::shared_ptr<Client> client, const Node& child) {
    std::optional<std::int64_t> t;
    if (auto text = child.attr_text("t")) {
        t = parse_signed(*text);
        if (!t || *t < 0) {
            log::warn(client_ib_target, "client_expiration carried an unusable t={}; ignoring",
                      *text);
            co_return;
        }
    }
    auto& persistence = *client->persistence();
    const auto device = persistence.device();
    const std::array<std::uint32_t, 3> build = {
        device->app_version_primary, device->app_version_secondary, device->app_version_tertiary};
    const auto& stored = device->server_client_expiration;
    const std::int64_t now = corvana_runtime::time::unix_millis_now() / 1000;
    using Change = corvana_core::DeviceChange;

    if (!t) {
        if (!stored) co_return;
        const bool same_build = stored->version == build;
        if (same_build)
            log::info(client_ib_target, "server withdrew the client expiration deadline");
        co_await persistence.update_device(Change{Change::SetServerClientExpiration{std::nullopt}});
        if (same_build)
            client->event_bus()->dispatch(
                ClientEvent{corvana_core::event::ClientExpiration{std::nullopt, build}});
        co_return;
    }

    std::optional<std::int64_t> held;
    if (stored && stored->version == build) held = stored->expires_at;
    if (held && *t >= *held) {
        log::debug(client_ib_target,
                   "client_expiration t={} is not sooner than the deadline held; ignoring", *t);
        co_return;
    }
    const std::int64_t deadline = std::max(*t, now + handlers::min_expiration_lead_seconds);
    log::info(client_ib_target, "server set the client expiration deadline to {} for build {}",
              deadline, build_text(build));
    co_await persistence.update_device(Change{
        Change::SetServerClientExpiration{corvana_core::ServerClientExpiration{deadline, build}}});
    client->event_bus()->dispatch(
        ClientEvent{corvana_core::event::ClientExpiration{deadline, build}});
}

}  // namespace

namespace stanza {

std::expected<DirtyNotice, std::string> parse_dirty_notice(std::string type,
                                                           std::optional<std::string> timestamp) {
    DirtyNotice notice{std::move(type), std::nullopt};
    if (!timestamp) return notice;
    std::string_view digits = *timestamp;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    notice.timestamp = parse_digits(digits);
    if (!notice.timestamp)
        return std::unexpected(fmt::format("invalid timestamp '{}'", *timestamp));
    return notice;
}

}  // namespace stanza

namespace handlers {

Task<void> handle_ib(std::shared_ptr<Client> client, SharedNode node) {
    const auto* children = node->children();
    if (!children) co_return;
    for (const Node& child : *children) {
        const auto kind = corvana_core::ib::child_kind(child.tag.view());
        if (!kind || *kind == InfoBulletinType::Tos || *kind == InfoBulletinType::RecoveryNonce ||
            *kind == InfoBulletinType::Unknown) {
            log::warn(ib_target, "Unhandled ib child: <{}>", child.tag.view());
            continue;
        }
        switch (*kind) {
            case InfoBulletinType::PriorityOfflineComplete:
                break;
            case InfoBulletinType::ThreadMetadata:
                log::debug(ib_target, "Received thread metadata, ignoring for now.");
                break;
            case InfoBulletinType::Dirty:
                handle_dirty(*client, child);
                break;
            case InfoBulletinType::EdgeRouting:
                handle_edge_routing(*client, child);
                break;
            case InfoBulletinType::OfflinePreview:
                handle_offline_preview(client, child);
                break;
            case InfoBulletinType::Offline:
                co_await handle_offline(client, child);
                break;
            case InfoBulletinType::ClientExpiration:
                co_await handle_client_expiration(client, child);
                break;
            default:
                break;
        }
    }
}

}  // namespace handlers
}  // namespace corvana
