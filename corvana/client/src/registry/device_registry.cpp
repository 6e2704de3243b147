#include "corvana/registry/device_registry.hpp"

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "registry_log.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/address.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;

namespace {

using registry_log::registry_target;
using registry_log::fp;

constexpr std::string_view device_registry_identity_target = "corvana::handlers::notification::device";

PortableCacheConfig<SharedDeviceList> device_list_config(
    std::optional<std::uint64_t> capacity, std::optional<std::chrono::nanoseconds> ttl) {
    PortableCacheConfig<SharedDeviceList> config;
    config.max_capacity = capacity;
    config.time_to_live = ttl;
    return config;
}

}  // namespace

JidServer device_server(JidServer requested, bool hosted) {
    switch (requested) {
        case JidServer::Pn:
        case JidServer::Hosted:
            return hosted ? JidServer::Hosted : JidServer::Pn;
        case JidServer::Lid:
        case JidServer::HostedLid:
            return hosted ? JidServer::HostedLid : JidServer::Lid;
        default:
            return requested;
    }
}

std::vector<std::string> DeviceRegistryKeys::keys() const {
    if (const auto* k = std::get_if<LidWithPn>(&value)) return {k->lid, k->pn};
    if (const auto* k = std::get_if<PnWithLid>(&value)) return {k->lid, k->pn};
    return {std::get<Unknown>(value).user};
}

std::array<Jid, 4> DeviceRegistryKeys::device_forms(std::uint16_t device) const {
    std::string pn;
    std::string lid;
    if (const auto* k = std::get_if<LidWithPn>(&value)) {
        pn = k->pn;
        lid = k->lid;
    } else if (const auto* k = std::get_if<PnWithLid>(&value)) {
        pn = k->pn;
        lid = k->lid;
    } else {
        pn = lid = std::get<Unknown>(value).user;
    }
    return {Jid(pn, JidServer::Pn, 0, device), Jid(lid, JidServer::Lid, 0, device),
            Jid(pn, JidServer::Hosted, 0, device), Jid(lid, JidServer::HostedLid, 0, device)};
}

std::string DeviceRegistryKeys::debug_string() const {
    if (const auto* k = std::get_if<LidWithPn>(&value))
        return fmt::format("LidWithPn {{ lid: \"{}\", pn: \"{}\" }}", k->lid, k->pn);
    if (const auto* k = std::get_if<PnWithLid>(&value))
        return fmt::format("PnWithLid {{ lid: \"{}\", pn: \"{}\" }}", k->lid, k->pn);
    return fmt::format("Unknown {{ user: \"{}\" }}", std::get<Unknown>(value).user);
}

std::vector<Jid> device_addresses(const corvana_core::SharedDeviceListRecord& record,
                                  const Jid& requested) {
    std::vector<Jid> out;
    if (!record.devices) return out;
    out.reserve(record.devices->size());
    for (const auto& device : *record.devices) {
        Jid address = requested.with_device(device.device_id);
        address.server = device_server(requested.server, device.is_hosted);
        out.push_back(std::move(address));
    }
    return out;
}

DeviceListCache::DeviceListCache(std::optional<std::uint64_t> capacity,
                                 std::optional<std::chrono::nanoseconds> time_to_live)
    : cache_(device_list_config(capacity, time_to_live)) {}

SharedDeviceList DeviceListCache::get_device_list(std::string_view user) const {
    return cache_.get(std::string(user)).value_or(nullptr);
}

void DeviceListCache::put_device_list(std::string_view user, SharedDeviceList record) {
    cache_.insert(std::string(user), std::move(record));
}

void DeviceListCache::delete_device_list(std::string_view user) {
    cache_.invalidate(std::string(user));
}

// ---- the client's registry reads ----

Task<DeviceRegistryKeys> Client::device_registry_keys_for_user(std::string user) const {
    auto finding_pn = lid_pn_cache_->get_phone_for_lid(user);
    auto pn = co_await std::move(finding_pn);
    if (pn) co_return DeviceRegistryKeys{DeviceRegistryKeys::LidWithPn{std::move(user), std::move(*pn)}};
    auto finding_lid = lid_pn_cache_->get_lid_for_phone(user);
    auto lid = co_await std::move(finding_lid);
    if (lid) co_return DeviceRegistryKeys{DeviceRegistryKeys::PnWithLid{std::move(*lid), std::move(user)}};
    co_return DeviceRegistryKeys{DeviceRegistryKeys::Unknown{std::move(user)}};
}

