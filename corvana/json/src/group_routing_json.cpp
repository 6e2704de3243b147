#include "corvana_json/group_routing_json.hpp"

namespace corvana_json {

namespace {

using corvana_binary::Jid;

constexpr auto group_routing_form = record_form<GroupRoutingInfoDe>(
    "GroupRoutingInfoDe", field("participants", &GroupRoutingInfoDe::participants),
    field("addressing_mode", &GroupRoutingInfoDe::addressing_mode),
    field("is_community_announce", &GroupRoutingInfoDe::is_community_announce, Need::Default)
        .omit_when_absent(),
    field("lid_to_pn_map", &GroupRoutingInfoDe::lid_to_pn_map, Need::Default,
          OrderedMap<Codec<Jid>>{}));

}  // namespace

std::expected<GroupRoutingInfoDe, Error> Codec<GroupRoutingInfoDe>::read(const Value& v) const {
    return group_routing_form.read(v);
}

void Codec<GroupRoutingInfoDe>::write(Writer& w, const GroupRoutingInfoDe& info) const {
    group_routing_form.write(w, info);
}

namespace group_routing_json {

std::string write(const GroupRoutingInfoDe& info) {
    return write_text(info, group_routing_form);
}

std::expected<std::string, Error> encode(const GroupRoutingInfoDe& info) {
    return write_checked(info, group_routing_form);
}

std::expected<GroupRoutingInfoDe, Error> read(std::string_view text) {
    return read_text(text, group_routing_form);
}

std::expected<GroupRoutingInfoDe::LidToPn, Error> read_lid_to_pn_map(const Value& v) {
    return OrderedMap<Codec<Jid>>{}.read(v);
}

}  // namespace group_routing_json

}  // namespace corvana_json
