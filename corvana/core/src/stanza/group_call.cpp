#include "corvana_core/stanza/group_call.hpp"

#include "stanza/call_reader.hpp"

namespace corvana_core::call {

using corvana_binary::Jid;
using corvana_binary::Node;
using call_stanza::bytes_of;
using call_stanza::CallAttrReader;

namespace {

constexpr std::size_t max_token_slots = 64;

std::vector<std::uint8_t> first_child_bytes(const Node& parent, std::string_view tag) {
    if (const Node* child = parent.child_by_tag(tag))
        if (const auto* bytes = bytes_of(*child)) return *bytes;
    return {};
}

std::span<const Node> children_of(const Node& node) {
    if (const auto* kids = node.children()) return *kids;
    return {};
}

}  // namespace

std::expected<std::optional<GroupCallSnapshot>, Error> parse_group_snapshot(const Node& envelope,
                                                                            SnapshotEnvelope kind) {
    const bool offer = kind == SnapshotEnvelope::Offer;
    if (envelope.tag != (offer ? "offer" : "group_update"))
        return std::unexpected(Error("unexpected group snapshot envelope"));
    const Node* group_info = envelope.child_by_tag("group_info");
    if (!group_info) {
        if (offer) return std::nullopt;  // a one-to-one offer
        return std::unexpected(Error("group_update is missing group_info"));
    }

    CallAttrReader r(envelope);
    std::string call_id = r.required_str("call-id");
    Jid call_creator = r.required_jid("call-creator");
    if (!offer) r.reject_unexpected();
    if (r.failed()) return r.error();

    // Kept for the offer's checks, which compare against them.
    const std::string offer_call_id = offer ? call_id : std::string();
    const Jid offer_creator = offer ? call_creator : Jid();
    auto snapshot = parse_group_info(*group_info, std::move(call_id), std::move(call_creator));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));

    if (!offer) {
        const Node* upgrade = envelope.child_by_tag("av_upgrade");
        snapshot->av_upgradable = call_stanza::av_upgradable_flag(upgrade ? &upgrade->attrs : nullptr);
        if (const Node* relay = envelope.child_by_tag("relay")) {
            auto parsed = parse_group_relay(*relay);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            snapshot->relay = *std::move(parsed);
        }
        return snapshot;
    }

    if (auto offer_group = r.optional_jid("group-jid")) {
        if (snapshot->group_jid && !(*snapshot->group_jid == *offer_group))
            return std::unexpected(Error("group_info group-jid does not match offer"));
        snapshot->group_jid = std::move(offer_group);
    }
    if (auto info_call_id = group_info->attr_text("call-id"); info_call_id && *info_call_id != offer_call_id)
        return std::unexpected(Error("group_info call-id does not match offer"));
    CallAttrReader info_reader(*group_info);
    if (auto info_creator = info_reader.optional_jid("call-creator"); info_creator && !(*info_creator == offer_creator))
        return std::unexpected(Error("group_info call-creator does not match offer"));
    if (const auto* joinable = envelope.attrs.find("joinable"))
        snapshot->joinable = joinable->text() && joinable->text()->view() == "1";
    return snapshot;
}

std::expected<GroupCallSnapshot, Error> parse_group_update(const Node& group_update) {
    auto snapshot = parse_group_snapshot(group_update, SnapshotEnvelope::GroupUpdate);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (!*snapshot) return std::unexpected(Error("group_update is missing group_info"));
    return **std::move(snapshot);
}

std::expected<GroupCallSnapshot, Error> parse_group_info(const Node& group_info, std::string call_id,
                                                         Jid call_creator) {
    CallAttrReader r(group_info);
    GroupCallSnapshot s;
    s.group_jid = r.optional_jid("group-jid");
    s.media = r.required_str("media");
    s.transaction_id = r.required_u32("transaction-id");
    s.connected_limit = r.required_u32("connected-limit");
    s.joinable = r.flag("joinable");
    s.rekey = r.flag("rekey");
    if (r.failed()) return r.error();
    for (const Node& child : children_of(group_info)) {
        if (child.tag != "user") continue;
        auto user = parse_group_user(child);
        if (!user) return std::unexpected(std::move(user.error()));
        s.users.push_back(*std::move(user));
    }
    s.call_id = std::move(call_id);
    s.call_creator = std::move(call_creator);
    return s;
}

std::expected<GroupCallUser, Error> parse_group_user(const Node& user) {
    CallAttrReader r(user);
    GroupCallUser u;
    u.jid = r.required_jid("jid");
    u.user_pn = r.optional_jid("user_pn");
    u.state = r.optional_str("state");
    u.type = r.optional_str("type");
    if (r.failed()) return r.error();
    for (const Node& child : children_of(user)) {
        if (child.tag != "device") continue;
        auto device = parse_group_device(child);
        if (!device) return std::unexpected(std::move(device.error()));
        u.devices.push_back(*std::move(device));
    }
    return u;
}

std::expected<GroupCallDevice, Error> parse_group_device(const Node& device) {
    CallAttrReader r(device);
    GroupCallDevice d;
    d.jid = r.required_jid("jid");
    d.platform = r.optional_str("platform");
    d.pid = r.optional_u32("pid");
    if (r.failed()) return r.error();
    if (const Node* capability = device.child_by_tag("capability")) {
        CallAttrReader cr(*capability);
        d.capability_version = cr.optional_u32("ver");
        if (cr.failed()) return cr.error();
        if (const auto* bytes = bytes_of(*capability)) d.capability = *bytes;
    }
    return d;
}

std::expected<GroupCallRelay, Error> parse_group_relay(const Node& relay) {
    CallAttrReader r(relay);
    GroupCallRelay g;
    g.transaction_id = r.optional_u32("transaction-id");
    g.self_pid = r.optional_u32("self_pid");
    g.uuid = r.required_str("uuid");
    g.participant_uuid = r.required_str("participant_uuid");
    g.attribute_padding = r.flag("attribute_padding");
    g.warp_mi_tag_len = r.optional_u32("warp_mi_tag_len");
    if (r.failed()) return r.error();
    const auto children = children_of(relay);
    for (const Node& child : children) {
        if (child.tag != "te2") continue;
        auto endpoint = parse_relay_endpoint(child);
        if (!endpoint) return std::unexpected(std::move(endpoint.error()));
        g.endpoints.push_back(*std::move(endpoint));
    }
    g.key = first_child_bytes(relay, "key");
    g.hbh_key = first_child_bytes(relay, "hbh_key");
    g.tokens = collect_indexed_tokens(children, "token");
    g.auth_tokens = collect_indexed_tokens(children, "auth_token");
    return g;
}

std::vector<std::vector<std::uint8_t>> collect_indexed_tokens(std::span<const Node> children,
                                                              std::string_view tag) {
    std::vector<std::vector<std::uint8_t>> tokens;
    for (const Node& child : children) {
        if (child.tag != tag) continue;
        const auto* bytes = bytes_of(child);
        if (!bytes) continue;
        std::uint64_t index = tokens.size();
        if (const auto id = child.attr_text("id"))
            if (auto n = corvana_binary::parse_unsigned(*id, UINT64_MAX)) index = *n;
        if (index >= max_token_slots) continue;
        if (index >= tokens.size()) tokens.resize(index + 1);
        tokens[index] = *bytes;
    }
    return tokens;
}

}  // namespace corvana_core::call
