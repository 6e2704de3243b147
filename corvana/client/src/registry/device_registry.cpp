#include "corvana/registry/device_registry.hpp"

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;

namespace {

using registry_log::registry_target;
using registry_log::fp;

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

Task<std::optional<std::vector<Jid>>> Client::get_devices_from_registry(Jid address) {
    auto keying = device_registry_keys(address);
    const auto keys = co_await std::move(keying);
    if (auto cached = cached_devices(keys, address)) co_return cached;
    auto store = persistence_->backend();
    for (const auto& key : keys.keys()) {
        auto reading = store->get_device_list(key);
        auto row = co_await std::move(reading);
        if (!row) {
            log::warn(registry_target, "get_devices_from_registry: DB lookup failed for {}: {}",
                      fp(key), row.error().to_string());
            continue;
        }
        if (!*row) continue;
        auto record = std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(std::move(**row)));
        auto devices = device_addresses(*record, address);
        if (devices.empty()) continue;
        device_list_cache_->put_device_list(*record->user, record);
        co_return devices;
    }
    co_return std::nullopt;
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
    for (auto& row : *rows) {
        if (row.devices.empty()) continue;
        auto record = std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(std::move(row)));
        device_list_cache_->put_device_list(*record->user, record);
        out[*record->user] = std::move(record);
    }
    co_return out;
}

Task<Client::RegistryBatch> Client::get_devices_from_registry_batch(std::vector<Jid> addresses) {
    RegistryBatch out;
    std::vector<std::pair<Jid, std::vector<std::string>>> misses;
    for (auto& address : addresses) {
        auto keying = device_registry_keys(address);
        auto keys = co_await std::move(keying);
        if (auto cached = cached_devices(keys, address)) {
            out.found.insert(out.found.end(), cached->begin(), cached->end());
            continue;
        }
        misses.emplace_back(std::move(address), keys.keys());
    }
    if (misses.empty()) co_return out;
    std::vector<std::string> texts;
    for (const auto& miss : misses)
        texts.insert(texts.end(), miss.second.begin(), miss.second.end());
    auto loading = load_device_records_batch(std::move(texts));
    auto records = co_await std::move(loading);
    for (auto& [address, keys] : misses) {
        SharedDeviceList record;
        for (const auto& key : keys) {
            auto it = records.find(key);
            if (it == records.end()) continue;
            record = it->second;
            break;
        }
        std::vector<Jid> devices;
        if (record) devices = device_addresses(*record, address);
        if (devices.empty()) {
            out.unknown.push_back(std::move(address));
            continue;
        }
        out.found.insert(out.found.end(), devices.begin(), devices.end());
    }
    co_return out;
}

void Client::evict_device_list(std::string_view key) {
    device_list_cache_->delete_device_list(key);
    device_topology_->record_change(DeviceTopology::keys_of({key}));
}

Task<void> Client::drop_registry_key(std::string key) {
    device_list_cache_->delete_device_list(key);
    auto store = persistence_->backend();
    auto deleting = store->delete_device_list(key);
    auto deleted = co_await std::move(deleting);
    if (!deleted)
        log::warn(registry_target, "Failed to delete device registry from DB for {}: {}", fp(key),
                  deleted.error().to_string());
    device_list_cache_->delete_device_list(key);
}

Task<void> Client::invalidate_device_cache(std::string user) {
    auto locking = device_topology_->lock();
    auto held = co_await std::move(locking);
    auto locked = invalidate_device_cache_locked(std::move(user), held);
    co_await std::move(locked);
}

Task<void> Client::invalidate_device_cache_locked(std::string user,
                                                  const corvana_runtime::Mutex::Guard&) {
    auto keying = device_registry_keys_for_user(user);
    const auto keys = co_await std::move(keying);
    for (const auto& key : keys.keys()) {
        auto dropping = drop_registry_key(key);
        co_await std::move(dropping);
    }
    log::debug(registry_target, "Invalidated device cache for user: {} ({})", fp(user),
               keys.debug_string());
}

Task<void> Client::invalidate_device_lists(std::vector<Jid> devices) {
    std::vector<std::string> users;
    for (const auto& device : devices) {
        std::string user(device.user.view());
        if (std::find(users.begin(), users.end(), user) == users.end())
            users.push_back(std::move(user));
    }
    for (auto& user : users) {
        auto invalidating = invalidate_device_cache(std::move(user));
        co_await std::move(invalidating);
    }
}

Task<std::expected<void, corvana_core::StoreError>> Client::clear_removed_device_sender_keys(
    std::string user, std::uint16_t device) {
    auto keying = device_registry_keys_for_user(user);
    const auto keys = co_await std::move(keying);
    std::string pn;
    std::string lid;
    if (const auto* k = std::get_if<DeviceRegistryKeys::LidWithPn>(&keys.value)) {
        pn = k->pn;
        lid = k->lid;
    } else if (const auto* k = std::get_if<DeviceRegistryKeys::PnWithLid>(&keys.value)) {
        pn = k->pn;
        lid = k->lid;
    } else {
        pn = lid = std::get<DeviceRegistryKeys::Unknown>(keys.value).user;
    }
    std::vector<std::string> texts;
    texts.push_back(Jid(pn, JidServer::Pn, 0, device).to_string());
    texts.push_back(Jid(lid, JidServer::Lid, 0, device).to_string());
    texts.push_back(Jid(pn, JidServer::Hosted, 0, device).to_string());
    texts.push_back(Jid(lid, JidServer::HostedLid, 0, device).to_string());
    auto store = persistence_->backend();
    auto deleting = store->delete_sender_key_device_rows(std::move(texts));
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    for (const auto& key : keys.keys()) sender_key_device_cache_->remove_devices(key, device);
    co_return std::expected<void, corvana_core::StoreError>{};
}

}  // namespace corvana
