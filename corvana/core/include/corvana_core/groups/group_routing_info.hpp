#pragma once

// A group's participants with the mapping between their LID and phone-number addresses, looked up
// in both directions by binary search over compact arrays.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_json/group_routing_json.hpp"

namespace corvana_core {

struct LidEntry {
    std::string lid;             // the LID user text
    corvana_binary::Jid phone;   // the phone-number address
    friend bool operator==(const LidEntry&, const LidEntry&) = default;
};

using LidToPhoneMap = std::unordered_map<std::string, corvana_binary::Jid>;

class GroupRoutingInfo {
public:
    std::vector<corvana_binary::Jid> participants;
    corvana_json::AddressingMode addressing_mode = corvana_json::AddressingMode::Pn;
    std::optional<bool> is_community_announce;

    GroupRoutingInfo() = default;
    GroupRoutingInfo(std::vector<corvana_binary::Jid> participants, corvana_json::AddressingMode mode,
                     LidToPhoneMap lid_to_phone);
    static GroupRoutingInfo from_de(corvana_json::GroupRoutingInfoDe de);
    // The stored form, entries in LID-text order.
    corvana_json::GroupRoutingInfoDe to_de() const;

    static std::vector<LidEntry> entries_from_map(LidToPhoneMap map);
    static std::vector<LidEntry> sort_entries(std::vector<LidEntry> entries);
    // A stable order of positions: by LID text, or with `by_phone` by phone user text, then LID.
    static std::vector<std::uint32_t> sorted_order(const std::vector<LidEntry>& entries, bool by_phone);
    // One position per phone user text, sorted by it; the greatest LID text wins a tie.
    static std::vector<std::uint32_t> build_lookup_index(const std::vector<LidEntry>& entries);

    void set_lid_entries(std::vector<LidEntry> entries);
    void replace_lid_map(LidToPhoneMap map);
    // LID-addressed groups only; a LID already mapped keeps its phone address.
    void merge_lid_entries(std::vector<LidEntry> entries);
    // Drops members (by user text, either address form) with their mappings.
    void remove_participants(std::span<const std::string> users);

    const corvana_binary::Jid* lookup_by_text(std::string_view lid) const;
    std::pair<bool, std::size_t> find_by_phone(std::string_view phone_user) const;
    // A mapped phone-number address as its LID address (same device); anything else unchanged.
    corvana_binary::Jid to_lid_jid(const corvana_binary::Jid& jid) const;
    std::vector<std::string> lids_of_phones(std::span<const std::string> phone_users) const;

    const std::vector<LidEntry>& lid_entries() const { return entries_; }
    const std::vector<std::uint32_t>& phone_index() const { return phone_index_; }

private:
    std::vector<LidEntry> entries_;
    std::vector<std::uint32_t> phone_index_;
};

// (found, position) of `key` among entries sorted by LID text; the insertion point when absent.
std::pair<bool, std::size_t> binary_search_compact_str(const std::vector<LidEntry>& entries, std::string_view key);

}  // namespace corvana_core
