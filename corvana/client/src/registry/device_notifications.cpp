// "devices" notifications: a contact linked, unlinked or changed a device. The cached device
// list of the contact is patched in place of a fresh device-list query.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "corvana/client.hpp"
#include "corvana_core/text.hpp"
#include "registry_log.hpp"
#include "corvana_core/devices/adv.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/notification/notifications.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::DeviceEntry;
using corvana_core::DeviceNotificationType;
using corvana_runtime::Task;

namespace {

using registry_log::fp;
using registry_log::registry_target;

constexpr std::string_view device_notice_target = "corvana::handlers::notification::device";
constexpr std::string_view device_notice_sync_target = "corvana::message::receive";

std::string_view device_notice_kind_name(DeviceNotificationType kind) {
    switch (kind) {
        case DeviceNotificationType::Add: return "Add";
        case DeviceNotificationType::Remove: return "Remove";
        case DeviceNotificationType::Update: return "Update";
    }
    return "Update";
}

// Some("...") or None, as the debug records write an optional text.
std::string device_notice_optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

// The 24-bit contact hash, when the text is base64 of exactly 3 bytes.
std::optional<std::uint32_t> device_notice_contact_hash(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto bytes = corvana_core::text::decode_base64(corvana_core::text::bytes_of(*text), true);
    if (!bytes || bytes->size() != 3) return std::nullopt;
    return (std::uint32_t{(*bytes)[0]} << 16) | (std::uint32_t{(*bytes)[1]} << 8) | (*bytes)[2];
}

void device_notice_set_devices(corvana_core::SharedDeviceListRecord& record,
                               std::vector<corvana_json::DeviceInfo> devices) {
    devices.shrink_to_fit();
    record.devices =
        std::make_shared<const std::vector<corvana_json::DeviceInfo>>(std::move(devices));
}

std::vector<corvana_json::DeviceInfo> device_notice_devices(
    const corvana_core::SharedDeviceListRecord& record) {
    if (!record.devices) return {};
    return *record.devices;
}

corvana_core::event::DeviceListUpdate device_notice_event(
    const corvana_core::DeviceNotification& notice) {
    corvana_core::event::DeviceListUpdate event;
    event.jid = notice.from;
    event.lid = notice.lid;
    event.kind = notice.operation.kind;
    event.devices.reserve(notice.operation.devices.size());
    for (const auto& entry : notice.operation.devices)
        event.devices.push_back({entry.jid.device, entry.key_index});
    if (const auto& list = notice.operation.key_index_list)
        event.key_index_list =
            corvana_core::event::DeviceListUpdate::KeyIndexList{list->signed_list, list->ts};
    event.contact_hash = notice.operation.hash;
    return event;
}

// Writes a patched record back; a failure is only logged, under the patch's name.
Task<void> device_notice_write(Client& client, corvana_core::SharedDeviceListRecord record,
                               std::string_view patch) {
    auto writing = client.update_device_list(std::move(record));
    auto written = co_await std::move(writing);
    if (!written)
        log::warn(registry_target, "{}: failed to persist: {}", patch, written.error().to_string());
}

// Holds the client for as long as the sync runs.
Task<void> device_notice_sync_now(std::shared_ptr<Client> client, Jid user) {
    const std::string shown = user.fmt_redacted().to_string();
    std::vector<Jid> users{std::move(user)};
    auto syncing = client->get_user_devices(std::move(users));
    auto synced = co_await std::move(syncing);
    if (!synced)
        log::warn(device_notice_sync_target, "Device sync for {} failed: {}", shown,
                  synced.error().to_string());
}

}  // namespace

