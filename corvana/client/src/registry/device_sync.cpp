#include <map>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana/client/iq_requests.hpp"
#include "corvana_core/send/encrypt.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_core::DeviceListRequest;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

using registry_log::usync_target;

constexpr int refresh_attempts = 3;

using Devices = std::expected<std::vector<Jid>, Error>;

Jid user_level(Jid address) {
    address.device = 0;
    address.agent = 0;
    return address;
}

std::vector<Jid> user_level(std::vector<Jid> addresses) {
    for (auto& address : addresses) address = user_level(std::move(address));
    return addresses;
}

}  // namespace

std::vector<std::uint64_t> Client::changed_user_hashes(const DeviceSyncResult& result) {
    std::vector<std::string_view> users;
    for (const auto& list : result.device_lists) users.push_back(list.user.user.view());
    for (const auto& pair : result.lid_pairs) {
        users.push_back(pair.pn_user);
        users.push_back(pair.lid_user);
    }
    return DeviceTopology::keys_of(users);
}

Task<Devices> Client::get_user_devices(std::vector<Jid> users) {
    auto reading = get_devices_from_registry_batch(user_level(std::move(users)));
    auto registry = co_await std::move(reading);
    if (registry.unknown.empty()) co_return std::move(registry.found);
    corvana_core::send::jids::sort_dedup(registry.unknown);
    log::debug(usync_target,
               "get_user_devices: Cache miss, fetching from network for {} unique users",
               registry.unknown.size());
    auto fetching = fetch_device_lists(std::move(registry.unknown), false);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    registry.found.insert(registry.found.end(), fetched->begin(), fetched->end());
    co_return std::move(registry.found);
}

Task<Devices> Client::refresh_user_devices_authoritative(std::vector<Jid> users) {
    auto list = user_level(std::move(users));
    corvana_core::send::jids::sort_dedup(list);
    auto fetching = fetch_device_lists(std::move(list), true);
    auto fetched = co_await std::move(fetching);
    co_return fetched;
}

Task<Devices> Client::fetch_device_lists(std::vector<Jid> users, bool authoritative) {
    if (users.empty()) co_return std::vector<Jid>{};
    if (!authoritative) {
        UsyncDevicesRequest spec;
        spec.request.sid = generate_request_id();
        spec.request.users = std::move(users);
        auto querying = execute_iq(std::move(spec));
        auto answer = co_await std::move(querying);
        if (!answer) co_return std::unexpected(Error::from(std::move(answer.error())));
        auto applying = apply_device_sync(std::move(*answer), SyncMode::Ordinary);
        auto applied = co_await std::move(applying);
        co_return applied;
    }
    for (int attempt = 0; attempt < refresh_attempts; ++attempt) {
        const std::uint64_t since = device_topology_->generation();
        DeviceListRequest request;
        request.sid = generate_request_id();
        request.users = users;
        std::string id = generate_request_id();
        auto built = corvana_core::usync::build_device_list_iq(request);
        if (!built) co_return std::unexpected(Error::from(std::move(built.error())));
        auto sending = send_iq(std::move(id), std::move(*built));
        auto answer = co_await std::move(sending);
        if (!answer) co_return std::unexpected(Error::from(std::move(answer.error())));
        auto parsed = corvana_core::usync::parse_device_list(request, (*answer)->as_ref());
        answer->reset();
        if (!parsed) co_return std::unexpected(std::move(parsed.error()));

        auto locking_updates = lid_pn_cache_->mutation_lock();
        auto updates_held = co_await std::move(locking_updates);
        auto locking_topology = device_topology_->lock();
        auto topology_held = co_await std::move(locking_topology);
        const auto keys = changed_user_hashes(*parsed);
        if (device_topology_->unchanged_since(since, keys)) {
            auto learning = learn_lid_pn_from_usync(*parsed, updates_held);
            auto learned = co_await std::move(learning);
            if (!learned) co_return std::unexpected(std::move(learned.error()));
            auto storing = store_usync_device_lists(parsed->device_lists, SyncMode::Authoritative,
                                                    topology_held);
            auto stored = co_await std::move(storing);
            co_return stored;
        }
        // The guards go in reverse order at the end of the attempt: the topology's first.
        users.clear();
        for (const auto& list : parsed->device_lists) users.push_back(list.user);
    }
    co_return std::unexpected(
        Error("device registry kept changing while an authoritative refresh was in flight"));
}

Task<Devices> Client::apply_device_sync(DeviceSyncResult result, SyncMode mode) {
    auto locking_updates = lid_pn_cache_->mutation_lock();
    auto updates_held = co_await std::move(locking_updates);
    auto locking_topology = device_topology_->lock();
    auto topology_held = co_await std::move(locking_topology);
    auto learning = learn_lid_pn_from_usync(result, updates_held);
    auto learned = co_await std::move(learning);
    if (!learned) co_return std::unexpected(std::move(learned.error()));
    auto storing = store_usync_device_lists(result.device_lists, mode, topology_held);
    auto stored = co_await std::move(storing);
    co_return stored;
}

Task<std::expected<void, Error>> Client::learn_lid_pn_from_usync(
    const DeviceSyncResult& result, const LidPnCache::UpdateGuard& held) {
    if (result.lid_pairs.empty()) co_return std::expected<void, Error>{};
    auto self = weak_from_this().lock();
    if (!self) co_return std::unexpected(Error("client ownership unavailable during device sync"));
    std::vector<LidPnPair> pairs;
    pairs.reserve(result.lid_pairs.size());
    for (const auto& pair : result.lid_pairs) pairs.emplace_back(pair.pn_user, pair.lid_user);
    auto merging = merge_lid_pn_batch(std::move(pairs), corvana_core::LearningSource::Usync, held);
    LidPnBatchMerge merged = co_await std::move(merging);
    spawn_lid_reconcile(std::move(merged.conflicts));
    if (!merged.stored.empty()) runtime_.spawn(persist_lid_pn_batch(self, std::move(merged.stored)));
    co_return std::expected<void, Error>{};
}

}  // namespace corvana
