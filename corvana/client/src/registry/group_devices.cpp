#include "corvana/client.hpp"
#include "corvana/client/iq_requests.hpp"
#include "corvana_core/send/encrypt.hpp"
#include "corvana_core/usync/usync_requests.hpp"

namespace corvana {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

constexpr int group_refresh_attempts = 3;

}  // namespace

Task<std::expected<std::vector<Jid>, Error>> Client::refresh_group_devices(
    corvana_core::GroupRoutingInfo group, Jid own, bool authoritative) {
    const bool lid_group = group.addressing_mode == corvana_json::AddressingMode::Lid;
    auto mapped = [&](const Jid& address) {
        if (lid_group && address.server == JidServer::Lid)
            if (const Jid* phone = group.lookup_by_text(address.user.view())) return *phone;
        return address;
    };
    std::vector<Jid> users;
    users.reserve(group.participants.size() + 1);
    bool own_listed = false;
    for (const auto& participant : group.participants) {
        own_listed = own_listed || participant.user.view() == own.user.view();
        users.push_back(mapped(participant));
    }
    if (!own_listed) users.push_back(mapped(own));

    std::expected<std::vector<Jid>, Error> result;
    if (!authoritative) {
        auto fetching = get_user_devices(std::move(users));
        result = co_await std::move(fetching);
    } else {
        for (auto& user : users) {
            user.device = 0;
            user.agent = 0;
        }
        corvana_core::send::jids::sort_dedup(users);
        if (users.empty()) co_return std::vector<Jid>{};
        result = std::unexpected(
            Error("device registry kept changing while a group refresh was in flight"));
        for (int attempt = 0; attempt < group_refresh_attempts; ++attempt) {
            const std::uint64_t since = device_topology_->generation();
            UsyncDevicesRequest spec;
            spec.request.sid = generate_request_id();
            spec.request.users = users;
            auto querying = execute_iq(std::move(spec));
            auto answer = co_await std::move(querying);
            if (!answer) co_return std::unexpected(Error::from(std::move(answer.error())));

            auto locking_updates = lid_pn_cache_->mutation_lock();
            auto updates_held = co_await std::move(locking_updates);
            auto locking_topology = device_topology_->lock();
            auto topology_held = co_await std::move(locking_topology);
            if (!device_topology_->unchanged_since(since, changed_user_hashes(*answer))) continue;
            auto learning = learn_lid_pn_from_usync(*answer, updates_held);
            auto learned = co_await std::move(learning);
            if (!learned) co_return std::unexpected(std::move(learned.error()));
            auto storing = store_usync_device_lists(answer->device_lists, SyncMode::GroupRefresh,
                                                    topology_held);
            auto stored = co_await std::move(storing);
            if (!stored) co_return std::unexpected(std::move(stored.error()));
            auto reading = get_devices_from_registry_batch(users);
            auto registry = co_await std::move(reading);
            result = std::move(registry.found);
            break;
        }
    }
    if (result && lid_group)
        for (auto& device : *result) device = group.to_lid_jid(device);
    co_return result;
}

}  // namespace corvana
