#include "corvana_core/voip_control/group_snapshot.hpp"

#include <openssl/crypto.h>

#include <array>
#include <unordered_set>

#include "corvana_core/text.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_core::voip {

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using Outcome = GroupCallSnapshotOutcome;

constexpr std::uint32_t max_users = 32;
constexpr std::uint32_t max_devices = 32;

bool limits_hold(const GroupCallSnapshot& s) {
    if (s.transaction_id == 0) return false;
    if (s.connected_limit < 1 || s.connected_limit > max_users) return false;
    if (s.users.size() > max_users) return false;
    std::uint32_t connected = 0, devices_with_pid = 0;
    for (const auto& user : s.users) {
        if (user.state != "connected") continue;
        ++connected;
        for (const auto& device : user.devices)
            if (device.pid) ++devices_with_pid;
    }
    if (connected > s.connected_limit || devices_with_pid > max_devices) return false;
    return s.media == "audio" || s.media == "video";
}

bool users_hold(const GroupCallSnapshot& s) {
    std::set<Jid> user_addresses;
    std::set<Jid> device_addresses;
    std::set<std::uint32_t> pids;
    for (const auto& user : s.users) {
        const Jid user0 = user.jid.to_non_ad();
        if (!user_addresses.insert(user0).second) return false;
        std::optional<Jid> pn0;
        if (user.user_pn) {
            pn0 = user.user_pn->to_non_ad();
            if (!user_addresses.insert(*pn0).second) return false;
        }
        for (const auto& device : user.devices) {
            const Jid d0 = device.jid.to_non_ad();
            if (d0 != user0 && (!pn0 || d0 != *pn0)) return false;
            if (!device_addresses.insert(device.jid).second) return false;
            if (device.pid && (*device.pid == 0 || !pids.insert(*device.pid).second)) return false;
        }
    }
    return true;
}

bool ssrcs_hold(const GroupCallSnapshot& s) {
    std::set<std::uint32_t> pids;
    std::set<std::string> texts;
    std::array<std::set<std::uint32_t>, 3> picked;  // s0, s2 and s6 of every device
    std::unordered_set<std::uint32_t> all;
    for (const auto& user : s.users) {
        if (user.state != "connected") continue;
        for (const auto& device : user.devices) {
            if (!device.pid) continue;
            if (*device.pid == 0 || !pids.insert(*device.pid).second) return false;
            if (!texts.insert(normalized_address_text(device.jid)).second) return false;
            std::array<std::uint32_t, 9> ssrc;
            for (std::uint32_t k = 0; k < ssrc.size(); ++k)
                ssrc[k] = derive_ssrc(s.call_id, device.jid, k);
            if (!picked[0].insert(ssrc[0]).second || !picked[1].insert(ssrc[2]).second ||
                !picked[2].insert(ssrc[6]).second)
                return false;
            for (std::uint32_t value : ssrc)
                if (!all.insert(value).second) return false;
        }
    }
    return true;
}

void rebuild_tables(CallControlRecord& record, const GroupCallSnapshot& s) {
    // Both directions between each connected user's LID and phone-number forms.
    std::map<Jid, Jid> translate;
    for (const auto& user : s.users) {
        if (user.state != "connected" || !user.user_pn) continue;
        const Jid a = user.jid.to_non_ad(), b = user.user_pn->to_non_ad();
        translate.emplace(a, b);
        translate.emplace(b, a);
    }
    const auto through = [&](const Jid& address) {
        auto it = translate.find(address);
        return it == translate.end() ? address : it->second;
    };
    std::set<Jid> addresses;
    for (const Jid& address : record.addresses) addresses.insert(through(address));
    record.addresses = std::move(addresses);
    if (s.media == "audio") {
        record.per_device.clear();
    } else {
        std::map<Jid, std::uint32_t> per_device;
        for (auto& [address, value] : record.per_device)
            per_device.emplace(through(address), value);
        record.per_device = std::move(per_device);
    }
}

}  // namespace

std::string normalized_address_text(const Jid& address) {
    std::string text = address.to_string();
    if (address.server == JidServer::Lid && address.device == 0) {
        if (auto at = text.find('@'); at != std::string::npos) text.insert(at, ":0");
    }
    return text;
}

std::uint32_t derive_ssrc(std::string_view call_id, const Jid& device, std::uint32_t index) {
    const std::string info = normalized_address_text(device);
    const std::array<std::uint8_t, 4> salt = {
        static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
        static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
    std::array<std::uint8_t, 4> out{};
    const auto derived = corvana_signal::crypto::hkdf_sha256(
        corvana_core::text::bytes_of(call_id), std::span<const std::uint8_t>(salt),
        corvana_core::text::bytes_of(info), out);
    if (!derived) corvana_runtime::fatal("4 bytes within HKDF limit");
    return std::uint32_t{out[0]} | std::uint32_t{out[1]} << 8 | std::uint32_t{out[2]} << 16 |
           std::uint32_t{out[3]} << 24;
}

GroupCallSnapshotOutcome apply_group_snapshot(CallControlRecord& record,
                                              GroupCallSnapshot snapshot) {
    if (snapshot.call_id != record.call_id || snapshot.call_creator != record.call_creator)
        return Outcome::IdentityMismatch;
    if (!limits_hold(snapshot)) return Outcome::InvalidSnapshot;
    if (snapshot.relay && snapshot.relay->transaction_id &&
        *snapshot.relay->transaction_id != snapshot.transaction_id)
        return Outcome::InvalidSnapshot;
    if (!users_hold(snapshot) || !ssrcs_hold(snapshot)) return Outcome::InvalidSnapshot;
    if (record.current) {
        const GroupCallSnapshot& current = *record.current;
        if (current.transaction_id >= snapshot.transaction_id) return Outcome::Stale;
        if (current.group_jid) {
            if (!snapshot.group_jid) {
                snapshot.group_jid = current.group_jid;
            } else if (*snapshot.group_jid != *current.group_jid) {
                return Outcome::IdentityMismatch;
            }
        }
    }
    rebuild_tables(record, snapshot);
    record.current = std::move(snapshot);
    return Outcome::Applied;
}

ResidentSession ResidentSession::create() {
    return ResidentSession{
        std::make_shared<LockedStatus>(),
        corvana_runtime::Channel<ControlEvent>::make(command_capacity),
        corvana_runtime::Channel<std::uint8_t>::make(command_capacity),
        std::nullopt,
        {},
        {},
    };
}

ResidentStatus snapshot_resident_session(LockedStatus& locked) {
    std::lock_guard lock(locked.mutex);
    if (locked.poisoned) return {};
    return locked.status;
}

bool update_participant_locked(LockedStatus& locked, std::optional<ControlGate>& gate,
                               ControlEvent event) {
    std::lock_guard lock(locked.mutex);
    if (!gate) return false;
    return gate->try_dispatch(std::move(event));
}

void tear_down(ResidentSession session) {
    if (session.on_complete) session.on_complete();
    session.key.resize(session.key.capacity());
    OPENSSL_cleanse(session.key.data(), session.key.size());
}

}  // namespace corvana_core::voip