Task<DeviceRegistryKeys> Client::device_registry_keys(Jid address) const {
    std::string user(address.user.view());
    if (address.server == JidServer::Pn) {
        auto finding = lid_pn_cache_->get_lid_for_phone(user);
        auto lid = co_await std::move(finding);
        if (lid) co_return DeviceRegistryKeys{DeviceRegistryKeys::PnWithLid{std::move(*lid), std::move(user)}};
        co_return DeviceRegistryKeys{DeviceRegistryKeys::Unknown{std::move(user)}};
    }
    if (address.server == JidServer::Lid) {
        auto finding = lid_pn_cache_->get_phone_for_lid(user);
        auto pn = co_await std::move(finding);
        if (pn) co_return DeviceRegistryKeys{DeviceRegistryKeys::LidWithPn{std::move(user), std::move(*pn)}};
        co_return DeviceRegistryKeys{DeviceRegistryKeys::Unknown{std::move(user)}};
    }
    auto keying = device_registry_keys_for_user(std::move(user));
    co_return co_await std::move(keying);
}

std::optional<std::vector<Jid>> Client::cached_devices(const DeviceRegistryKeys& keys,
                                                       const Jid& address) const {
    for (const auto& key : keys.keys()) {
        auto record = device_list_cache_->get_device_list(key);
        if (!record) continue;
        auto devices = device_addresses(*record, address);
        if (!devices.empty()) return devices;
    }
    return std::nullopt;
}

Task<SharedDeviceList> Client::lookup_device_record(DeviceRegistryKeys keys,
                                                    RegistryLookup caller) {
    const auto texts = keys.keys();
    for (const auto& key : texts)
        if (auto cached = device_list_cache_->get_device_list(key)) co_return cached;
    auto store = persistence_->backend();
    for (const auto& key : texts) {
        auto reading = store->get_device_list(key);
        auto row = co_await std::move(reading);
        if (!row) {
            const std::string error = row.error().to_string();
            switch (caller) {
                case RegistryLookup::HasDevice:
                    log::warn(registry_target, "Failed to check device registry for {}: {}",
                              fp(key), error);
                    break;
                case RegistryLookup::LoadRecord:
                    log::warn(registry_target, "load_device_record: DB lookup failed for {}: {}",
                              fp(key), error);
                    break;
                case RegistryLookup::Devices:
                    log::warn(registry_target,
                              "get_devices_from_registry: DB lookup failed for {}: {}", fp(key),
                              error);
                    break;
            }
            continue;
        }
        if (!*row) continue;
        auto record = std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(std::move(**row)));
        device_list_cache_->put_device_list(*record->user, record);
        co_return record;
    }
    co_return nullptr;
}

Task<bool> Client::has_device(Jid user, std::uint16_t device) {
    if (device == 0) co_return true;
    auto keying = device_registry_keys(user);
    auto keys = co_await std::move(keying);
    auto looking = lookup_device_record(std::move(keys), RegistryLookup::HasDevice);
    auto record = co_await std::move(looking);
    if (!record || !record->devices) co_return false;
    for (const auto& info : *record->devices)
        if (info.device_id == device) co_return true;
    co_return false;
}

Task<std::optional<corvana_core::SharedDeviceListRecord>> Client::load_device_record(
    DeviceRegistryKeys keys) {
    auto looking = lookup_device_record(std::move(keys), RegistryLookup::LoadRecord);
    auto record = co_await std::move(looking);
    if (!record) co_return std::nullopt;
    co_return *record;
}

Task<std::optional<corvana_core::SharedDeviceListRecord>> Client::device_record_for_user(
    std::string user) {
    auto keying = device_registry_keys_for_user(std::move(user));
    auto keys = co_await std::move(keying);
    auto loading = load_device_record(std::move(keys));
    co_return co_await std::move(loading);
}

Task<std::optional<corvana_core::SharedDeviceListRecord>> Client::cached_device_record(
    std::string user) const {
    // A phone-number user's list is filed under its LID once that is known.
    auto keying = device_registry_keys_for_user(std::move(user));
    const auto keys = co_await std::move(keying);
    for (const auto& key : keys.keys())
        if (auto record = device_list_cache_->get_device_list(key)) co_return *record;
    co_return std::nullopt;
}

Task<std::optional<std::vector<Jid>>> Client::get_devices_from_registry(Jid address) {
    auto keying = device_registry_keys(address);
    auto keys = co_await std::move(keying);
    auto looking = lookup_device_record(std::move(keys), RegistryLookup::Devices);
    auto record = co_await std::move(looking);
    if (!record) co_return std::nullopt;
    co_return device_addresses(*record, address);
}

