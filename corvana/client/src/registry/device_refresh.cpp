#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "corvana/registry/device_refresh_plan.hpp"

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/devices/adv.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/address.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::DeviceInfo;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

using registry_log::usync_target;
using registry_log::registry_target;
using registry_log::fp;

std::optional<std::uint32_t> stored_key_index(const SharedDeviceList& stored,
                                              std::uint16_t device) {
    if (!stored || !stored->devices) return std::nullopt;
    for (const auto& info : *stored->devices)
        if (info.device_id == device) return info.key_index;
    return std::nullopt;
}

}  // namespace

std::expected<DeviceRefreshPlan, Error> plan_device_refresh(
    const std::vector<corvana_core::UserDeviceList>& users,
    const std::vector<SharedDeviceList>& stored, SyncMode mode, std::int64_t now_seconds) {
    DeviceRefreshPlan plan;
    auto& records = plan.records;
    auto& removed = plan.removed;
    auto& resets = plan.resets;
    auto& addresses = plan.addresses;
    std::unordered_set<std::uint16_t> kept_ids;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& answer = users[i];
        const std::string user_text(answer.user.user.view());
        std::optional<corvana_core::adv::KeyIndexList> list;
        const bool list_given = answer.key_index && answer.key_index->signed_bytes;
        if (list_given)
            list = corvana_core::adv::decode_key_index_list(*answer.key_index->signed_bytes);

        SharedDeviceList previous = i < stored.size() ? stored[i] : nullptr;
        std::optional<std::size_t> reset_index;
        std::optional<std::uint32_t> raw_id;
        if (list) {
            if (previous && previous->raw_id && *previous->raw_id != list->raw_id) {
                log::info(usync_target,
                          "raw_id mismatch for user {} in usync: stored={}, received={}. "
                          "Scheduling record reset.",
                          fp(user_text), *previous->raw_id, list->raw_id);
                reset_index = resets.size();
                resets.push_back(DeviceRefreshPlan::Reset{previous, user_text, false});
                previous = nullptr;
            }
            raw_id = list->raw_id;
        } else if (previous && previous->devices && !previous->devices->empty()) {
            raw_id = previous->raw_id;
        }

        std::vector<DeviceInfo> devices;
        for (const auto& device : answer.devices) {
            DeviceInfo info{device.id, device.key_index, device.is_hosted};
            if (!info.key_index) info.key_index = stored_key_index(previous, device.id);
            if (list && info.device_id != 0 &&
                !corvana_core::adv::key_index_is_listed(list, info.key_index))
                continue;
            devices.push_back(info);
        }

        if (devices.empty()) {
            if (mode == SyncMode::Authoritative)
                return std::unexpected(Error(fmt::format(
                    "device-list refresh left no valid devices for {}", answer.user.to_string())));
            if (mode == SyncMode::GroupRefresh && reset_index)
                resets.erase(resets.begin() + *reset_index);
            continue;
        }

        if (previous && previous->devices && !reset_index) {
            kept_ids.clear();
            for (const auto& info : devices) kept_ids.insert(info.device_id);
            for (const auto& old : *previous->devices) {
                bool gone = !kept_ids.contains(old.device_id);
                if (!gone && list && old.device_id != 0)
                    gone = !corvana_core::adv::key_index_is_listed(list, old.key_index);
                if (gone) removed.emplace_back(user_text, old.device_id);
            }
        }
        if (reset_index) resets[*reset_index].replaced = true;

        for (const auto& info : devices) {
            Jid address = answer.user.with_device(info.device_id);
            address.server = device_server(answer.user.server, info.is_hosted);
            addresses.push_back(std::move(address));
        }
        corvana_core::DeviceListRecord record;
        record.user = user_text;
        record.devices = std::move(devices);
        record.timestamp = now_seconds;
        record.phash = answer.hash;
        record.raw_id = raw_id;
        records.push_back(DeviceRefreshPlan::Record{std::move(record), answer.user});
    }

    return plan;
}

