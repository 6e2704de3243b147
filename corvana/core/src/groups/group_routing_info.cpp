#include "corvana_core/groups/group_routing_info.hpp"

#include <algorithm>
#include <unordered_set>

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_json::AddressingMode;

namespace {

bool less_by(const LidEntry& a, const LidEntry& b, bool by_phone) {
    if (by_phone) {
        auto pa = a.phone.user.view();
        auto pb = b.phone.user.view();
        if (pa != pb) return pa < pb;
    }
    return a.lid < b.lid;
}

}  // namespace

std::vector<std::uint32_t> GroupRoutingInfo::sorted_order(const std::vector<LidEntry>& entries, bool by_phone) {
    const std::size_t n = entries.size();
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    if (n < 2) return order;
    std::vector<std::uint32_t> other(n, 0);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            std::size_t mid = std::min(lo + width, n);
            std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo, j = mid, k = lo;
            // Left first on ties: stable.
            while (i < mid && j < hi)
                other[k++] = !less_by(entries[order[j]], entries[order[i]], by_phone) ? order[i++] : order[j++];
            while (i < mid) other[k++] = order[i++];
            while (j < hi) other[k++] = order[j++];
        }
        order.swap(other);
    }
    return order;
}

std::vector<LidEntry> GroupRoutingInfo::sort_entries(std::vector<LidEntry> entries) {
    auto order = sorted_order(entries, false);
    std::vector<LidEntry> sorted;
    sorted.reserve(entries.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
    sorted.shrink_to_fit();
    return sorted;
}

std::vector<LidEntry> GroupRoutingInfo::entries_from_map(LidToPhoneMap map) {
    std::vector<LidEntry> entries;
    entries.reserve(std::max<std::size_t>(4, map.size()));
    for (auto& [lid, phone] : map) entries.push_back({lid, std::move(phone)});
    return sort_entries(std::move(entries));
}

std::vector<std::uint32_t> GroupRoutingInfo::build_lookup_index(const std::vector<LidEntry>& entries) {
    auto order = sorted_order(entries, true);
    std::vector<std::uint32_t> index;
    index.reserve(order.size());
    for (std::uint32_t pos : order) {
        if (!index.empty() && entries[index.back()].phone.user.view() == entries[pos].phone.user.view())
            index.back() = pos;
        else
            index.push_back(pos);
    }
    index.shrink_to_fit();
    return index;
}

GroupRoutingInfo::GroupRoutingInfo(std::vector<Jid> participants_in, AddressingMode mode, LidToPhoneMap lid_to_phone)
    : participants(std::move(participants_in)), addressing_mode(mode) {
    entries_ = entries_from_map(std::move(lid_to_phone));
    phone_index_ = build_lookup_index(entries_);
}

GroupRoutingInfo GroupRoutingInfo::from_de(corvana_json::GroupRoutingInfoDe de) {
    LidToPhoneMap map;
    map.reserve(de.lid_to_pn_map.size());
    for (auto& [lid, phone] : de.lid_to_pn_map) map.insert_or_assign(std::move(lid), std::move(phone));
    GroupRoutingInfo info(std::move(de.participants), de.addressing_mode, std::move(map));
    info.is_community_announce = de.is_community_announce;
    return info;
}

corvana_json::GroupRoutingInfoDe GroupRoutingInfo::to_de() const {
    corvana_json::GroupRoutingInfoDe de;
    de.participants = participants;
    de.addressing_mode = addressing_mode;
    de.is_community_announce = is_community_announce;
    de.lid_to_pn_map.reserve(entries_.size());
    for (const auto& e : entries_) de.lid_to_pn_map.emplace_back(e.lid, e.phone);
    return de;
}

void GroupRoutingInfo::set_lid_entries(std::vector<LidEntry> entries) {
    entries_ = sort_entries(std::move(entries));
    phone_index_ = build_lookup_index(entries_);
}

void GroupRoutingInfo::replace_lid_map(LidToPhoneMap map) {
    entries_ = entries_from_map(std::move(map));
    phone_index_ = build_lookup_index(entries_);
}

void GroupRoutingInfo::merge_lid_entries(std::vector<LidEntry> fresh) {
    if (addressing_mode != AddressingMode::Lid) return;
    std::erase_if(fresh, [&](const LidEntry& e) { return binary_search_compact_str(entries_, e.lid).first; });
    if (fresh.empty()) return;
    for (const auto& e : entries_) fresh.push_back(e);
    auto sorted = sort_entries(std::move(fresh));
    // Stable sort: among equal LID texts the earliest given comes first and stays.
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const LidEntry& a, const LidEntry& b) { return a.lid == b.lid; }),
                 sorted.end());
    entries_ = std::move(sorted);
    phone_index_ = build_lookup_index(entries_);
}

void GroupRoutingInfo::remove_participants(std::span<const std::string> users) {
    std::unordered_set<std::string_view> gone(users.begin(), users.end());
    std::erase_if(participants, [&](const Jid& j) { return gone.contains(j.user.view()); });
    std::vector<std::string> lids = lids_of_phones(users);
    bool any_lid_key = false;
    for (const auto& u : users) any_lid_key = any_lid_key || binary_search_compact_str(entries_, u).first;
    if (!any_lid_key && lids.empty()) return;
    std::unordered_set<std::string_view> drop(lids.begin(), lids.end());
    drop.insert(gone.begin(), gone.end());
    std::vector<LidEntry> kept;
    kept.reserve(entries_.size());
    for (const auto& e : entries_)
        if (!drop.contains(e.lid)) kept.push_back(e);
    set_lid_entries(std::move(kept));
}

std::pair<bool, std::size_t> binary_search_compact_str(const std::vector<LidEntry>& entries, std::string_view key) {
    std::size_t lo = 0, hi = entries.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (std::string_view(entries[mid].lid) <= key)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0 && entries[lo - 1].lid == key) return {true, lo - 1};
    return {false, lo};
}

const Jid* GroupRoutingInfo::lookup_by_text(std::string_view lid) const {
    auto [found, pos] = binary_search_compact_str(entries_, lid);
    return found ? &entries_[pos].phone : nullptr;
}

std::pair<bool, std::size_t> GroupRoutingInfo::find_by_phone(std::string_view phone_user) const {
    std::size_t lo = 0, hi = phone_index_.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (entries_[phone_index_[mid]].phone.user.view() < phone_user)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < phone_index_.size() && entries_[phone_index_[lo]].phone.user.view() == phone_user)
        return {true, phone_index_[lo]};
    return {false, 0};
}

Jid GroupRoutingInfo::to_lid_jid(const Jid& jid) const {
    if (jid.server != JidServer::Pn) return jid;
    auto [found, pos] = find_by_phone(jid.user.view());
    if (!found) return jid;
    return Jid(entries_[pos].lid, JidServer::Lid, 0, jid.device, 0);
}

std::vector<std::string> GroupRoutingInfo::lids_of_phones(std::span<const std::string> phone_users) const {
    std::vector<std::string> out;
    for (const auto& user : phone_users) {
        auto [found, pos] = find_by_phone(user);
        if (found) out.push_back(entries_[pos].lid);
    }
    return out;
}

}  // namespace corvana_core
