#include "corvana_json/jid_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_binary/service.hpp"
#include "error_kind.hpp"

namespace corvana_json {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using testing::kind_name;
namespace service = corvana_binary::service;

const std::string pn = std::string(service::pn_server);

std::expected<Jid, Error> read_jid(std::string_view text) {
    return read_text(text, Codec<Jid>{});
}

TEST(JidJson, WritesAllFiveKeysInOrder) {
    Writer w;
    jid_json::write(w, Jid("12345", JidServer::Pn, 0, 2, 0));
    EXPECT_EQ(w.text(),
              R"({"user":"12345","server":")" + pn + R"(","agent":0,"device":2,"integrator":0})");

    struct Case {
        JidServer server;
        std::string text;
    };
    const Case servers[] = {
        {JidServer::Lid, "lid"},
        {JidServer::Group, std::string(service::group_server)},
        {JidServer::Broadcast, "broadcast"},
        {JidServer::Newsletter, "newsletter"},
        {JidServer::Hosted, "hosted"},
        {JidServer::HostedLid, "hosted.lid"},
        {JidServer::Dadoduvid, "msgr"},
        {JidServer::Interop, "interop"},
        {JidServer::Bot, "bot"},
        {JidServer::Call, "call"},
    };
    for (const auto& c : servers) {
        SCOPED_TRACE(c.text);
        const Jid jid("u", c.server, 1, 3, 4);
        const std::string text = write_text(jid, Codec<Jid>{});
        EXPECT_EQ(text, R"({"user":"u","server":")" + c.text +
                            R"(","agent":1,"device":3,"integrator":4})");
        const auto back = read_jid(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->server, c.server);
        EXPECT_EQ(back->agent, 1);
    }
}

