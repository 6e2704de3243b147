#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_nodes.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_core/stanza/group_call.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using test::AttrList;
using test::bytes_node;
using test::node;

const std::string creator = "4915100000001@" + std::string(corvana_binary::service::pn_server);
const std::string someone = "4915100000002@" + std::string(corvana_binary::service::pn_server);

template <class T>
std::string error_of(const std::expected<T, corvana_runtime::Error>& r) {
    return r ? "" : r.error().to_string();
}

AttrList ids(AttrList extra = {}) {
    AttrList a{{"call-id", "C1"}, {"call-creator", creator}};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

TEST(GroupCallUserAction, RaiseHand) {
    struct Case {
        const char* what;
        Node n;
        std::string error;
        bool raised;
    };
    const Case cases[] = {
        {"raised", node("user_action", ids({{"action", "raise_hand"}}), {node("raise_hand", {{"raise-hand-state", "1"}})}), "", true},
        {"lowered", node("user_action", ids({{"action", "raise_hand"}}), {node("raise_hand", {{"raise-hand-state", "0"}})}), "", false},
        {"state absent", node("user_action", ids({{"action", "raise_hand"}}), {node("raise_hand", {})}), "invalid raise-hand-state", false},
        {"state 2", node("user_action", ids({{"action", "raise_hand"}}), {node("raise_hand", {{"raise-hand-state", "2"}})}),
         "invalid raise-hand-state", false},
        {"state +1", node("user_action", ids({{"action", "raise_hand"}}), {node("raise_hand", {{"raise-hand-state", "+1"}})}),
         "invalid raise-hand-state", false},
        // The action is checked before any child is looked at.
        {"other action without child", node("user_action", ids({{"action", "wave"}})), "unsupported group user action", false},
        {"no raise_hand child", node("user_action", ids({{"action", "raise_hand"}})), "user_action is missing raise_hand", false},
        {"wrong tag", node("screen_share", ids({{"action", "raise_hand"}})), "expected a user_action stanza", false},
        {"missing action", node("user_action", ids()), "missing group-call string attribute", false},
        {"missing call-id", node("user_action", {{"action", "raise_hand"}, {"call-creator", creator}}),
         "missing group-call string attribute", false},
        {"malformed creator", node("user_action", {{"action", "raise_hand"}, {"call-id", "C"}, {"call-creator", "a@b@c"}}),
         "missing or invalid group-call jid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call::parse_user_action(c.n);
        EXPECT_EQ(error_of(r), c.error);
        if (r) {
            EXPECT_EQ(*r, c.raised);
        }
    }
}

TEST(GroupCallScreenShare, States) {
    struct Case {
        const char* what;
        AttrList attrs;
        std::string error;
        ScreenShareState state;
    };
    const Case cases[] = {
        {"started without id", ids({{"screenshare_state", "2"}, {"version", "4"}}), "", {true, 4, std::nullopt}},
        {"stopped with id", ids({{"screenshare_state", "1"}, {"version", "5"}, {"screen_share_id", "9"}}), "", {false, 5, 9}},
        {"state 0", ids({{"screenshare_state", "0"}, {"version", "1"}}), "unsupported screen-share state", {}},
        {"state 3", ids({{"screenshare_state", "3"}, {"version", "1"}}), "unsupported screen-share state", {}},
        {"state checked before version", ids({{"screenshare_state", "3"}}), "unsupported screen-share state", {}},
        {"missing version", ids({{"screenshare_state", "2"}}), "missing group-call integer attribute", {}},
        {"malformed id", ids({{"screenshare_state", "2"}, {"version", "1"}, {"screen_share_id", "x"}}),
         "invalid group-call integer attribute", {}},
        {"missing state", ids({{"version", "1"}}), "missing group-call integer attribute", {}},
        {"missing creator", {{"call-id", "C"}, {"screenshare_state", "2"}, {"version", "1"}}, "missing or invalid group-call jid", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call::parse_screen_share(node("screen_share", c.attrs));
        EXPECT_EQ(error_of(r), c.error);
        if (r) {
            EXPECT_EQ(*r, c.state);
        }
    }
    EXPECT_EQ(error_of(call::parse_screen_share(node("user_action", ids()))), "expected a screen_share stanza");
}

AttrList room_attrs(AttrList extra = {}) {
    AttrList a = ids({{"link-token", "T"}, {"media", "video"}});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

Node room_user(std::string state, std::string jid = "2001@lid") {
    return node("user", {{"jid", jid}, {"state", std::move(state)}});
}

Node room_with(std::vector<Node> users) { return node("waiting_room", room_attrs(), std::move(users)); }

TEST(GroupCallWaitingRoom, ReadsTheRoom) {
    auto r = call::parse_waiting_room(test::through_codec(
        node("waiting_room", room_attrs({{"enabled", "1"}, {"transaction-id", "8"}}),
             {node("user", {{"jid", "2001@lid"}, {"user_pn", someone}, {"state", "waiting"}}), node("other", {}),
              room_user("admitted", "2002@lid")})));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->call_id, "C1");
    EXPECT_EQ(r->call_creator, Jid::parse(creator).value());
    EXPECT_EQ(r->link_token, "T");
    EXPECT_TRUE(r->video);
    EXPECT_TRUE(r->enabled);
    EXPECT_FALSE(r->is_admin);
    EXPECT_EQ(r->transaction_id, 8u);
    ASSERT_EQ(r->users.size(), 2u);
    EXPECT_EQ(r->users[0].user_pn, Jid::parse(someone).value());
    EXPECT_EQ(r->users[1].state, "admitted");
}

TEST(GroupCallWaitingRoom, LimitsAndAttributes) {
    const std::string long_user(25, '7');  // beyond what an address holds inline
    auto users = [](std::size_t n, std::size_t state_len) {
        std::vector<Node> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(room_user(std::string(state_len, 's')));
        return v;
    };
    struct Case {
        const char* what;
        Node room;
        std::string error;
    };
    const std::string user_limit = "waiting-room snapshot exceeds the user limit";
    const std::string byte_limit = "waiting-room snapshot exceeds the retained-byte limit";
    const Case cases[] = {
        {"128 users", room_with(users(128, 1)), ""},
        {"129 users", room_with(users(129, 1)), user_limit},
        // The 129th user is refused before it is read.
        {"129th user unreadable",
         [&] {
             auto v = users(128, 1);
             v.push_back(node("user", {}));
             return room_with(std::move(v));
         }(),
         user_limit},
        // 103 x (88 + 10000) stays below 1 MiB; the 104th user crosses it.
        {"103 large users", room_with(users(103, 10000)), ""},
        {"104 large users", room_with(users(104, 10000)), byte_limit},
        {"exactly 1 MiB", room_with(users(1, 1048576 - 88)), ""},
        {"one byte over", room_with(users(1, 1048576 - 88 + 1)), byte_limit},
        {"long user text counts", room_with({room_user(std::string(1048576 - 88 - 25, 's'), long_user + "@lid")}), ""},
        {"long user text counts, one over", room_with({room_user(std::string(1048576 - 88 - 24, 's'), long_user + "@lid")}),
         byte_limit},
        {"24-byte user text is free", room_with({room_user(std::string(1048576 - 88, 's'), std::string(24, '7') + "@lid")}), ""},
        {"audio media", node("waiting_room", ids({{"link-token", "T"}, {"media", "audio"}})), ""},
        {"screen media", node("waiting_room", ids({{"link-token", "T"}, {"media", "screen"}})), "unsupported call-link media"},
        {"missing link-token", node("waiting_room", ids({{"media", "audio"}})), "missing group-call string attribute"},
        {"malformed transaction-id", node("waiting_room", room_attrs({{"transaction-id", "0x1"}})), "invalid group-call integer attribute"},
        {"user without state", room_with({node("user", {{"jid", "1@lid"}})}), "missing group-call string attribute"},
        {"user with malformed jid", room_with({node("user", {{"jid", "1@lid@x"}, {"state", "s"}})}), "missing or invalid group-call jid"},
        {"wrong tag", node("waiting_room_update", room_attrs()), "expected a waiting_room stanza"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(call::parse_waiting_room(c.room)), c.error);
    }
}

TEST(GroupCallWaitingRoom, UpdateIdentity) {
    const std::string other_creator = someone;
    struct Case {
        const char* what;
        Node update;
        std::string error;
    };
    const Case cases[] = {
        {"same call", node("waiting_room_update", ids(), {room_with({})}), ""},
        {"other call id", node("waiting_room_update", {{"call-id", "C2"}, {"call-creator", creator}}, {room_with({})}),
         "waiting-room update identity mismatch"},
        {"other creator", node("waiting_room_update", {{"call-id", "C1"}, {"call-creator", other_creator}}, {room_with({})}),
         "waiting-room update identity mismatch"},
        {"no room", node("waiting_room_update", ids()), "waiting_room_update is missing waiting_room"},
        {"room failure", node("waiting_room_update", ids(), {node("waiting_room", ids())}), "missing group-call string attribute"},
        {"wrong tag", node("waiting_room", ids(), {room_with({})}), "expected a waiting_room_update stanza"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(call::parse_waiting_room_update(c.update)), c.error);
    }
}

Node rekey_node(AttrList encopt, AttrList enc, std::optional<std::vector<std::uint8_t>> ciphertext) {
    Node e = ciphertext ? bytes_node("enc", enc, *ciphertext) : node("enc", enc);
    return node("enc_rekey", ids({{"transaction-id", "3"}}), {node("encopt", encopt), std::move(e)});
}

TEST(GroupCallEncRekey, Reads) {
    const std::vector<std::uint8_t> ct{1, 2, 3};
    struct Case {
        const char* what;
        Node n;
        std::string error;
    };
    const Case cases[] = {
        {"pre-key message", rekey_node({{"keygen", "2"}}, {{"type", "pkmsg"}, {"v", "2"}}, ct), ""},
        {"message", rekey_node({{"keygen", "2"}}, {{"type", "msg"}, {"v", "2"}}, ct), ""},
        {"empty ciphertext", rekey_node({{"keygen", "2"}}, {{"type", "pkmsg"}, {"v", "2"}}, std::vector<std::uint8_t>{}),
         "enc_rekey has no ciphertext"},
        {"no content", rekey_node({{"keygen", "2"}}, {{"type", "pkmsg"}, {"v", "2"}}, std::nullopt), "enc_rekey has no ciphertext"},
        {"version 1", rekey_node({{"keygen", "2"}}, {{"type", "pkmsg"}, {"v", "1"}}, ct), "unsupported group epoch encryption"},
        {"keygen 1", rekey_node({{"keygen", "1"}}, {{"type", "msg"}, {"v", "2"}}, ct), "unsupported group epoch encryption"},
        {"other type", rekey_node({{"keygen", "2"}}, {{"type", "skmsg"}, {"v", "2"}}, ct), "unsupported group epoch encryption"},
        {"missing keygen", rekey_node({}, {{"type", "msg"}, {"v", "2"}}, ct), "missing group-call integer attribute"},
        {"missing type", rekey_node({{"keygen", "2"}}, {{"v", "2"}}, ct), "missing group-call string attribute"},
        {"no encopt", node("enc_rekey", ids({{"transaction-id", "3"}}), {bytes_node("enc", {{"type", "msg"}, {"v", "2"}}, ct)}),
         "enc_rekey is missing encopt"},
        {"no enc", node("enc_rekey", ids({{"transaction-id", "3"}}), {node("encopt", {{"keygen", "2"}})}), "enc_rekey is missing enc"},
        {"missing transaction-id", node("enc_rekey", ids()), "missing group-call integer attribute"},
        {"wrong tag", node("enc", ids()), "expected an enc_rekey stanza"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call::parse_enc_rekey(c.n);
        EXPECT_EQ(error_of(r), c.error);
        if (!r) continue;
        EXPECT_EQ(r->call_id, "C1");
        EXPECT_EQ(r->transaction_id, 3u);
        EXPECT_EQ(r->ciphertext, ct);
        EXPECT_EQ(r->keygen, 2u);
        EXPECT_EQ(r->version, 2u);
    }
}

GroupEpochRekeyRequest rekey_request() {
    GroupEpochRekeyRequest r;
    r.to = Jid("4915100000002", JidServer::Pn, 0, 3);
    r.stanza_id = "S1";
    r.call_id = "C1";
    r.call_creator = Jid::parse(creator).value();
    r.transaction_id = 7;
    r.ciphertext = {r.to, "pkmsg", {5, 6}};
    r.device_identity = std::vector<std::uint8_t>{9};
    return r;
}

TEST(GroupCallEpochRekey, BuildChecksInOrder) {
    struct Case {
        const char* what;
        void (*change)(GroupEpochRekeyRequest&);
        std::string error;
    };
    const Case cases[] = {
        {"empty call id", [](GroupEpochRekeyRequest& r) { r.call_id.clear(); r.stanza_id.clear(); }, "call id is required"},
        {"empty stanza id", [](GroupEpochRekeyRequest& r) { r.stanza_id.clear(); r.transaction_id = 0; }, "call stanza id is required"},
        {"creator without user", [](GroupEpochRekeyRequest& r) { r.call_creator = Jid("", JidServer::Pn); r.transaction_id = 0; },
         "call creator is required"},
        {"transaction id 0", [](GroupEpochRekeyRequest& r) { r.transaction_id = 0; r.ciphertext.bytes.clear(); },
         "group epoch transaction id must be non-zero"},
        {"ciphertext for another device", [](GroupEpochRekeyRequest& r) { r.ciphertext.target = r.to.with_device(4); },
         "group epoch ciphertext target does not match stanza target"},
        {"empty ciphertext", [](GroupEpochRekeyRequest& r) { r.ciphertext.bytes.clear(); r.ciphertext.encryption_type = "x"; },
         "group epoch ciphertext is empty"},
        {"other type", [](GroupEpochRekeyRequest& r) { r.ciphertext.encryption_type = "skmsg"; },
         "unsupported group epoch encryption type"},
        {"pre-key without identity", [](GroupEpochRekeyRequest& r) { r.device_identity.reset(); },
         "pre-key group epoch requires device identity"},
        {"message without identity", [](GroupEpochRekeyRequest& r) { r.ciphertext.encryption_type = "msg"; r.device_identity.reset(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = rekey_request();
        c.change(request);
        EXPECT_EQ(error_of(call::build_group_epoch_rekey(request)), c.error);
    }
}

std::vector<std::pair<std::string, std::string>> attrs_of(const Node& n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : n.attrs) out.emplace_back(a.key.str(), a.value.to_string());
    return out;
}

TEST(GroupCallEpochRekey, WritesTheCallStanza) {
    struct Case {
        const char* type;
        bool identity;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"pkmsg", true, {"encopt", "enc", "device-identity"}},
        {"msg", false, {"encopt", "enc"}},
        {"msg", true, {"encopt", "enc", "device-identity"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.identity ? " with identity" : ""));
        auto request = rekey_request();
        request.ciphertext.encryption_type = c.type;
        if (!c.identity) request.device_identity.reset();
        auto built = call::build_group_epoch_rekey(request);
        ASSERT_TRUE(built.has_value()) << built.error().to_string();
        const Node& stanza = *built;
        EXPECT_EQ(stanza.tag, "call");
        EXPECT_EQ(attrs_of(stanza), (decltype(attrs_of(stanza)){{"to", request.to.to_string()}, {"id", "S1"}}));
        EXPECT_NE(stanza.attrs.find("to")->jid(), nullptr);
        ASSERT_NE(stanza.children(), nullptr);
        ASSERT_EQ(stanza.children()->size(), 1u);
        const Node& rekey = stanza.children()->front();
        EXPECT_EQ(rekey.tag, "enc_rekey");
        EXPECT_EQ(attrs_of(rekey), (decltype(attrs_of(rekey)){{"call-id", "C1"}, {"call-creator", creator}, {"transaction-id", "7"}}));
        EXPECT_NE(rekey.attrs.find("call-creator")->jid(), nullptr);
        ASSERT_NE(rekey.children(), nullptr);
        std::vector<std::string> tags;
        for (const auto& child : *rekey.children()) tags.push_back(child.tag.str());
        EXPECT_EQ(tags, c.children);
        const auto& kids = *rekey.children();
        EXPECT_EQ(attrs_of(kids[0]), (decltype(attrs_of(kids[0])){{"keygen", "2"}}));
        EXPECT_EQ(attrs_of(kids[1]), (decltype(attrs_of(kids[1])){{"v", "2"}, {"type", c.type}, {"count", "0"}}));
        EXPECT_EQ(*kids[1].content->bytes(), (std::vector<std::uint8_t>{5, 6}));
        if (c.identity) {
            EXPECT_EQ(*kids[2].content->bytes(), (std::vector<std::uint8_t>{9}));
        }
        // What the client writes, its own reader reads back.
        auto read = call::parse_enc_rekey(test::through_codec(rekey));
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(read->encryption_type, c.type);
        EXPECT_EQ(read->ciphertext, (std::vector<std::uint8_t>{5, 6}));
        EXPECT_EQ(read->transaction_id, 7u);
    }
}

TEST(GroupCallLinkJoinAck, Outcomes) {
    auto ack = [](AttrList attrs, std::vector<Node> children) { return node("ack", attrs, std::move(children)); };
    const AttrList envelope{{"class", "call"}, {"type", "link_join"}};
    auto with = [&](AttrList extra) {
        AttrList a = envelope;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct Case {
        const char* what;
        Node n;
        std::string result;  // the call id, or the error
        bool ok;
    };
    const Case cases[] = {
        {"both naming the same call", ack(envelope, {node("waiting_room", {{"call-id", "C"}}), node("group_info", {{"call-id", "C"}})}), "C", true},
        {"waiting room only", ack(envelope, {node("waiting_room", {{"call-id", "W"}})}), "W", true},
        {"admitted only", ack(envelope, {node("group_info", {{"call-id", "G"}})}), "G", true},
        {"neither", ack(envelope, {node("other", {})}), "<link_join> ack has neither waiting_room nor group_info", false},
        {"different calls", ack(envelope, {node("group_info", {{"call-id", "G"}}), node("waiting_room", {{"call-id", "W"}})}),
         "waiting-room and admitted group identities differ", false},
        {"waiting room without call-id", ack(envelope, {node("waiting_room", {})}), "missing group-call string attribute", false},
        {"class is not call", ack({{"class", "message"}, {"type", "link_join"}}, {}), "unexpected link_join ack envelope", false},
        {"class missing", ack({{"type", "link_join"}}, {}), "unexpected link_join ack envelope", false},
        {"type differs", ack({{"class", "call"}, {"type", "offer"}}, {}), "unexpected link_join ack envelope", false},
        {"not an ack", node("receipt", envelope), "unexpected link_join ack envelope", false},
        {"rejected", ack(with({{"error", "401"}}), {node("group_info", {{"call-id", "G"}})}), "link_join rejected with error 401", false},
        {"empty error counts as none", ack(with({{"error", ""}}), {node("group_info", {{"call-id", "G"}})}), "G", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call::parse_link_join_ack(c.n);
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(r ? *r : r.error().to_string(), c.result);
    }
}

TEST(GroupCallAck, AnswersAnIncomingCall) {
    const Jid from = Jid::parse(someone).value();
    struct Case {
        const char* what;
        Node call;
        std::string handled;
        std::optional<std::vector<std::pair<std::string, std::string>>> ack;
    };
    const Case cases[] = {
        {"plain", node("call", {{"id", "I"}, {"from", someone}}), "offer",
         std::vector<std::pair<std::string, std::string>>{{"class", "call"}, {"id", "I"}, {"to", someone}, {"type", "offer"}}},
        {"participant echoing from", node("call", {{"id", "I"}, {"from", someone}, {"participant", someone}}), "group_update",
         std::vector<std::pair<std::string, std::string>>{{"class", "call"}, {"id", "I"}, {"to", someone}, {"type", "group_update"}}},
        {"participant and recipient",
         node("call", {{"recipient", creator}, {"id", "I"}, {"from", someone}, {"participant", "2001@lid"}}), "enc_rekey",
         std::vector<std::pair<std::string, std::string>>{{"class", "call"}, {"id", "I"}, {"to", someone}, {"type", "enc_rekey"},
                                                          {"participant", "2001@lid"}, {"recipient", creator}}},
        {"no id", node("call", {{"from", someone}}), "offer", std::nullopt},
        {"no from", node("call", {{"id", "I"}}), "offer", std::nullopt},
        {"not a call", node("message", {{"id", "I"}, {"from", someone}}), "offer", std::nullopt},
        {"no handled child", node("call", {{"id", "I"}, {"from", someone}}), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ack = call::build_ack(c.call, c.handled);
        ASSERT_EQ(ack.has_value(), c.ack.has_value());
        if (!ack) continue;
        EXPECT_EQ(ack->tag, "ack");
        EXPECT_EQ(attrs_of(*ack), *c.ack);
        EXPECT_FALSE(ack->content.has_value());
    }
    // A decoded call carries its addresses as addresses; the ack keeps them so.
    auto ack = call::build_ack(test::through_codec(node("call", {{"id", "I"}, {"from", someone}, {"participant", someone}})), "offer");
    ASSERT_TRUE(ack.has_value());
    ASSERT_NE(ack->attrs.find("to")->jid(), nullptr);
    EXPECT_EQ(*ack->attrs.find("to")->jid(), from);
    EXPECT_EQ(ack->attrs.find("participant"), nullptr);
}

TEST(GroupCallIdentity, Checks) {
    const Jid c = Jid::parse(creator).value();
    EXPECT_EQ(error_of(call::check_call_identity("C", "S", c)), "");
    EXPECT_EQ(error_of(call::check_call_identity("", "", Jid())), "call id is required");
    EXPECT_EQ(error_of(call::check_call_identity("C", "", Jid())), "call stanza id is required");
    EXPECT_EQ(error_of(call::check_call_identity("C", "S", Jid("", JidServer::Pn))), "call creator is required");
}

}  // namespace
}  // namespace corvana_core
