#include "corvana_core/send/resolved_devices.hpp"

#include <unordered_set>

#include "corvana_core/messages/participant_hash.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core {

using corvana_binary::Jid;
namespace log = corvana_runtime::log;

namespace {

constexpr std::string_view log_target = "corvana_core::send::resolved_devices";

bool same_device(const Jid& a, const Jid& b) { return a.user.view() == b.user.view() && a.device == b.device; }

}  // namespace

std::variant<const JidListPair*, JidListPair> ResolvedDevices::offer_derived(JidListPair candidate) {
    if (candidate.first.size() != devices.size()) return candidate;
    if (const JidListPair* held = derived.get()) return held;
    return &derived.set(std::move(candidate));
}

namespace dm {

ResolvedDevices collect_target_devices(std::vector<Jid> list, const Jid& own_pn, const std::optional<Jid>& own_lid) {
    std::size_t n = list.size();
    std::size_t i = 0;
    std::size_t a = 0;
    auto is_sender = [&](const Jid& j) { return same_device(j, own_pn) || (own_lid && same_device(j, *own_lid)); };
    auto is_own_user = [&](const Jid& j) {
        return j.user.view() == own_pn.user.view() || (own_lid && j.user.view() == own_lid->user.view());
    };
    while (i < n) {
        bool done = false;
        while (is_sender(list[i])) {
            list[i] = std::move(list[n - 1]);
            --n;
            if (i >= n) {
                done = true;
                break;
            }
        }
        if (done) break;
        if (!is_own_user(list[i])) {
            std::swap(list[i], list[a]);
            ++a;
        }
        ++i;
    }
    list.resize(n);
    list.shrink_to_fit();
    return ResolvedDevices(std::move(list), a);
}

std::span<const Jid> recipient_devices_slice(const ResolvedDevices& r) {
    return std::span<const Jid>(r.devices).first(r.split);
}

std::span<const Jid> own_devices_slice(const ResolvedDevices& r) {
    return std::span<const Jid>(r.devices).subspan(r.split);
}

}  // namespace dm

namespace lists {

JidListPair freeze_pair(std::vector<Jid> first, std::vector<Jid> second) {
    first.shrink_to_fit();
    second.shrink_to_fit();
    return {std::move(first), std::move(second)};
}

}  // namespace lists

namespace resolved_devices {

std::optional<std::string> participant_hash(const ResolvedDevices& resolved) {
    if (const std::string* held = resolved.phash.get()) return *held;
    auto hash = messages::participant_list_hash(resolved.devices);
    if (!hash) {
        log::warn(log_target, "Failed to compute DM phash: {}", hash.error().to_string());
        return std::nullopt;
    }
    resolved.phash.set(*hash);  // a hash set meanwhile by another task wins; the texts are equal
    return *hash;
}

std::optional<std::string> compute_participant_hash(std::span<const Jid> participants, const Jid& own_device) {
    std::vector<Jid> all;
    all.reserve(participants.size() + 1);
    bool has_own = false;
    std::unordered_set<Jid> seen;
    seen.reserve(participants.size() + 1);
    for (const Jid& p : participants) {
        has_own = has_own || same_device(p, own_device);
        if (seen.insert(p).second) all.push_back(p);
    }
    if (!has_own) all.push_back(own_device);
    auto hash = messages::participant_list_hash(all);
    if (!hash) {
        log::warn(log_target, "Failed to compute group phash: {}", hash.error().to_string());
        return std::nullopt;
    }
    return *hash;
}

std::optional<std::string> cached_participant_hash(const ResolvedDevices& resolved, const Jid& own_device) {
    if (const auto* held = resolved.group_phash.get()) {
        if (held->first == own_device) return held->second;
        return compute_participant_hash(resolved.devices, own_device);
    }
    auto hash = compute_participant_hash(resolved.devices, own_device);
    if (hash) resolved.group_phash.set({own_device, *hash});
    return hash;
}

}  // namespace resolved_devices

}  // namespace corvana_core
