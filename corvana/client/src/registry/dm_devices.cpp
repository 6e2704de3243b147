#include <algorithm>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/devices/key_hash.hpp"
#include "corvana_core/send/encrypt.hpp"
#include "corvana_core/send/resolved_devices.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

using registry_log::registry_target;

bool same_device(const Jid& a, const Jid& b) {
    return a.user.view() == b.user.view() && a.device == b.device;
}

// Hosted devices and device 99 never take part in a direct message.
void dm_drop_unsendable(std::vector<Jid>& devices) {
    std::erase_if(devices,
                  [](const Jid& device) { return device.device == 99 || device.is_hosted(); });
}

bool dm_agent_free_server(JidServer server) {
    return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
           server == JidServer::HostedLid;
}

bool dm_same_own_lid(const std::optional<Jid>& a, const std::optional<Jid>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same_send_address(*a, *b);
}

}  // namespace

Task<std::optional<std::vector<Jid>>> Client::registry_devices_with_warmup(Jid address, Jid warmup,
                                                                           bool own) {
    auto reading = get_devices_from_registry(address);
    auto devices = co_await std::move(reading);
    if (devices) co_return devices;
    std::vector<Jid> one;
    one.push_back(warmup);
    auto warming = get_user_devices(std::move(one));
    auto warmed = co_await std::move(warming);
    if (!warmed) {
        if (own)
            log::warn(registry_target, "own device-list warmup failed: {:#}", warmed.error());
        else
            log::warn(registry_target, "device-list warmup for {} failed: {:#}",
                      corvana_core::log_redact::log_fingerprint(warmup.to_string()),
                      warmed.error());
    }
    auto rereading = get_devices_from_registry(address);
    auto reread = co_await std::move(rereading);
    co_return reread;
}

Task<std::expected<Client::DmDevices, Error>> Client::resolve_dm_devices(Jid destination,
                                                                         Jid recipient, Jid own_pn,
                                                                         std::optional<Jid> own_lid,
                                                                         bool force_refresh) {
    if (force_refresh) {
        std::vector<Jid> both;
        both.push_back(recipient);
        both.push_back(own_pn);
        auto refreshing = refresh_user_devices_authoritative(std::move(both));
        auto refreshed = co_await std::move(refreshing);
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    }
    auto reading = registry_devices_with_warmup(recipient, destination, false);
    auto recipient_devices = co_await std::move(reading);
    const bool to_self = Jid::matches_user(recipient, own_pn, own_lid);
    std::optional<std::vector<Jid>> own_devices;
    if (!to_self) {
        auto reading_own = registry_devices_with_warmup(own_pn, own_pn, true);
        own_devices = co_await std::move(reading_own);
    }

    DmDevices out;
    if (recipient_devices) {
        out.devices = std::move(*recipient_devices);
        dm_drop_unsendable(out.devices);
        out.complete = to_self || own_devices.has_value();
    } else {
        out.devices.push_back(recipient);
        out.complete = false;
    }
    if (own_devices) {
        dm_drop_unsendable(*own_devices);
        out.devices.insert(out.devices.end(), own_devices->begin(), own_devices->end());
    }
    std::erase_if(out.devices, [&](const Jid& device) {
        return same_device(device, own_pn) || (own_lid && same_device(device, *own_lid));
    });
    if (recipient.server == JidServer::Lid) {
        if (!own_lid)
            co_return std::unexpected(
                Error("Cannot send a LID-addressed DM before the device LID is known"));
        for (auto& device : out.devices)
            if (device.server == JidServer::Pn && device.user.view() == own_pn.user.view())
                device = Jid(own_lid->user.view(), JidServer::Lid, 0, device.device, 0);
    }
    corvana_core::send::device_jids::sort_dedup(out.devices);
    co_return out;
}