Task<std::unordered_map<std::string, SharedDeviceList>> Client::load_device_records_batch(
    std::vector<std::string> users) {
    std::unordered_map<std::string, SharedDeviceList> out;
    if (users.empty()) co_return out;
    const std::size_t count = users.size();
    auto store = persistence_->backend();
    auto reading = store->get_device_lists_batch(std::move(users));
    auto rows = co_await std::move(reading);
    if (!rows) {
        log::warn(registry_target, "device registry: batched DB lookup failed for {} keys: {}",
                  count, rows.error().to_string());
        co_return out;
    }
    out.reserve(rows->size());
    for (auto& row : *rows) {
        if (row.devices.empty()) continue;
        auto record = std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(std::move(row)));
        device_list_cache_->put_device_list(*record->user, record);
        out[*record->user] = std::move(record);
    }
    co_return out;
}

Task<std::expected<void, corvana_runtime::Error>> Client::update_device_list(
    corvana_core::SharedDeviceListRecord record) {
    const std::string given = record.user ? *record.user : std::string();
    auto keying = device_registry_keys_for_user(given);
    const auto keys = co_await std::move(keying);
    const auto texts = keys.keys();
    const std::string& canonical = texts.front();
    if (canonical != given) record.user = std::make_shared<const std::string>(canonical);

    device_list_cache_->put_device_list(
        canonical, std::make_shared<const corvana_core::SharedDeviceListRecord>(record));
    std::vector<std::string_view> touched{given};
    touched.insert(touched.end(), texts.begin(), texts.end());
    device_topology_->record_change(DeviceTopology::keys_of(touched));

    auto store = persistence_->backend();
    auto writing = store->update_device_list(corvana_core::device_list_record::to_stored(record));
    auto written = co_await std::move(writing);
    if (!written)
        co_return std::unexpected(corvana_runtime::Error::with_source(
            "Failed to update device list in backend", std::move(written.error())));
    if (canonical == given) co_return std::expected<void, corvana_runtime::Error>{};

    evict_device_list(given);
    auto deleting = store->delete_device_list(given);
    auto deleted = co_await std::move(deleting);
    if (!deleted)
        log::warn(registry_target,
                  "Failed to delete stale device row under {} after canonical flip: {}", fp(given),
                  deleted.error().to_string());
    // A reader may have refilled the cache from the old row before it was deleted.
    evict_device_list(given);
    log::debug(registry_target, "Device registry: stored under LID {} (resolved from {})",
               fp(canonical), fp(given));
    co_return std::expected<void, corvana_runtime::Error>{};
}

Task<void> Client::delete_sessions_for_devices(std::string user,
                                               std::vector<std::uint16_t> devices) {
    auto keying = device_registry_keys_for_user(user);
    const auto keys = co_await std::move(keying);
    for (std::size_t form = 0; form < 4; ++form) {
        for (auto device : devices) {
            const auto address =
                corvana_signal::ProtocolAddress::from_jid(keys.device_forms(device)[form]);
            auto deleting = signal_cache_->delete_session(address);
            co_await std::move(deleting);
        }
    }
    ClientStoreAdapter adapter(*this);
    auto flushing = adapter.flush_then_release("delete_sessions_for_devices");
    co_await std::move(flushing);
}

Task<void> Client::clear_device_record(std::string user,
                                       corvana_core::SharedDeviceListRecord record) {
    auto& tracker = signal_cache_->write_tracker();
    tracker.begin_write(user);
    std::vector<std::uint16_t> companions;
    if (record.devices)
        for (const auto& info : *record.devices)
            if (info.device_id != 0) companions.push_back(info.device_id);
    log::info(registry_target,
              "Clearing device record for user {}: removing {} non-primary device(s) due to "
              "raw_id change",
              fp(user), companions.size());
    auto deleting = delete_sessions_for_devices(user, std::move(companions));
    co_await std::move(deleting);
    tracker.end_write();
}

Task<void> Client::handle_local_identity_change(Jid address) {
    if (address.device != 0) co_return;
    {
        const auto own = persistence_->device();
        const bool own_pn = own->pn && own->pn->user == address.user;
        const bool own_lid = own->lid && own->lid->user == address.user;
        if (own_pn || own_lid) co_return;
    }
    log::info(device_registry_identity_target, "Local identity change detected for {}: clearing device record",
              address.fmt_redacted().to_string());
    const std::string user(address.user.view());
    auto loading = device_record_for_user(user);
    auto record = co_await std::move(loading);
    if (record) {
        auto clearing = clear_device_record(user, std::move(*record));
        co_await std::move(clearing);
    }
    auto invalidating = invalidate_device_cache(user);
    co_await std::move(invalidating);
    const auto kind = static_cast<std::uint8_t>(corvana_core::EventKind::IdentityChange);
    if (event_bus_->subscribed_kinds().has(kind)) {
        corvana_core::event::IdentityChange change;
        change.jid = address;
        change.timestamp = corvana_runtime::time::unix_millis_now() / 1000;
        change.implicit = true;
        event_bus_->dispatch(corvana_core::ClientEvent{std::move(change)});
    }
}

}  // namespace corvana
