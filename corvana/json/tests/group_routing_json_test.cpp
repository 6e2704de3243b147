#include "corvana_json/group_routing_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_binary/service.hpp"
#include "error_kind.hpp"

namespace corvana_json {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using testing::kind_name;

const std::string pn = std::string(corvana_binary::service::pn_server);

std::string jid_text(std::string_view user, std::string_view server, int device = 0) {
    return R"({"user":")" + std::string(user) + R"(","server":")" + std::string(server) +
           R"(","agent":0,"device":)" + std::to_string(device) + R"(,"integrator":0})";
}

GroupRoutingInfoDe sample() {
    GroupRoutingInfoDe info;
    info.participants = {Jid("20", JidServer::Lid), Jid("10", JidServer::Lid, 0, 3, 0)};
    info.addressing_mode = AddressingMode::Lid;
    // Not in key order: the writer keeps the record's order.
    info.lid_to_pn_map = {{"20", Jid("2", JidServer::Pn)}, {"10", Jid("1", JidServer::Pn)}};
    return info;
}

TEST(GroupRoutingJson, WritesKeysInOrderAndTheMapInTheRecordsOrder) {
    GroupRoutingInfoDe info = sample();
    const std::string map = R"({"20":)" + jid_text("2", pn) + R"(,"10":)" + jid_text("1", pn) + "}";
    const std::string participants =
        "[" + jid_text("20", "lid") + "," + jid_text("10", "lid", 3) + "]";
    // Without a known community status the key is left out.
    EXPECT_EQ(group_routing_json::write(info), R"({"participants":)" + participants +
                                                   R"(,"addressing_mode":"lid","lid_to_pn_map":)" +
                                                   map + "}");
    info.is_community_announce = false;
    EXPECT_EQ(group_routing_json::write(info),
              R"({"participants":)" + participants +
                  R"(,"addressing_mode":"lid","is_community_announce":false,"lid_to_pn_map":)" +
                  map + "}");
    // An empty map is still written.
    EXPECT_EQ(group_routing_json::write(GroupRoutingInfoDe{}),
              R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":{}})");
}

TEST(GroupRoutingJson, RecordsReadBackAsWritten) {
    GroupRoutingInfoDe with_flag = sample();
    with_flag.is_community_announce = true;
    for (const auto& info : {sample(), with_flag, GroupRoutingInfoDe{}}) {
        const std::string text = group_routing_json::write(info);
        const auto back = group_routing_json::read(text);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, info);
        EXPECT_EQ(back->is_community_announce, info.is_community_announce);
        EXPECT_EQ(group_routing_json::write(*back), text);
    }
}

