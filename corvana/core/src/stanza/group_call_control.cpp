#include <fmt/format.h>

#include "corvana_core/stanza/group_call.hpp"
#include "stanza/call_reader.hpp"

namespace corvana_core::call {

using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::StaticText;
using call_stanza::bytes_of;
using call_stanza::CallAttrReader;

namespace {

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// An address's user text counts only beyond what the address holds inline.
std::uint64_t retained_user_bytes(const Jid& jid) {
    return jid.user.size() > corvana_binary::ShortString::inline_capacity ? jid.user.size() : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_rekey_type(std::string_view type) { return type == "msg" || type == "pkmsg"; }

}  // namespace

std::expected<bool, Error> parse_user_action(const Node& node) {
    if (node.tag != "user_action") return fail("expected a user_action stanza");
    CallAttrReader r(node);
    const std::string action = r.required_str("action");
    (void)r.required_str("call-id");
    (void)r.required_jid("call-creator");
    r.reject_unexpected();
    if (r.failed()) return r.error();
    if (action != "raise_hand") return fail("unsupported group user action");
    const Node* hand = node.child_by_tag("raise_hand");
    if (!hand) return fail("user_action is missing raise_hand");
    const auto state = hand->attr_text("raise-hand-state");
    if (state == "1") return true;
    if (state == "0") return false;
    return fail("invalid raise-hand-state");
}

std::expected<ScreenShareState, Error> parse_screen_share(const Node& node) {
    if (node.tag != "screen_share") return fail("expected a screen_share stanza");
    CallAttrReader r(node);
    (void)r.required_str("call-id");
    (void)r.required_jid("call-creator");
    const std::uint32_t state = r.required_u32("screenshare_state");
    if (r.failed()) return r.error();
    if (state != 1 && state != 2) return fail("unsupported screen-share state");
    ScreenShareState s;
    s.active = state == 2;
    s.version = r.required_u32("version");
    s.screen_share_id = r.optional_u32("screen_share_id");
    r.reject_unexpected();
    if (r.failed()) return r.error();
    return s;
}

std::expected<WaitingRoomSnapshot, Error> parse_waiting_room_update(const Node& node) {
    if (node.tag != "waiting_room_update") return fail("expected a waiting_room_update stanza");
    CallAttrReader r(node);
    const std::string call_id = r.required_str("call-id");
    const Jid call_creator = r.required_jid("call-creator");
    r.reject_unexpected();
    if (r.failed()) return r.error();
    const Node* room = node.child_by_tag("waiting_room");
    if (!room) return fail("waiting_room_update is missing waiting_room");
    auto snapshot = parse_waiting_room(*room);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (snapshot->call_id != call_id || !(snapshot->call_creator == call_creator))
        return fail("waiting-room update identity mismatch");
    return snapshot;
}

std::expected<WaitingRoomSnapshot, Error> parse_waiting_room(const Node& node) {
    if (node.tag != "waiting_room") return fail("expected a waiting_room stanza");
    CallAttrReader r(node);
    WaitingRoomSnapshot s;
    s.call_id = r.required_str("call-id");
    s.call_creator = r.required_jid("call-creator");
    s.link_token = r.required_str("link-token");
    const std::string media = r.required_str("media");
    if (r.failed()) return r.error();
    auto video = call_stanza::call_link_media(media);
    if (!video) return std::unexpected(std::move(video.error()));
    s.video = *video;
    s.enabled = r.flag("enabled");
    s.is_admin = r.flag("is_admin");
    s.transaction_id = r.optional_u32("transaction-id");
    if (r.failed()) return r.error();

    std::uint64_t retained = 0;
    if (const auto* children = node.children()) {
        for (const Node& child : *children) {
            if (child.tag != "user") continue;
            if (s.users.size() >= WaitingRoomSnapshot::max_users)
                return fail("waiting-room snapshot exceeds the user limit");
            CallAttrReader ur(child);
            WaitingRoomUser u;
            u.jid = ur.required_jid("jid");
            u.user_pn = ur.optional_jid("user_pn");
            u.state = ur.required_str("state");
            if (ur.failed()) return ur.error();
            std::uint64_t share = 88 + u.state.size() + retained_user_bytes(u.jid);
            if (u.user_pn) share += retained_user_bytes(*u.user_pn);
            retained = saturating_add(retained, share);
            if (retained > WaitingRoomSnapshot::max_retained_bytes)
                return fail("waiting-room snapshot exceeds the retained-byte limit");
            s.users.push_back(std::move(u));
        }
    }
    return s;
}

std::expected<GroupEpochRekey, Error> parse_enc_rekey(const Node& node) {
    if (node.tag != "enc_rekey") return fail("expected an enc_rekey stanza");
    CallAttrReader r(node);
    GroupEpochRekey k;
    k.call_id = r.required_str("call-id");
    k.call_creator = r.required_jid("call-creator");
    k.transaction_id = r.required_u32("transaction-id");
    r.reject_unexpected();
    if (r.failed()) return r.error();

    const Node* encopt = node.child_by_tag("encopt");
    if (!encopt) return fail("enc_rekey is missing encopt");
    CallAttrReader opt(*encopt);
    const std::uint32_t keygen = opt.required_u32("keygen");
    if (opt.failed()) return opt.error();

    const Node* enc = node.child_by_tag("enc");
    if (!enc) return fail("enc_rekey is missing enc");
    CallAttrReader er(*enc);
    std::string type = er.required_str("type");
    const std::uint32_t version = er.required_u32("v");
    if (er.failed()) return er.error();
    if (keygen != 2 || version != 2 || !is_rekey_type(type)) return fail("unsupported group epoch encryption");

    const auto* ciphertext = bytes_of(*enc);
    if (!ciphertext || ciphertext->empty()) return fail("enc_rekey has no ciphertext");
    k.encryption_type = std::move(type);
    k.ciphertext = *ciphertext;
    k.keygen = keygen;
    k.version = version;
    return k;
}

std::expected<void, Error> check_call_identity(std::string_view call_id, std::string_view stanza_id,
                                               const Jid& creator) {
    if (call_id.empty()) return fail("call id is required");
    if (stanza_id.empty()) return fail("call stanza id is required");
    if (creator.user.empty()) return fail("call creator is required");
    return {};
}

Node wrap_call_stanza(const Jid& to, std::string_view stanza_id, Node child) {
    return NodeBuilder("call").attr_jid("to", to).attr("id", stanza_id).child(std::move(child)).build();
}

std::expected<Node, Error> build_group_epoch_rekey(const GroupEpochRekeyRequest& request) {
    if (auto ok = check_call_identity(request.call_id, request.stanza_id, request.call_creator); !ok)
        return std::unexpected(std::move(ok.error()));
    if (request.transaction_id == 0) return fail("group epoch transaction id must be non-zero");
    const auto& ciphertext = request.ciphertext;
    if (!(ciphertext.target == request.to)) return fail("group epoch ciphertext target does not match stanza target");
    if (ciphertext.bytes.empty()) return fail("group epoch ciphertext is empty");
    if (!is_rekey_type(ciphertext.encryption_type)) return fail("unsupported group epoch encryption type");
    if (ciphertext.encryption_type == "pkmsg" && !request.device_identity)
        return fail("pre-key group epoch requires device identity");

    std::vector<Node> children;
    children.push_back(NodeBuilder("encopt").attr("keygen", "2").build());
    children.push_back(NodeBuilder("enc")
                           .attr("v", "2")
                           .attr("type", ciphertext.encryption_type)
                           .attr("count", "0")
                           .bytes(ciphertext.bytes)
                           .build());
    if (request.device_identity)
        children.push_back(NodeBuilder("device-identity").bytes(*request.device_identity).build());
    Node rekey = NodeBuilder("enc_rekey")
                     .attr("call-id", request.call_id)
                     .attr_jid("call-creator", request.call_creator)
                     .attr_u32("transaction-id", request.transaction_id)
                     .children(std::move(children))
                     .build();
    return wrap_call_stanza(request.to, request.stanza_id, std::move(rekey));
}

std::expected<void, Error> check_call_ack_envelope(const Node& ack, std::string_view expected_type) {
    const auto cls = ack.attr_text("class");
    const auto type = ack.attr_text("type");
    if (ack.tag != "ack" || cls != "call" || type != expected_type)
        return fail(fmt::format("unexpected {} ack envelope", expected_type));
    if (const auto error = ack.attr_text("error"); error && !error->empty())
        return fail(fmt::format("{} rejected with error {}", expected_type, *error));
    return {};
}

std::expected<std::string, Error> parse_link_join_ack(const Node& ack) {
    if (auto ok = check_call_ack_envelope(ack, "link_join"); !ok) return std::unexpected(std::move(ok.error()));
    std::optional<std::string> room_call_id, group_call_id;
    if (const Node* room = ack.child_by_tag("waiting_room")) {
        auto id = call_stanza::required_str_attr(room->attrs, "call-id");
        if (!id) return std::unexpected(std::move(id.error()));
        room_call_id = *std::move(id);
    }
    if (const Node* group = ack.child_by_tag("group_info")) {
        auto id = call_stanza::required_str_attr(group->attrs, "call-id");
        if (!id) return std::unexpected(std::move(id.error()));
        group_call_id = *std::move(id);
    }
    if (!room_call_id && !group_call_id) return fail("<link_join> ack has neither waiting_room nor group_info");
    if (room_call_id && group_call_id && *room_call_id != *group_call_id)
        return fail("waiting-room and admitted group identities differ");
    return room_call_id ? *std::move(room_call_id) : *std::move(group_call_id);
}

std::optional<Node> build_ack(const Node& call, std::string_view handled_tag) {
    if (call.tag != "call" || handled_tag.empty()) return std::nullopt;
    const auto* id = call.attrs.find("id");
    const auto* from = call.attrs.find("from");
    if (!id || !from) return std::nullopt;
    Node ack = NodeBuilder("ack").attr("class", "call").build();
    ack.attrs.insert(StaticText("id"), *id);
    ack.attrs.insert(StaticText("to"), *from);
    ack.attrs.insert(StaticText("type"), corvana_binary::NodeValue(corvana_binary::ShortString(handled_tag)));
    if (const auto* participant = call.attrs.find("participant");
        participant && participant->to_string() != from->to_string())
        ack.attrs.insert(StaticText("participant"), *participant);
    if (const auto* recipient = call.attrs.find("recipient")) ack.attrs.insert(StaticText("recipient"), *recipient);
    return ack;
}

}  // namespace corvana_core::call