TEST(JidJson, ReadsObjectAndArrayForms) {
    struct Case {
        std::string name;
        std::string text;
        Jid expected;
    };
    const Case cases[] = {
        {"object", R"({"user":"1","server":"lid","agent":0,"device":7,"integrator":0})",
         Jid("1", JidServer::Lid, 0, 7, 0)},
        {"keys in another order, unknown key skipped",
         R"({"integrator":9,"x":[{}],"device":65535,"agent":255,"server":"bot","user":""})",
         Jid("", JidServer::Bot, 255, 65535, 9)},
        {"array", R"(["g1","group.ruvevidu.net",0,0,0])", Jid("g1", JidServer::Group)},
        // The legacy phone-number domain is read, never written.
        {"legacy domain", R"(["5",")" + std::string(service::legacy_pn_server) + R"(",0,1,0])",
         Jid("5", JidServer::Pn, 0, 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_jid(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(read->user, c.expected.user);
        EXPECT_EQ(read->server, c.expected.server);
        EXPECT_EQ(read->agent, c.expected.agent);
        EXPECT_EQ(read->device, c.expected.device);
        EXPECT_EQ(read->integrator, c.expected.integrator);
    }
    const auto legacy = read_jid(cases[3].text);
    EXPECT_EQ(write_text(*legacy, Codec<Jid>{}),
              R"({"user":"5","server":")" + pn + R"(","agent":0,"device":1,"integrator":0})");
}

TEST(JidJson, RefusesBrokenAddresses) {
    const std::string rest = R"("agent":0,"device":0,"integrator":0)";
    struct Case {
        std::string name;
        std::string text;
        std::string_view kind;
        std::string message;
    };
    const Case cases[] = {
        {"agent 256", R"({"user":"1","server":"lid","agent":256,"device":0,"integrator":0})",
         "InvalidValue", "invalid value: integer `256`, expected u8"},
        {"negative device", R"({"user":"1","server":"lid","agent":0,"device":-1,"integrator":0})",
         "InvalidValue", "invalid value: integer `-1`, expected u16"},
        {"device 65536", R"({"user":"1","server":"lid","agent":0,"device":65536,"integrator":0})",
         "InvalidValue", "invalid value: integer `65536`, expected u16"},
        {"device 1.0", R"({"user":"1","server":"lid","agent":0,"device":1.0,"integrator":0})",
         "InvalidType", "invalid type: floating point `1.0`, expected u16"},
        {"integrator 70000",
         R"({"user":"1","server":"lid","agent":0,"device":0,"integrator":70000})", "InvalidValue",
         "invalid value: integer `70000`, expected u16"},
        {"server in capitals", R"({"user":"1","server":"LID",)" + rest + "}", "Custom",
         "unknown server: LID"},
        {"server as a number", R"({"user":"1","server":1,)" + rest + "}", "InvalidType",
         "invalid type: integer `1`, expected a string"},
        {"user as a number", R"({"user":1,"server":"lid",)" + rest + "}", "InvalidType",
         "invalid type: integer `1`, expected a string"},
        // Every key is required; device included.
        {"without device", R"({"user":"1","server":"lid","agent":0,"integrator":0})",
         "MissingField", "missing field `device`"},
        {"without integrator", R"({"user":"1","server":"lid","agent":0,"device":0})",
         "MissingField", "missing field `integrator`"},
        {"without integrator and user", R"({"server":"lid","agent":0,"device":0})", "MissingField",
         "missing field `user`"},
        {"without server", R"({"user":"1",)" + rest + "}", "MissingField",
         "missing field `server`"},
        {"only user and server", R"({"user":"1","server":"lid"})", "MissingField",
         "missing field `agent`"},
        {"user twice", R"({"user":"1","user":"1","server":"lid",)" + rest + "}", "DuplicateField",
         "duplicate field `user`"},
        {"array of four", R"(["1","lid",0,0])", "InvalidLength",
         "invalid length 4, expected struct Jid with 5 elements"},
        {"array of six", R"(["1","lid",0,0,0,0])", "InvalidLength",
         "invalid length 6, expected struct Jid with 5 elements"},
        {"address text", R"("1@lid")", "InvalidType",
         "invalid type: string \"1@lid\", expected struct Jid"},
        {"null", "null", "InvalidType", "invalid type: null, expected struct Jid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_jid(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(kind_name(read.error()), c.kind);
        EXPECT_EQ(read.error().message(), c.message);
        EXPECT_TRUE(read.error().position.known());
    }
}

TEST(JidJson, UnknownServerIsPlacedAtItsText) {
    const auto read = read_jid("{\"user\":\"1\",\n\"server\":\"x\"}");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(), "unknown server: x at line 2 column 12");
}

TEST(JidJson, ListsReadElementByElement) {
    const auto v = parse(
        R"([["1","lid",0,0,0],{"user":"2","server":"lid","agent":0,"device":1,"integrator":0}])");
    ASSERT_TRUE(v.has_value());
    const auto list = jid_json::read_list(*v);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1], Jid("2", JidServer::Lid, 0, 1, 0));

    const auto empty = jid_json::read_list(*parse("[]"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    const auto bad = jid_json::read_list(*parse(R"([["1","lid",0,0,0],["2","x",0,0,0]])"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "unknown server: x");

    const auto object = jid_json::read_list(*parse("{}"));
    ASSERT_FALSE(object.has_value());
    EXPECT_EQ(object.error().message(), "invalid type: map, expected a sequence");
}

TEST(AddressingModeJson, ReadsExactlyTwoSpellings) {
    EXPECT_EQ(addressing_mode_json::read(*parse(R"("pn")")), AddressingMode::Pn);
    EXPECT_EQ(addressing_mode_json::read(*parse(R"("lid")")), AddressingMode::Lid);
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"("PN")", "unknown AddressingMode: PN"},
        {R"("")", "unknown AddressingMode: "},
        {"null", "invalid type: null, expected a string"},
        {"0", "invalid type: integer `0`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = addressing_mode_json::read(*parse(c.text));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message(), c.message);
    }
}

}  // namespace
}  // namespace corvana_json
