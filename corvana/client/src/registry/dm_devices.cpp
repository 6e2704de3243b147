#include <fmt/format.h>

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/send/encrypt.hpp"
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

void drop_hosted(std::vector<Jid>& devices) {
    std::erase_if(devices, [](const Jid& device) { return device.is_hosted(); });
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
    if (!(to_self && recipient_devices)) {
        auto reading_own = registry_devices_with_warmup(own_pn, own_pn, true);
        own_devices = co_await std::move(reading_own);
    }

    DmDevices out;
    if (recipient_devices) {
        out.devices = std::move(*recipient_devices);
        drop_hosted(out.devices);
        out.complete = to_self || own_devices.has_value();
    } else {
        out.devices.push_back(recipient);
        out.complete = false;
    }
    if (own_devices) {
        drop_hosted(*own_devices);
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

}  // namespace corvana
