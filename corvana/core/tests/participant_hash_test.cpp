#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "corvana_core/messages/participant_hash.hpp"

namespace corvana_core::messages {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

std::string hash_of(const std::vector<Jid>& jids) {
    auto hash = participant_list_hash(jids);
    EXPECT_TRUE(hash.has_value());
    return hash.value_or("");
}

// Expected values are SHA-256 over the sorted renderings, computed outside this code base.
TEST(ParticipantListHash, KnownValues) {
    struct Case {
        std::string_view what;
        std::vector<Jid> jids;
        std::string_view hash;
    };
    const Case cases[] = {
        // SHA-256 of nothing starts e3 b0 c4 42 98 fc.
        {"empty list", {}, "2:47DEQpj8"},
        // "111.0:0@pn.ruvevidu.net": device 0 is written, the agent never is.
        {"device 0", {Jid("111", JidServer::Pn)}, "2:sFcExmHg"},
        {"agent and integrator are not rendered",
         {Jid("111", JidServer::Pn, 7, 0, 3)},
         "2:sFcExmHg"},
        // "111.0:0@pn.ruvevidu.net" then "222.0:3@pn.ruvevidu.net", sorted before hashing.
        {"two users", {Jid("222", JidServer::Pn, 0, 3), Jid("111", JidServer::Pn)}, "2:c38QFlRF"},
        // Byte order, not number order: "1.0:10@lid" sorts before "1.0:9@lid".
        {"devices 9 and 10",
         {Jid("1", JidServer::Lid, 0, 9), Jid("1", JidServer::Lid, 0, 10)},
         "2:Hx1IlXmB"},
        // "u.0:1@hosted" is a proper prefix of "u.0:1@hosted.lid" and comes first.
        {"prefix first",
         {Jid("u", JidServer::HostedLid, 0, 1), Jid("u", JidServer::Hosted, 0, 1)},
         "2:gak4cXx/"},
        // An address without a user is its server name alone: "group.ruvevidu.net".
        {"empty user", {Jid("", JidServer::Group)}, "2:3unHbkpD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string hash = hash_of(c.jids);
        EXPECT_EQ(hash, c.hash);
        EXPECT_EQ(hash.size(), 10u);
    }
}

TEST(ParticipantListHash, DeviceZeroIsRenderedWithItsDigit) {
    std::string text;
    Jid("111", JidServer::Pn).write_text(text);
    EXPECT_EQ(text, "111.0:0@pn.ruvevidu.net");
}

TEST(ParticipantListHash, DoesNotDependOnOrder) {
    std::vector<Jid> jids = {
        Jid("333", JidServer::Pn, 0, 2),  Jid("111", JidServer::Lid, 0, 0),
        Jid("222", JidServer::Pn, 0, 14), Jid("111", JidServer::Pn, 0, 1),
        Jid("", JidServer::Group),
    };
    const std::string expected = hash_of(jids);
    std::sort(jids.begin(), jids.end());
    do {
        EXPECT_EQ(hash_of(jids), expected);
    } while (std::next_permutation(jids.begin(), jids.end()));
}

TEST(ParticipantListHash, DuplicatesChangeTheHash) {
    const Jid a("111", JidServer::Pn, 0, 1);
    const Jid b("222", JidServer::Pn, 0, 1);
    const std::string once = hash_of({a, b});
    const std::string twice = hash_of({a, b, a});
    EXPECT_NE(once, twice);
    // Known value: "111.0:0@..." twice and "222.0:3@..." once.
    EXPECT_EQ(hash_of({Jid("222", JidServer::Pn, 0, 3), Jid("111", JidServer::Pn),
                       Jid("111", JidServer::Pn)}),
              "2:iiti9X0V");
}

TEST(ParticipantListHash, ResultIsStandardBase64WithoutPadding) {
    for (std::uint16_t device = 0; device < 200; ++device) {
        const std::string hash = hash_of({Jid("42", JidServer::Lid, 0, device)});
        ASSERT_EQ(hash.size(), 10u);
        EXPECT_EQ(hash.substr(0, 2), "2:");
        EXPECT_EQ(hash.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 2),
                  std::string::npos)
            << hash;
    }
}

TEST(ParticipantHashError, Text) {
    const ParticipantHashError error{4294967296};
    EXPECT_EQ(error.to_string(),
              "participant list is too large to hash: 4294967296 bytes of rendered JIDs");
    EXPECT_EQ(fmt::format("{}", error), error.to_string());
}

}  // namespace
}  // namespace corvana_core::messages
