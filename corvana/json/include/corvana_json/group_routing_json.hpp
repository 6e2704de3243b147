#pragma once

// The cached routing record of a group: {"participants" (address objects), "addressing_mode"
// ("pn" or "lid"), "is_community_announce" (left out when unknown), "lid_to_pn_map" (LID user
// text to phone-number address object, always written, in the record's order)}.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_json/jid_json.hpp"
#include "corvana_json/record.hpp"

namespace corvana_json {

// The stored form of a group's routing record, from which the in-memory record builds its
// sorted lookups.
struct GroupRoutingInfoDe {
    using LidToPn = std::vector<std::pair<std::string, corvana_binary::Jid>>;

    std::vector<corvana_binary::Jid> participants;
    AddressingMode addressing_mode = AddressingMode::Pn;
    std::optional<bool> is_community_announce;
    // In the order met; a LID given twice keeps its later address.
    LidToPn lid_to_pn_map;

    friend bool operator==(const GroupRoutingInfoDe&, const GroupRoutingInfoDe&) = default;
};

template <>
struct Codec<GroupRoutingInfoDe> {
    using type = GroupRoutingInfoDe;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, const type& info) const;
};

namespace group_routing_json {

std::string write(const GroupRoutingInfoDe& info);
// The same text, or the refusal when a text of the record is not UTF-8 (the plain writer would
// store it altered).
std::expected<std::string, Error> encode(const GroupRoutingInfoDe& info);
std::expected<GroupRoutingInfoDe, Error> read(std::string_view text);
// The "lid_to_pn_map" object alone; null or any other kind is an invalid type.
std::expected<GroupRoutingInfoDe::LidToPn, Error> read_lid_to_pn_map(const Value& v);

}  // namespace group_routing_json

}  // namespace corvana_json
