#include "corvana_core/messages/message_id.hpp"

#include <string>

#include <gtest/gtest.h>

#include "crypto_bytes.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::test::FixedRng;

// python3 hashlib over the big-endian time, "user@" the legacy server, and sixteen 0xAB bytes.
TEST(MessageId, KnownAnswers) {
    struct Case { std::string_view name; std::optional<Jid> own; std::string_view id; };
    const Case cases[] = {
        {"linked", Jid("15551234567", JidServer::Pn, 0, 3), "3EB0005297087A5FCC5921"},
        // Device, agent and server do not enter the hash.
        {"other device", Jid("15551234567", JidServer::Lid, 0, 9), "3EB0005297087A5FCC5921"},
        {"unlinked", std::nullopt, "3EB0593B0B6EE4F786D9AB"},
        // A user text that fills the first hash block.
        {"long user", Jid(std::string(60, '9'), JidServer::Pn), "3EB0ED407FAEA722972A12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedRng rng({0xAB});
        EXPECT_EQ(corvana_core::message_id::generate(1700000000, c.own, rng), c.id);
    }
}

TEST(MessageId, FormAndFreshness) {
    const Jid own("15551234567", JidServer::Pn);
    const std::string a = corvana_core::message_id::generate(1700000000, own);
    const std::string b = corvana_core::message_id::generate(1700000000, own);
    EXPECT_NE(a, b);
    for (const std::string& id : {a, b}) {
        ASSERT_EQ(id.size(), 22u);
        EXPECT_TRUE(id.starts_with("3EB0"));
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", 4), std::string::npos);
    }
}

}  // namespace
