#include <algorithm>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;

namespace {

using registry_log::registry_target;
using registry_log::fp;

}  // namespace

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

// The cache removals record their change in the topology, so that a refresh in flight notices it.
Task<void> Client::drop_registry_key(std::string key) {
    evict_device_list(key);
    auto store = persistence_->backend();
    auto deleting = store->delete_device_list(key);
    auto deleted = co_await std::move(deleting);
    if (!deleted)
        log::warn(registry_target, "Failed to delete device registry from DB for {}: {}", fp(key),
                  deleted.error().to_string());
    evict_device_list(key);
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
    std::vector<std::string> texts;
    for (const auto& form : keys.device_forms(device)) texts.push_back(form.to_string());
    auto store = persistence_->backend();
    auto deleting = store->delete_sender_key_device_rows(std::move(texts));
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    for (const auto& key : keys.keys()) sender_key_device_cache_->remove_devices(key, device);
    co_return std::expected<void, corvana_core::StoreError>{};
}

}  // namespace corvana