TEST(GroupRoutingJson, ReadsTheAcceptedForms) {
    const std::string p = jid_text("1", "lid");
    struct Case {
        std::string name;
        std::string text;
        std::optional<bool> announce;
        GroupRoutingInfoDe::LidToPn map;
    };
    const Case cases[] = {
        {"two keys only",
         R"({"participants":[)" + p + R"(],"addressing_mode":"pn"})",
         std::nullopt,
         {}},
        {"flag null",
         R"({"participants":[)" + p + R"(],"addressing_mode":"pn","is_community_announce":null})",
         std::nullopt,
         {}},
        // A LID given twice keeps the later address.
        {"same LID twice",
         R"({"participants":[)" + p + R"(],"addressing_mode":"pn","lid_to_pn_map":{"1":)" +
             jid_text("5", pn) + R"(,"1":)" + jid_text("6", pn) + "}}",
         std::nullopt,
         {{"1", Jid("6", JidServer::Pn)}}},
        {"array of two", "[[" + p + R"(],"pn"])", std::nullopt, {}},
        {"array of four",
         "[[" + p + R"(],"pn",true,{"1":)" + jid_text("5", pn) + "}]",
         true,
         {{"1", Jid("5", JidServer::Pn)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = group_routing_json::read(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        ASSERT_EQ(read->participants.size(), 1u);
        EXPECT_EQ(read->participants[0], Jid("1", JidServer::Lid));
        EXPECT_EQ(read->is_community_announce, c.announce);
        EXPECT_EQ(read->lid_to_pn_map, c.map);
    }
}

TEST(GroupRoutingJson, RefusesBrokenRecords) {
    const std::string p = jid_text("1", "lid");
    struct Case {
        std::string name;
        std::string text;
        std::string_view kind;
        std::string message;
    };
    const Case cases[] = {
        {"map null", R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":null})",
         "InvalidType", "invalid type: null, expected a map"},
        {"map as an array", R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":[]})",
         "InvalidType", "invalid type: sequence, expected a map"},
        {"mode in capitals", R"({"participants":[],"addressing_mode":"LID"})", "Custom",
         "unknown AddressingMode: LID"},
        {"participants twice", R"({"participants":[],"participants":[],"addressing_mode":"pn"})",
         "DuplicateField", "duplicate field `participants`"},
        {"participants missing before the mode", "{}", "MissingField",
         "missing field `participants`"},
        {"mode missing", R"({"participants":[]})", "MissingField",
         "missing field `addressing_mode`"},
        // An address lacking a key fails the whole record.
        {"participant without device",
         R"({"participants":[{"user":"1","server":"lid","agent":0,"integrator":0}],"addressing_mode":"pn"})",
         "MissingField", "missing field `device`"},
        // Records refuse a repeated key at any depth.
        {"participant with user twice",
         R"({"participants":[{"user":"1","user":"2","server":"lid","agent":0,"device":0,"integrator":0}],"addressing_mode":"pn"})",
         "DuplicateField", "duplicate field `user`"},
        {"map value with device twice",
         R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":{"1":{"user":"1","server":"lid","agent":0,"device":0,"device":0,"integrator":0}}})",
         "DuplicateField", "duplicate field `device`"},
        {"participant agent 300",
         R"({"participants":[["1","lid",300,0,0]],"addressing_mode":"pn"})", "InvalidValue",
         "invalid value: integer `300`, expected u8"},
        {"map value not an address",
         R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":{"1":"2@pn"}})",
         "InvalidType", "invalid type: string \"2@pn\", expected struct Jid"},
        {"flag as text",
         R"({"participants":[],"addressing_mode":"pn","is_community_announce":"true"})",
         "InvalidType", "invalid type: string \"true\", expected a boolean"},
        {"participant on an unknown server",
         R"({"participants":[{"user":"1","server":"example","agent":0,"device":0,"integrator":0}],"addressing_mode":"pn"})",
         "Custom", "unknown server: example"},
        {"participant with only user and server",
         R"({"participants":[{"user":"1","server":"lid"}],"addressing_mode":"pn"})",
         "MissingField", "missing field `agent`"},
        {"participant device 70000",
         R"({"participants":[["1","lid",0,70000,0]],"addressing_mode":"pn"})", "InvalidValue",
         "invalid value: integer `70000`, expected u16"},
        {"integrator with an exponent",
         R"({"participants":[["1","lid",0,0,1E0]],"addressing_mode":"pn"})", "InvalidType",
         "invalid type: floating point `1.0`, expected u16"},
        {"mode unknown", R"({"participants":[],"addressing_mode":"phone"})", "Custom",
         "unknown AddressingMode: phone"},
        {"second value", R"({"participants":[],"addressing_mode":"pn"} [])", "TrailingCharacters",
         "trailing characters"},
        {"array of one", "[[]]", "InvalidLength",
         "invalid length 1, expected struct GroupRoutingInfoDe with 4 elements"},
        {"array of five", R"([[],"pn",null,{},1])", "InvalidLength",
         "invalid length 5, expected struct GroupRoutingInfoDe with 4 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = group_routing_json::read(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(kind_name(read.error()), c.kind);
        EXPECT_EQ(read.error().message(), c.message);
    }
}

TEST(GroupRoutingJson, EncodingRefusesTextsThatAreNotUtf8) {
    const GroupRoutingInfoDe info = sample();
    const auto encoded = group_routing_json::encode(info);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, group_routing_json::write(info));

    // Written as they are, such texts would come back as other addresses.
    GroupRoutingInfoDe bad_user = sample();
    bad_user.participants[1] = Jid("1\xFF", JidServer::Lid);
    GroupRoutingInfoDe bad_name = sample();
    bad_name.lid_to_pn_map[0].first = "\xC3";
    for (const auto& broken : {bad_user, bad_name}) {
        const auto refused = group_routing_json::encode(broken);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "string is not valid UTF-8");
    }
}

TEST(GroupRoutingJson, ReadsTheMapAlone) {
    const auto map = group_routing_json::read_lid_to_pn_map(
        *parse(R"({"b":)" + jid_text("2", pn) + R"(,"a":)" + jid_text("1", pn) + "}"));
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ((*map)[0].first, "b");
    EXPECT_EQ((*map)[1].second, Jid("1", JidServer::Pn));
}

}  // namespace
}  // namespace corvana_json