Task<std::expected<std::vector<Jid>, Error>> Client::store_usync_device_lists(
    const std::vector<corvana_core::UserDeviceList>& users, SyncMode mode,
    const corvana_runtime::Mutex::Guard& topology_held) {
    // Phase 1: what the registry holds for each answered user.
    std::vector<SharedDeviceList> stored(users.size());
    std::vector<std::vector<std::string>> lookup_keys(users.size());
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < users.size(); ++i) {
        auto keying = device_registry_keys(users[i].user);
        const auto keys = co_await std::move(keying);
        lookup_keys[i] = keys.keys();
        for (const auto& key : lookup_keys[i]) {
            if (auto hit = device_list_cache_->get_device_list(key)) {
                stored[i] = std::move(hit);
                break;
            }
        }
        if (!stored[i]) missing.insert(missing.end(), lookup_keys[i].begin(), lookup_keys[i].end());
    }
    if (!missing.empty()) {
        auto loading = load_device_records_batch(std::move(missing));
        auto loaded = co_await std::move(loading);
        for (std::size_t i = 0; i < users.size(); ++i) {
            if (stored[i]) continue;
            for (const auto& key : lookup_keys[i]) {
                auto it = loaded.find(key);
                if (it == loaded.end()) continue;
                stored[i] = it->second;
                break;
            }
        }
    }

    // Phase 2: the new record of each user.
    auto planned =
        plan_device_refresh(users, stored, mode, corvana_runtime::time::unix_millis_now() / 1000);
    if (!planned) co_return std::unexpected(std::move(planned.error()));
    auto& records = planned->records;
    const auto& removed = planned->removed;
    const auto& resets = planned->resets;
    auto& addresses = planned->addresses;

    // Phase 3: every record under its canonical key, the topology told, one store write.
    std::vector<std::string> stale_keys;
    std::vector<std::string> changed_texts;
    std::vector<corvana_core::DeviceListRecord> rows;
    rows.reserve(records.size());
    for (auto& pending : records) {
        auto keying = device_registry_keys(pending.user);
        const auto keys = co_await std::move(keying);
        const auto forms = keys.keys();
        changed_texts.insert(changed_texts.end(), forms.begin(), forms.end());
        if (forms.front() != pending.record.user) {
            stale_keys.push_back(pending.record.user);
            changed_texts.push_back(pending.record.user);
            pending.record.user = forms.front();
        }
        auto shared = std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(pending.record));
        device_list_cache_->put_device_list(pending.record.user, std::move(shared));
        rows.push_back(pending.record);
    }
    if (!records.empty()) {
        std::vector<std::string_view> views(changed_texts.begin(), changed_texts.end());
        device_topology_->record_change(DeviceTopology::keys_of(views));
    }
    auto store = persistence_->backend();
    if (!rows.empty()) {
        auto writing = store->update_device_lists(std::move(rows));
        auto written = co_await std::move(writing);
        if (!written)
            co_return std::unexpected(Error::with_source("Failed to update device lists in backend",
                                                         std::move(written.error())));
    }

    // Phase 4: what the change made stale.
    for (const auto& key : stale_keys) {
        evict_device_list(key);
        auto deleting = store->delete_device_list(key);
        auto deleted = co_await std::move(deleting);
        if (!deleted)
            log::warn(registry_target,
                      "Failed to delete stale device row under {} after canonical flip: {}",
                      fp(key), deleted.error().to_string());
        evict_device_list(key);
    }
    for (const auto& [user, device] : removed) {
        auto clearing = clear_removed_device_sender_keys(user, device);
        auto cleared = co_await std::move(clearing);
        if (!cleared) {
            sender_key_device_cache_->remove_devices(user, device);
            co_return std::unexpected(Error::from(std::move(cleared.error())));
        }
    }
    for (const auto& reset : resets) {
        std::vector<std::uint16_t> companions;
        if (reset.old && reset.old->devices)
            for (const auto& info : *reset.old->devices)
                if (info.device_id != 0) companions.push_back(info.device_id);
        for (auto device : companions) {
            auto clearing = clear_removed_device_sender_keys(reset.user, device);
            auto cleared = co_await std::move(clearing);
            if (!cleared) {
                sender_key_device_cache_->remove_devices(reset.user, device);
                co_return std::unexpected(Error::from(std::move(cleared.error())));
            }
        }
        if (reset.old) {
            auto clearing = clear_device_record(reset.user, *reset.old);
            co_await std::move(clearing);
        }
        // The caller holds the topology lock: the locked step, never the locking one.
        if (!reset.replaced) {
            auto invalidating = invalidate_device_cache_locked(reset.user, topology_held);
            co_await std::move(invalidating);
        }
    }
    co_return addresses;
}

}  // namespace corvana