Task<void> Client::apply_device_notification(std::shared_ptr<Client> client,
                                             std::shared_ptr<const corvana_binary::Node> node) {
    const corvana_binary::NodeRef view = node->as_ref();
    auto parsed = corvana_core::notification::parse_devices(view);
    if (!parsed) {
        log::warn(device_notice_target, "Failed to parse device notification: {}",
                  parsed.error().to_string());
        co_return;
    }
    const corvana_core::DeviceNotification notice = std::move(*parsed);
    const std::string user(notice.from.user.view());

    if (notice.lid && notice.lid->server == JidServer::Lid &&
        notice.from.server != JidServer::Lid) {
        auto adding =
            client->add_lid_pn_mapping(std::string(notice.lid->user.view()), user,
                                       corvana_core::LearningSource::DeviceNotification);
        auto added = co_await std::move(adding);
        if (!added)
            log::warn(device_notice_target,
                      "Failed to add LID-PN mapping from device notification: {}",
                      added.error().to_string());
    }

    const auto& operation = notice.operation;
    if (log::enabled(log::Level::Debug, device_notice_target)) {
        std::vector<std::uint16_t> numbers;
        for (const auto& entry : operation.devices) numbers.push_back(entry.jid.device);
        log::debug(device_notice_target, "Device notification: user={}, type={}, devices=[{}]",
                   fp(user), device_notice_kind_name(operation.kind),
                   fmt::join(numbers, ", "));
    }

    switch (operation.kind) {
        case DeviceNotificationType::Add:
            for (const auto& entry : operation.devices) {
                auto patching = client->patch_device_add(user, entry, operation.key_index_list);
                co_await std::move(patching);
            }
            break;
        case DeviceNotificationType::Remove:
            for (const auto& entry : operation.devices) {
                auto patching = client->patch_device_remove(user, entry.jid.device);
                co_await std::move(patching);
            }
            break;
        case DeviceNotificationType::Update:
            if (!operation.devices.empty()) {
                for (const auto& entry : operation.devices) {
                    auto patching = client->patch_device_update(user, entry);
                    co_await std::move(patching);
                }
                break;
            }
            if (const auto hash = device_notice_contact_hash(operation.hash); !hash) {
                log::debug(device_notice_target, "Device update with unusable contact hash {}",
                           device_notice_optional_text(operation.hash));
            } else if (auto lid = client->lid_pn_cache().lid_for_contact_hash(*hash); !lid) {
                log::debug(device_notice_target, "Device update for an unknown contact hash {}",
                           device_notice_optional_text(operation.hash));
            } else {
                client->queue_device_sync(Jid(*lid, JidServer::Lid),
                                          !client->offline_sync_done());
            }
            break;
    }

    const auto kind = static_cast<std::uint8_t>(corvana_core::EventKind::DeviceListUpdate);
    if (client->event_bus()->subscribed_kinds().has(kind))
        client->event_bus()->dispatch(corvana_core::ClientEvent{device_notice_event(notice)});
}