bool same_send_address(const Jid& a, const Jid& b) {
    if (a.user.view() != b.user.view() || a.server != b.server || a.device != b.device ||
        a.integrator != b.integrator)
        return false;
    return dm_agent_free_server(a.server) || a.agent == b.agent;
}

Task<std::vector<std::uint64_t>> Client::send_entry_user_hashes(Jid recipient, Jid own_pn,
                                                                std::optional<Jid> own_lid,
                                                                std::vector<Jid> devices) const {
    std::vector<std::string> users;
    users.emplace_back(recipient.user.view());
    users.emplace_back(own_pn.user.view());
    if (own_lid) users.emplace_back(own_lid->user.view());
    for (const auto& device : devices) users.emplace_back(device.user.view());
    std::vector<std::string> seen;
    std::vector<std::uint64_t> hashes;
    for (auto& user : users) {
        if (std::find(seen.begin(), seen.end(), user) != seen.end()) continue;
        seen.push_back(user);
        hashes.push_back(corvana_core::device_topology::key_hash(user));
        auto finding_phone = lid_pn_cache_->get_phone_for_lid(user);
        auto phone = co_await std::move(finding_phone);
        if (phone) hashes.push_back(corvana_core::device_topology::key_hash(*phone));
        auto finding_lid = lid_pn_cache_->get_lid_for_phone(user);
        auto lid = co_await std::move(finding_lid);
        if (lid) hashes.push_back(corvana_core::device_topology::key_hash(*lid));
    }
    std::ranges::sort(hashes);
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    co_return hashes;
}

Task<std::expected<Client::SharedResolvedDevices, Error>> Client::device_list_for_send(
    Jid destination, Jid recipient, Jid own_pn, std::optional<Jid> own_lid, bool force_refresh) {
    const bool use_cache = cache_config_.send_device_cache_enabled && !force_refresh;
    if (!use_cache) {
        auto resolving = resolve_dm_devices(destination, recipient, own_pn, own_lid, force_refresh);
        auto resolved = co_await std::move(resolving);
        if (!resolved) co_return std::unexpected(std::move(resolved.error()));
        auto collected = corvana_core::dm::collect_target_devices(std::move(resolved->devices),
                                                                  own_pn, own_lid);
        co_return std::make_shared<const corvana_core::ResolvedDevices>(
            std::move(collected.devices), collected.split);
    }

    const std::uint64_t generation = device_topology_->generation();
    const std::string key = recipient.to_string();
    if (auto cached = send_device_cache_->get(key)) {
        const auto& entry = **cached;
        if (same_send_address(entry.own_pn, own_pn) && dm_same_own_lid(entry.own_lid, own_lid)) {
            if (entry.generation == generation) co_return entry.result;
            if (device_topology_->unchanged_since(entry.generation, *entry.user_hashes)) {
                auto renewed = std::make_shared<SendDeviceEntry>(entry);
                renewed->generation = generation;
                auto result = renewed->result;
                send_device_cache_->insert(key, std::move(renewed));
                co_return result;
            }
        }
    }

    auto resolving = resolve_dm_devices(destination, recipient, own_pn, own_lid, false);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const bool complete = resolved->complete;
    auto collected =
        corvana_core::dm::collect_target_devices(std::move(resolved->devices), own_pn, own_lid);
    auto result = std::make_shared<const corvana_core::ResolvedDevices>(
        std::move(collected.devices), collected.split);
    if (complete) {
        auto entry = std::make_shared<SendDeviceEntry>();
        entry->own_pn = own_pn;
        entry->own_lid = own_lid;
        entry->generation = generation;
        auto hashing = send_entry_user_hashes(recipient, own_pn, own_lid, result->devices);
        auto hashes = co_await std::move(hashing);
        entry->user_hashes = std::make_shared<const std::vector<std::uint64_t>>(std::move(hashes));
        entry->result = result;
        send_device_cache_->insert(key, std::move(entry));
    }
    co_return result;
}

}  // namespace corvana
