#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_nodes.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_core/stanza/call_attrs.hpp"
#include "corvana_core/stanza/group_call.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using test::AttrList;
using test::bytes_node;
using test::node;

const std::string creator = "4915100000001:2@" + std::string(corvana_binary::service::pn_server);
const std::string group = "120363000000000001@" + std::string(corvana_binary::service::group_server);
const std::string other_group = "120363000000000002@" + std::string(corvana_binary::service::group_server);
const std::string member = "4915100000002@" + std::string(corvana_binary::service::pn_server);
const std::string member_lid = "2001@lid";

AttrList info_attrs(AttrList extra = {}) {
    AttrList a{{"media", "video"}, {"transaction-id", "5"}, {"connected-limit", "32"}};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

Node user_node() {
    return node("user", {{"jid", member_lid}, {"user_pn", member}, {"state", "connected"}, {"type", "full"}},
                {node("device", {{"jid", "2001:3@lid"}, {"platform", "android"}, {"pid", "4"}},
                      {bytes_node("capability", {{"ver", "1"}}, {0x01, 0x05})}),
                 node("device", {{"jid", "2001:4@lid"}})});
}

Node offer(AttrList attrs, std::vector<Node> children) { return node("offer", attrs, std::move(children)); }

AttrList envelope_attrs(AttrList extra = {}) {
    AttrList a{{"call-id", "CALL1"}, {"call-creator", creator}};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

Node relay_node() {
    return node("relay", {{"uuid", "U"}, {"participant_uuid", "P"}, {"self_pid", "+3"}, {"attribute_padding", "1"}},
                {bytes_node("te2", {{"relay_id", "1"}, {"token_id", "0"}, {"auth_token_id", "0"}, {"relay_name", "fra1"}},
                            {192, 168, 1, 20, 1, 187}),
                 bytes_node("key", {}, {9, 9}), bytes_node("hbh_key", {}, {8}),
                 bytes_node("token", {{"id", "0"}}, {0xAA}), bytes_node("auth_token", {{"id", "1"}}, {0xBB})});
}

std::string error_of(const std::expected<std::optional<GroupCallSnapshot>, corvana_runtime::Error>& r) {
    return r ? "" : r.error().to_string();
}

TEST(GroupCallSnapshot, OfferReadsEveryField) {
    const Node stanza = offer(envelope_attrs({{"group-jid", group}}),
                              {node("group_info", info_attrs({{"joinable", "1"}, {"rekey", "1"}}), {user_node()})});
    for (const Node& n : {stanza, test::through_codec(stanza)}) {
        auto r = call::parse_group_snapshot(n, SnapshotEnvelope::Offer);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        ASSERT_TRUE(r->has_value());
        const GroupCallSnapshot& s = **r;
        EXPECT_EQ(s.call_id, "CALL1");
        EXPECT_EQ(s.call_creator, Jid("4915100000001", JidServer::Pn, 0, 2));
        EXPECT_EQ(s.group_jid, Jid("120363000000000001", JidServer::Group));
        EXPECT_EQ(s.media, "video");
        EXPECT_EQ(s.transaction_id, 5u);
        EXPECT_EQ(s.connected_limit, 32u);
        EXPECT_TRUE(s.joinable);
        EXPECT_TRUE(s.rekey);
        EXPECT_FALSE(s.av_upgradable);
        EXPECT_FALSE(s.relay.has_value());
        ASSERT_EQ(s.users.size(), 1u);
        const GroupCallUser& u = s.users[0];
        EXPECT_EQ(u.jid, Jid("2001", JidServer::Lid));
        EXPECT_EQ(u.user_pn, Jid("4915100000002", JidServer::Pn));
        EXPECT_EQ(u.state, "connected");
        EXPECT_EQ(u.type, "full");
        ASSERT_EQ(u.devices.size(), 2u);
        EXPECT_EQ(u.devices[0].jid, Jid("2001", JidServer::Lid, 0, 3));
        EXPECT_EQ(u.devices[0].platform, "android");
        EXPECT_EQ(u.devices[0].pid, 4u);
        EXPECT_EQ(u.devices[0].capability_version, 1u);
        EXPECT_EQ(u.devices[0].capability, (std::vector<std::uint8_t>{1, 5}));
        EXPECT_TRUE(u.devices[1].capability.empty());
        EXPECT_FALSE(u.devices[1].capability_version.has_value());
        EXPECT_FALSE(u.devices[1].pid.has_value());
    }
}

TEST(GroupCallSnapshot, GroupUpdateReadsRelayAndUpgradeFlag) {
    const Node stanza = node("group_update", envelope_attrs(),
                             {node("group_info", info_attrs()), node("av_upgrade", {{"av-upgradable", "1"}}), relay_node()});
    auto s = call::parse_group_update(test::through_codec(stanza));
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    EXPECT_TRUE(s->av_upgradable);
    ASSERT_TRUE(s->relay.has_value());
    const GroupCallRelay& relay = *s->relay;
    EXPECT_EQ(relay.uuid, "U");
    EXPECT_EQ(relay.participant_uuid, "P");
    EXPECT_EQ(relay.self_pid, 3u);
    EXPECT_FALSE(relay.transaction_id.has_value());
    EXPECT_TRUE(relay.attribute_padding);
    EXPECT_EQ(relay.key, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(relay.hbh_key, (std::vector<std::uint8_t>{8}));
    EXPECT_EQ(relay.tokens, (std::vector<std::vector<std::uint8_t>>{{0xAA}}));
    EXPECT_EQ(relay.auth_tokens, (std::vector<std::vector<std::uint8_t>>{{}, {0xBB}}));
    ASSERT_EQ(relay.endpoints.size(), 1u);
    EXPECT_EQ(relay.endpoints[0].relay_name, "fra1");
    EXPECT_EQ(relay.endpoints[0].address, "192.168.1.20");
    EXPECT_EQ(relay.endpoints[0].port, 443);
}

TEST(GroupCallSnapshot, EnvelopeEdgeCases) {
    struct Case {
        const char* what;
        Node envelope;
        SnapshotEnvelope kind;
        std::string error;  // empty: success
        bool snapshot;      // with success: whether one was read
    };
    const auto offer_kind = SnapshotEnvelope::Offer;
    const auto update_kind = SnapshotEnvelope::GroupUpdate;
    const Case cases[] = {
        {"offer without group_info, malformed attributes", offer({{"call-creator", "not a jid@@"}}, {node("audio", {})}),
         offer_kind, "", false},
        {"group_update without group_info", node("group_update", envelope_attrs()), update_kind,
         "group_update is missing group_info", false},
        {"group_update without relay", node("group_update", envelope_attrs(), {node("group_info", info_attrs())}),
         update_kind, "", true},
        {"offer tag read as update", offer(envelope_attrs(), {node("group_info", info_attrs())}), update_kind,
         "unexpected group snapshot envelope", false},
        {"update tag read as offer", node("group_update", envelope_attrs(), {node("group_info", info_attrs())}),
         offer_kind, "unexpected group snapshot envelope", false},
        {"missing call-id", offer({{"call-creator", creator}}, {node("group_info", info_attrs())}), offer_kind,
         "missing group-call string attribute", false},
        {"empty call-id", offer({{"call-id", ""}, {"call-creator", creator}}, {node("group_info", info_attrs())}),
         offer_kind, "missing group-call string attribute", false},
        {"malformed call-creator", offer({{"call-id", "C"}, {"call-creator", "a@b@c"}}, {node("group_info", info_attrs())}),
         offer_kind, "missing or invalid group-call jid", false},
        {"group_info without media", offer(envelope_attrs(), {node("group_info", {{"transaction-id", "1"}, {"connected-limit", "1"}})}),
         offer_kind, "missing group-call string attribute", false},
        {"relay failure fails the update",
         node("group_update", envelope_attrs(), {node("group_info", info_attrs()), node("relay", {{"uuid", "U"}})}),
         update_kind, "missing group-call string attribute", false},
        {"user without jid fails the snapshot",
         offer(envelope_attrs(), {node("group_info", info_attrs(), {user_node(), node("user", {{"state", "x"}})})}),
         offer_kind, "missing or invalid group-call jid", false},
        {"device with a malformed capability version",
         offer(envelope_attrs(), {node("group_info", info_attrs(),
                                       {node("user", {{"jid", member}}, {node("device", {{"jid", member}}, {node("capability", {{"ver", "one"}})})})})}),
         offer_kind, "invalid group-call integer attribute", false},
        {"device with a malformed pid",
         offer(envelope_attrs(), {node("group_info", info_attrs(), {node("user", {{"jid", member}}, {node("device", {{"jid", member}, {"pid", "-1"}})})})}),
         offer_kind, "invalid group-call integer attribute", false},
        // A malformed optional address is simply absent.
        {"malformed user_pn and group-jid are absent",
         offer(envelope_attrs(), {node("group_info", info_attrs({{"group-jid", "x@y@z"}}), {node("user", {{"jid", member}, {"user_pn", "@@"}})})}),
         offer_kind, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call::parse_group_snapshot(c.envelope, c.kind);
        EXPECT_EQ(error_of(r), c.error);
        if (r) {
            EXPECT_EQ(r->has_value(), c.snapshot);
        }
    }
}

TEST(GroupCallSnapshot, OfferChecksAgainstGroupInfo) {
    struct Case {
        const char* what;
        AttrList offer_extra;
        AttrList info_extra;
        std::string error;
        std::optional<std::string> group_jid;
        bool joinable;
    };
    const Case cases[] = {
        {"group-jid from the offer", {{"group-jid", group}}, {}, "", group, false},
        {"equal group-jids", {{"group-jid", group}}, {{"group-jid", group}}, "", group, false},
        {"different group-jids", {{"group-jid", other_group}}, {{"group-jid", group}}, "group_info group-jid does not match offer", {}, false},
        {"malformed offer group-jid is ignored", {{"group-jid", "a@b@c"}}, {{"group-jid", group}}, "", group, false},
        {"group_info call-id differs", {}, {{"call-id", "OTHER"}}, "group_info call-id does not match offer", {}, false},
        {"group_info call-id equal", {}, {{"call-id", "CALL1"}}, "", {}, false},
        // The check looks at the attribute's text, also an empty one.
        {"group_info call-id empty", {}, {{"call-id", ""}}, "group_info call-id does not match offer", {}, false},
        {"group_info call-creator differs", {}, {{"call-creator", member}}, "group_info call-creator does not match offer", {}, false},
        {"group_info call-creator equal", {}, {{"call-creator", creator}}, "", {}, false},
        {"malformed group_info call-creator is ignored", {}, {{"call-creator", "::"}}, "", {}, false},
        {"offer joinable 0 overrides group_info 1", {{"joinable", "0"}}, {{"joinable", "1"}}, "", {}, false},
        {"no offer joinable keeps group_info 1", {}, {{"joinable", "1"}}, "", {}, true},
        {"offer joinable 1", {{"joinable", "1"}}, {}, "", {}, true},
        {"offer joinable true is not 1", {{"joinable", "true"}}, {{"joinable", "1"}}, "", {}, false},
        // The group-jid check runs before the call-id check.
        {"group-jid mismatch reported first", {{"group-jid", other_group}}, {{"group-jid", group}, {"call-id", "X"}},
         "group_info group-jid does not match offer", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call::parse_group_snapshot(offer(envelope_attrs(c.offer_extra), {node("group_info", info_attrs(c.info_extra))}),
                                            SnapshotEnvelope::Offer);
        EXPECT_EQ(error_of(r), c.error);
        if (!r || !*r) continue;
        if (c.group_jid) {
            EXPECT_EQ((*r)->group_jid, Jid::parse(*c.group_jid).value());
        } else {
            EXPECT_FALSE((*r)->group_jid.has_value());
        }
        EXPECT_EQ((*r)->joinable, c.joinable);
    }
}

TEST(GroupCallSnapshot, IntegerAttributes) {
    struct Case {
        const char* what;
        std::optional<std::string> value;  // none: absent
        std::string error;
        std::uint32_t read;
    };
    const Case cases[] = {
        {"plus sign", "+7", "", 7},
        {"largest", "4294967295", "", 4294967295u},
        {"leading zeros", "007", "", 7},
        {"minus", "-7", "invalid group-call integer attribute", 0},
        {"empty", "", "invalid group-call integer attribute", 0},
        {"sign alone", "+", "invalid group-call integer attribute", 0},
        {"two signs", "++7", "invalid group-call integer attribute", 0},
        {"beyond 32 bits", "4294967296", "invalid group-call integer attribute", 0},
        {"trailing letter", "7a", "invalid group-call integer attribute", 0},
        {"blank", " 7", "invalid group-call integer attribute", 0},
        {"absent", std::nullopt, "missing group-call integer attribute", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AttrList attrs{{"media", "audio"}, {"connected-limit", "1"}};
        if (c.value) attrs.emplace_back("transaction-id", *c.value);
        auto r = call::parse_group_info(node("group_info", attrs), "C", Jid("1", JidServer::Pn));
        EXPECT_EQ(r ? "" : r.error().to_string(), c.error);
        if (r) {
            EXPECT_EQ(r->transaction_id, c.read);
        }
    }
}

TEST(GroupCallRelay, IndexedTokens) {
    struct Case {
        const char* what;
        std::vector<Node> children;
        std::vector<std::vector<std::uint8_t>> tokens;
    };
    const Case cases[] = {
        {"single token at 3", {bytes_node("token", {{"id", "3"}}, {7})}, {{}, {}, {}, {7}}},
        {"same id twice keeps the later", {bytes_node("token", {{"id", "1"}}, {1}), bytes_node("token", {{"id", "1"}}, {2})}, {{}, {2}}},
        {"id 64 is dropped", {bytes_node("token", {{"id", "64"}}, {1})}, {}},
        {"id 63 fills 64 places", {bytes_node("token", {{"id", "63"}}, {1})}, [] {
             std::vector<std::vector<std::uint8_t>> t(64);
             t[63] = {1};
             return t;
         }()},
        {"huge id is dropped", {bytes_node("token", {{"id", "18446744073709551615"}}, {1})}, {}},
        {"without id appended", {bytes_node("token", {{"id", "2"}}, {1}), bytes_node("token", {}, {2})}, {{}, {}, {1}, {2}}},
        {"unreadable id appended", {bytes_node("token", {{"id", "x"}}, {1}), bytes_node("token", {{"id", "-1"}}, {2})}, {{1}, {2}}},
        {"plus sign id", {bytes_node("token", {{"id", "+1"}}, {5})}, {{}, {5}}},
        {"token holding children is ignored", {node("token", {{"id", "0"}}, {node("x", {})}), bytes_node("token", {}, {4})}, {{4}}},
        {"token without content is ignored", {node("token", {{"id", "0"}}), bytes_node("auth_token", {}, {4})}, {}},
        {"empty bytes still take their place", {bytes_node("token", {{"id", "1"}}, {})}, {{}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call::collect_indexed_tokens(c.children, "token"), c.tokens);
    }
    // Appending stops at 64 places too.
    std::vector<Node> many;
    for (int i = 0; i < 70; ++i) many.push_back(bytes_node("token", {}, {static_cast<std::uint8_t>(i)}));
    const auto tokens = call::collect_indexed_tokens(many, "token");
    ASSERT_EQ(tokens.size(), 64u);
    EXPECT_EQ(tokens[63], std::vector<std::uint8_t>{63});
}

TEST(GroupCallRelay, Endpoints) {
    const AttrList required{{"relay_id", "1"}, {"token_id", "2"}, {"auth_token_id", "3"}, {"relay_name", "r"}};
    struct Case {
        const char* what;
        Node te2;
        std::string error;
        std::optional<std::string> address;
        std::optional<std::uint16_t> port;
        std::size_t raw_size;
    };
    auto with = [&](AttrList extra) {
        AttrList a = required;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const Case cases[] = {
        {"six bytes", bytes_node("te2", required, {192, 168, 1, 20, 1, 187}), "", "192.168.1.20", 443, 6},
        {"eighteen bytes", bytes_node("te2", required, std::vector<std::uint8_t>(18, 1)), "", std::nullopt, std::nullopt, 18},
        {"zeros and top values", bytes_node("te2", required, {0, 0, 255, 10, 255, 255}), "", "0.0.255.10", 65535, 6},
        {"no content", node("te2", required), "", std::nullopt, std::nullopt, 0},
        {"missing relay_name", bytes_node("te2", {{"relay_id", "1"}, {"token_id", "2"}, {"auth_token_id", "3"}}, {1}),
         "missing group-call string attribute", std::nullopt, std::nullopt, 0},
        {"missing token_id", node("te2", {{"relay_id", "1"}, {"auth_token_id", "3"}, {"relay_name", "r"}}),
         "missing group-call integer attribute", std::nullopt, std::nullopt, 0},
        {"malformed c2r_rtt", node("te2", with({{"c2r_rtt", "1.5"}})), "invalid group-call integer attribute",
         std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = call::parse_relay_endpoint(c.te2);
        EXPECT_EQ(e ? "" : e.error().to_string(), c.error);
        if (!e) continue;
        EXPECT_EQ(e->relay_id, 1u);
        EXPECT_EQ(e->token_id, 2u);
        EXPECT_EQ(e->auth_token_id, 3u);
        EXPECT_EQ(e->address, c.address);
        EXPECT_EQ(e->port, c.port);
        EXPECT_EQ(e->raw.size(), c.raw_size);
    }
    auto full = call::parse_relay_endpoint(node("te2", with({{"domain_name", "d.example"}, {"c2r_rtt", "40"}, {"is_fna", "1"}})));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->domain_name, "d.example");
    EXPECT_EQ(full->c2r_rtt, 40u);
    EXPECT_TRUE(full->is_fna);
}

TEST(GroupCallAttributeRules, FlagsMediaAndNotedFailures) {
    const Node n = node("x", {{"one", "1"}, {"yes", "true"}, {"empty", ""}, {"bad", "a@b@c"}, {"good", member}});
    EXPECT_TRUE(call_stanza::flag_attr(n.attrs, "one"));
    EXPECT_FALSE(call_stanza::flag_attr(n.attrs, "yes"));
    EXPECT_FALSE(call_stanza::flag_attr(n.attrs, "absent"));
    EXPECT_FALSE(call_stanza::av_upgradable_flag(nullptr));
    EXPECT_FALSE(call_stanza::av_upgradable_flag(&n.attrs));
    EXPECT_EQ(call_stanza::call_link_media("audio"), false);
    EXPECT_EQ(call_stanza::call_link_media("video"), true);
    EXPECT_EQ(call_stanza::call_link_media("Video").error().to_string(), "unsupported call-link media");
    EXPECT_EQ(call_stanza::required_str_attr(n.attrs, "empty").error().to_string(), "missing group-call string attribute");

    corvana_binary::AttrParser parser(n);
    EXPECT_TRUE(call_stanza::required_jid_attr(parser, "good").has_value());
    EXPECT_TRUE(call_stanza::reject_unexpected_attrs(parser).has_value());
    // An unreadable address is noted by the reader; the check then refuses and drops the notes.
    EXPECT_EQ(call_stanza::required_jid_attr(parser, "bad").error().to_string(), "missing or invalid group-call jid");
    EXPECT_EQ(call_stanza::reject_unexpected_attrs(parser).error().to_string(), "unexpected group-call attributes");
    EXPECT_TRUE(parser.errors().empty());
    EXPECT_TRUE(call_stanza::reject_unexpected_attrs(parser).has_value());
}

TEST(GroupCallAttributeRules, AddressValuesAreReadAsText) {
    // An address where a number belongs is its text form, which is no number.
    Node n = node("group_info", {{"media", "audio"}, {"connected-limit", "1"}});
    n.attrs.push_back({corvana_binary::ShortString("transaction-id"),
                       corvana_binary::NodeValue(Jid("5", JidServer::Lid))});
    EXPECT_EQ(call::parse_group_info(n, "C", Jid("1", JidServer::Pn)).error().to_string(),
              "invalid group-call integer attribute");
}

}  // namespace
}  // namespace corvana_core