Task<void> Client::patch_device_add(
    std::string user, DeviceEntry entry,
    std::optional<corvana_core::adv::KeyIndexListNode> key_index_list) {
    auto locking = device_topology_->lock();
    auto held = co_await std::move(locking);
    const std::uint16_t device = entry.jid.device;
    const bool hosted = entry.jid.is_hosted();
    auto reading = cached_device_record(user);
    auto cached = co_await std::move(reading);
    if (!cached) co_return;
    corvana_core::SharedDeviceListRecord record = std::move(*cached);

    std::optional<corvana_core::adv::KeyIndexList> list;
    if (key_index_list && key_index_list->signed_list) {
        list = corvana_core::adv::decode_key_index_list(*key_index_list->signed_list);
        if (!list)
            log::warn(registry_target,
                      "patch_device_add: failed to decode key-index-list for user {}", fp(user));
    }
    if (list) {
        const bool raw_id_mismatch = record.raw_id && *record.raw_id != list->raw_id;
        for (const auto& info : device_notice_devices(record)) {
            if (info.device_id == 0) continue;
            if (!raw_id_mismatch && corvana_core::adv::key_index_is_listed(list, info.key_index))
                continue;
            auto forgetting = clear_removed_device_sender_keys(user, info.device_id);
            auto forgotten = co_await std::move(forgetting);
            if (!forgotten) {
                log::warn(registry_target, "patch_device_add: sender-key cleanup failed for {}: {}",
                          fp(user), forgotten.error().to_string());
                co_return;
            }
        }
        std::vector<corvana_json::DeviceInfo> kept;
        if (raw_id_mismatch) {
            log::info(registry_target,
                      "raw_id mismatch for user {}: stored={}, received={}. Resetting companion "
                      "devices.",
                      fp(user), *record.raw_id, list->raw_id);
            auto clearing = clear_device_record(user, record);
            co_await std::move(clearing);
            for (const auto& info : device_notice_devices(record))
                if (info.device_id == 0) kept.push_back(info);
        } else {
            for (const auto& info : device_notice_devices(record))
                if (info.device_id == 0 ||
                    corvana_core::adv::key_index_is_listed(list, info.key_index))
                    kept.push_back(info);
        }
        device_notice_set_devices(record, std::move(kept));
        record.raw_id = list->raw_id;
        if (corvana_core::adv::key_index_is_listed(list, entry.key_index))
            record.upsert_device(device, entry.key_index, hosted);
    } else {
        record.upsert_device(device, entry.key_index, hosted);
    }

    auto devices = device_notice_devices(record);
    if (std::none_of(devices.begin(), devices.end(),
                     [](const corvana_json::DeviceInfo& info) { return info.device_id == 0; })) {
        devices.push_back({0, std::nullopt, false});
        device_notice_set_devices(record, std::move(devices));
    }
    auto writing = device_notice_write(*this, std::move(record), "patch_device_add");
    co_await std::move(writing);
}

Task<void> Client::patch_device_remove(std::string user, std::uint16_t device) {
    if (device == 0) co_return;
    auto locking = device_topology_->lock();
    auto held = co_await std::move(locking);
    auto reading = cached_device_record(user);
    auto cached = co_await std::move(reading);
    if (!cached) co_return;
    corvana_core::SharedDeviceListRecord record = std::move(*cached);
    auto devices = device_notice_devices(record);
    const auto removed = std::erase_if(
        devices, [device](const corvana_json::DeviceInfo& info) { return info.device_id == device; });
    if (removed == 0) co_return;
    device_notice_set_devices(record, std::move(devices));

    auto deleting = delete_sessions_for_devices(user, {device});
    co_await std::move(deleting);
    auto forgetting = clear_removed_device_sender_keys(user, device);
    auto forgotten = co_await std::move(forgetting);
    if (!forgotten) {
        log::warn(registry_target,
                  "patch_device_remove: sender-key cleanup failed for {}:{}: {} — aborting "
                  "registry update",
                  fp(user), device, forgotten.error().to_string());
        co_return;
    }
    auto writing = device_notice_write(*this, std::move(record), "patch_device_remove");
    co_await std::move(writing);
}

Task<void> Client::patch_device_update(std::string user, DeviceEntry entry) {
    auto locking = device_topology_->lock();
    auto held = co_await std::move(locking);
    auto reading = cached_device_record(user);
    auto cached = co_await std::move(reading);
    if (!cached) co_return;
    corvana_core::SharedDeviceListRecord record = std::move(*cached);
    auto devices = device_notice_devices(record);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const corvana_json::DeviceInfo& info) {
                                  return info.device_id == entry.jid.device;
                              });
    if (found == devices.end()) co_return;
    found->key_index = entry.key_index;
    device_notice_set_devices(record, std::move(devices));
    auto writing = device_notice_write(*this, std::move(record), "patch_device_update");
    co_await std::move(writing);
}

void Client::queue_device_sync(Jid user, bool offline) {
    if (offline) {
        log::debug(device_notice_sync_target, "Queueing {} for pending device sync (offline)",
                   user.fmt_redacted().to_string());
        add_pending_device_sync(std::move(user));
        return;
    }
    log::debug(device_notice_sync_target, "Triggering immediate device sync for {}",
               user.fmt_redacted().to_string());
    runtime_.spawn_detached(device_notice_sync_now(shared_from_this(), std::move(user)));
}

}  // namespace corvana
