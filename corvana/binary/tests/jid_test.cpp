#include "corvana_binary/jid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "corvana_binary/service.hpp"
#include "corvana_binary/keyed_hash.hpp"
#include "siphash.hpp"

namespace corvana_binary {
namespace {

using S = JidServer;

const std::string P(service::pn_server);
const std::string G(service::group_server);

std::size_t hash_of(const Jid& jid) {
    return std::hash<Jid>{}(jid);
}

// The text form as the sink receives it, piece by piece.
template <class J>
std::string collected(const J& jid) {
    std::string out;
    jid.fmt([&](std::string_view piece) { out.append(piece); });
    return out;
}

bool is_token(std::string_view text) {
    if (text.size() != 19 || !text.starts_with("pn#")) return false;
    for (char c : text.substr(3))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(JidServer, NamesAndCodes) {
    struct Case {
        JidServer server;
        int code;
        std::string_view name;
        bool agentless;
    };
    const Case cases[] = {
        {S::Pn, 0, service::pn_server, true},
        {S::Lid, 1, "lid", true},
        {S::Group, 2, service::group_server, false},
        {S::Broadcast, 3, "broadcast", false},
        {S::Newsletter, 4, "newsletter", false},
        {S::Hosted, 5, "hosted", true},
        {S::HostedLid, 6, "hosted.lid", true},
        {S::Dadoduvid, 7, "msgr", false},
        {S::Interop, 8, "interop", false},
        {S::Bot, 9, "bot", false},
        {S::Call, 11, "call", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.server), c.code);
        EXPECT_EQ(jid_server::name(c.server), c.name);
        EXPECT_EQ(jid_server::from_name(c.name), c.server);
        EXPECT_EQ(jid_server::is_agentless(c.server), c.agentless);
    }
    EXPECT_EQ(jid_server::from_name(service::legacy_pn_server), S::Pn);
}

TEST(JidServer, FromNameIsExact) {
    const std::string_view cases[] = {"",     "LID",        "Lid",   " lid",
                                      "lid ", "hosted.LID", "group", "10"};
    for (auto name : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(jid_server::from_name(name), std::nullopt);
    }
    EXPECT_EQ(jid_server::from_name(std::string_view("lid\0", 4)), std::nullopt);
    EXPECT_EQ(jid_server::from_name(G + "."), std::nullopt);
}

TEST(JidParse, KnownServerTakesTheLenientRules) {
    struct Case {
        std::string text;
        std::string_view user;
        JidServer server;
        std::uint8_t agent;
        std::uint16_t device;
        std::string printed;
    };
    const Case cases[] = {
        {"1234.1:2@" + G, "1234", S::Group, 1, 2, "1234.1:2@" + G},
        {"1234.5:2@" + P, "1234", S::Pn, 5, 2, "1234:2@" + P},  // agent kept but not shown
        {"a.b:c@lid", "a.b", S::Lid, 0, 0, "a.b@lid"},          // dots belong to a LID user
        {"1.2@lid", "1.2", S::Lid, 0, 0, "1.2@lid"},
        {"123.300@" + G, "123.300", S::Group, 0, 0, "123.300@" + G},  // above 255 stays in the user
        {"1234.255@" + G, "1234", S::Group, 255, 0, "1234.255@" + G},
        {"1234.+9@" + G, "1234", S::Group, 9, 0, "1234.9@" + G},
        {"1234.0@" + G, "1234", S::Group, 0, 0, "1234@" + G},
        {"1234.@" + G, "1234.", S::Group, 0, 0, "1234.@" + G},
        {"1234.x@" + G, "1234.x", S::Group, 0, 0, "1234.x@" + G},
        {"1.2.3@" + G, "1.2", S::Group, 3, 0, "1.2.3@" + G},  // the last dot is the agent dot
        {".5@" + G, "", S::Group, 5, 0, G},  // a leading agent dot leaves an empty user
        {"15551234567@" + std::string(service::legacy_pn_server), "15551234567", S::Pn, 0, 0,
         "15551234567@" + P},
        {"1234:+7@" + P, "1234", S::Pn, 0, 7, "1234:7@" + P},
        {"1234:0007@" + P, "1234", S::Pn, 0, 7, "1234:7@" + P},
        {"1234:65535@" + P, "1234", S::Pn, 0, 65535, "1234:65535@" + P},
        {"1234:65536@" + P, "1234", S::Pn, 0, 0, "1234@" + P},  // a bad device is dropped
        {"1234:@" + P, "1234", S::Pn, 0, 0, "1234@" + P},
        {"1234:+@" + P, "1234", S::Pn, 0, 0, "1234@" + P},
        {"1234:-1@" + P, "1234", S::Pn, 0, 0, "1234@" + P},
        {"a:1:2@" + P, "a:1", S::Pn, 0, 2, "a:1:2@" + P},   // the last colon starts the device
        {"a.1:2.3@" + G, "a", S::Group, 1, 0, "a.1@" + G},  // the agent dot is before the colon
        {"1.2:3@hosted.lid", "1", S::HostedLid, 2, 3, "1:3@hosted.lid"},
        {"bot.7:1@msgr", "bot", S::Dadoduvid, 7, 1, "bot.7:1@msgr"},
        {"867051314767696@bot", "867051314767696", S::Bot, 0, 0, "867051314767696@bot"},
        {"ABCDEF0123@call", "ABCDEF0123", S::Call, 0, 0, "ABCDEF0123@call"},
        {"status@broadcast", "status", S::Broadcast, 0, 0, "status@broadcast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto jid = Jid::parse(c.text);
        ASSERT_TRUE(jid.has_value()) << jid.error().to_string();
        EXPECT_EQ(jid->user.view(), c.user);
        EXPECT_EQ(jid->server, c.server);
        EXPECT_EQ(jid->agent, c.agent);
        EXPECT_EQ(jid->device, c.device);
        EXPECT_EQ(jid->integrator, 0);
        EXPECT_EQ(jid->to_string(), c.printed);
        EXPECT_EQ(fmt::format("<{}>", *jid), "<" + c.printed + ">");

        // The borrowed parse applies the same rules.
        const auto ref = JidRef::parse(c.text);
        ASSERT_TRUE(ref.has_value());
        EXPECT_TRUE(*ref == *jid);
        EXPECT_EQ(ref->agent, c.agent);
        EXPECT_EQ(ref->to_string(), c.printed);
        EXPECT_EQ(ref->to_text().view(), c.printed);
        EXPECT_EQ(fmt::format("{}", *ref), c.printed);
        EXPECT_EQ(std::hash<JidRef>{}(*ref), hash_of(*jid));
    }
}

TEST(JidParse, SameAddressWithAndWithoutAPhoneNumberAgent) {
    const auto with_agent = Jid::parse("1234.5:2@" + P);
    const auto without = Jid::parse("1234:2@" + P);
    ASSERT_TRUE(with_agent && without);
    EXPECT_EQ(*with_agent, *without);
    EXPECT_EQ(hash_of(*with_agent), hash_of(*without));
    EXPECT_EQ(*with_agent <=> *without, std::strong_ordering::equal);
}

TEST(JidParse, BareServerNameGivesAnEmptyUser) {
    struct Case {
        std::string text;
        JidServer server;
        std::string printed;
    };
    const Case cases[] = {
        {"lid", S::Lid, "lid"},
        {"@lid", S::Lid, "lid"},
        {G, S::Group, G},
        {"@" + G, S::Group, G},
        {std::string(service::legacy_pn_server), S::Pn, P},
        {"hosted.lid", S::HostedLid, "hosted.lid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto jid = Jid::parse(c.text);
        ASSERT_TRUE(jid.has_value()) << jid.error().to_string();
        EXPECT_EQ(*jid, Jid("", c.server));
        EXPECT_EQ(jid->to_string(), c.printed);
    }
}

TEST(JidParse, StrictRulesReportTheFirstFailingCheck) {
    struct Case {
        std::string text;
        std::string_view display;
        std::string_view debug;
    };
    const Case cases[] = {
        {"x", "Invalid JID format: unknown server 'x'", R"(InvalidFormat("unknown server 'x'"))"},
        {"", "Invalid JID format: unknown server ''", R"(InvalidFormat("unknown server ''"))"},
        {"@x", "Invalid JID format: unknown server 'x'", R"(InvalidFormat("unknown server 'x'"))"},
        {"LID", "Invalid JID format: unknown server 'LID'",
         R"(InvalidFormat("unknown server 'LID'"))"},
        {"1234", "Invalid JID format: unknown server '1234'",
         R"(InvalidFormat("unknown server '1234'"))"},
        {"123@x", "Invalid JID format: unknown server: x", R"(InvalidFormat("unknown server: x"))"},
        {"123@", "Invalid JID format: unknown server: ", R"(InvalidFormat("unknown server: "))"},
        {"123@LID", "Invalid JID format: unknown server: LID",
         R"(InvalidFormat("unknown server: LID"))"},
        {"x@y@lid", "Invalid JID format: unknown server: y@lid",  // only the first "@" splits
         R"(InvalidFormat("unknown server: y@lid"))"},
        {"1@x\"y", "Invalid JID format: unknown server: x\"y",
         R"(InvalidFormat("unknown server: x\"y"))"},
        {"1:@x", "Failed to parse component: cannot parse integer from empty string",
         "Parse(ParseIntError { kind: Empty })"},
        {"1:+@x", "Failed to parse component: invalid digit found in string",
         "Parse(ParseIntError { kind: InvalidDigit })"},
        {"1:-@x", "Failed to parse component: invalid digit found in string",
         "Parse(ParseIntError { kind: InvalidDigit })"},
        {"1:a@x", "Failed to parse component: invalid digit found in string",
         "Parse(ParseIntError { kind: InvalidDigit })"},
        {"1:65536@x", "Failed to parse component: number too large to fit in target type",
         "Parse(ParseIntError { kind: PosOverflow })"},
        {"1.300@x", "Invalid JID format: Agent component out of range: 300",
         R"(InvalidFormat("Agent component out of range: 300"))"},
        {"1.+300:5@x", "Invalid JID format: Agent component out of range: 300",
         R"(InvalidFormat("Agent component out of range: 300"))"},
        // The device is checked before the agent.
        {"1.300:z@x", "Failed to parse component: invalid digit found in string",
         "Parse(ParseIntError { kind: InvalidDigit })"},
        {"1.255@x", "Invalid JID format: unknown server: x",
         R"(InvalidFormat("unknown server: x"))"},
        // Not a 16-bit number, so not an agent out of range either.
        {"1.70000@x", "Invalid JID format: unknown server: x",
         R"(InvalidFormat("unknown server: x"))"},
        {"1:2@x", "Invalid JID format: unknown server: x", R"(InvalidFormat("unknown server: x"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto jid = Jid::parse(c.text);
        ASSERT_FALSE(jid.has_value()) << jid->to_string();
        EXPECT_EQ(jid.error().to_string(), c.display);
        EXPECT_EQ(jid.error().debug_string(), c.debug);
        EXPECT_EQ(fmt::format("{}", jid.error()), c.display);
        EXPECT_EQ(JidRef::parse(c.text), std::nullopt);
    }
}

TEST(JidRefParse, UserViewsTheInput) {
    struct Case {
        std::string text;
        std::size_t user_size;
    };
    const Case cases[] = {
        {"1234.1:2@" + G, 4},
        {"a.b:c@lid", 3},
        {std::string(40, '7') + ":3@" + P, 40},  // longer than the inline capacity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ref = JidRef::parse(c.text);
        ASSERT_TRUE(ref.has_value());
        EXPECT_TRUE(ref->user.is_borrowed());
        EXPECT_EQ(ref->user.data(), c.text.data());
        EXPECT_EQ(ref->user.size(), c.user_size);

        const Jid owned = ref->to_jid();
        EXPECT_FALSE(owned.user.is_borrowed());
        EXPECT_NE(owned.user.data(), c.text.data());
        EXPECT_EQ(owned, *Jid::parse(c.text));
    }
}

TEST(JidRefParse, NoneWhereTheStrictRulesWouldApply) {
    // These parse with Jid::parse, but only through the strict rules.
    const std::string cases[] = {"lid", "@lid", G, "@" + G};
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(Jid::parse(text).has_value());
        EXPECT_EQ(JidRef::parse(text), std::nullopt);
    }
}

TEST(JidText, AgentShownOnlyForKindsThatShowIt) {
    struct Case {
        JidServer server;
        std::string printed;
    };
    const Case cases[] = {
        {S::Pn, "1:4@" + P},
        {S::Lid, "1:4@lid"},
        {S::Group, "1.3:4@" + G},
        {S::Broadcast, "1.3:4@broadcast"},
        {S::Newsletter, "1.3:4@newsletter"},
        {S::Hosted, "1:4@hosted"},
        {S::HostedLid, "1:4@hosted.lid"},
        {S::Dadoduvid, "1.3:4@msgr"},
        {S::Interop, "1.3:4@interop"},
        {S::Bot, "1.3:4@bot"},
        {S::Call, "1.3:4@call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        // The integrator is never written.
        const Jid jid("1", c.server, 3, 4, 9);
        EXPECT_EQ(jid.to_string(), c.printed);
        EXPECT_EQ(collected(jid), c.printed);
        EXPECT_EQ(Jid("", c.server, 3, 4, 9).to_string(), jid_server::name(c.server));
    }
    EXPECT_EQ(Jid("1", S::Group).to_string(), "1@" + G);
    EXPECT_EQ(Jid("1", S::Group, 255, 65535).to_string(), "1.255:65535@" + G);
}

TEST(JidText, LongerThanTheStackBufferPrintsCompletely) {
    const std::string suffix = ".7:12@" + G;
    // Around the 64-byte buffer and well beyond it.
    for (std::size_t total : {63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(total);
        const std::string text = std::string(total - suffix.size(), 'u') + suffix;
        const Jid jid(std::string_view(text).substr(0, total - suffix.size()), S::Group, 7, 12);
        EXPECT_EQ(jid.to_string(), text);
        EXPECT_EQ(collected(jid), text);
        EXPECT_EQ(fmt::format("{}", jid), text);

        const auto ref = JidRef::parse(text);
        ASSERT_TRUE(ref.has_value());
        EXPECT_EQ(collected(*ref), text);
        EXPECT_EQ(ref->to_text().view(), text);
        EXPECT_FALSE(ref->to_text().is_borrowed());
        EXPECT_EQ(fmt::format("{}", *ref), text);
    }
}

TEST(JidText, FormatSpecsApply) {
    const Jid jid("123", S::Lid, 0, 4);
    EXPECT_EQ(fmt::format("[{:>12}]", jid), "[   123:4@lid]");
    EXPECT_EQ(fmt::format("[{:<12}]", JidRef{ShortString("123"), S::Lid, 0, 4, 0}), "[123:4@lid   ]");
}

TEST(JidText, BareFormLeavesOutAgentAndDevice) {
    struct Case {
        Jid jid;
        std::string bare;
    };
    const Case cases[] = {
        {Jid("1234", S::Group, 1, 2), "1234@" + G},
        {Jid("1234", S::Pn, 5, 7), "1234@" + P},
        {Jid("", S::Lid, 0, 3), "lid"},
        {Jid(std::string(80, 'g'), S::Newsletter, 1, 1), std::string(80, 'g') + "@newsletter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bare);
        EXPECT_EQ(c.jid.to_bare_string(), c.bare);
        const auto shared = c.jid.to_bare_shared();
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(*shared, c.bare);
    }
}

TEST(JidText, WriteTextUsesTheParticipantHashForm) {
    struct Case {
        Jid jid;
        std::string written;
    };
    const Case cases[] = {
        {Jid("1234", S::Pn, 5, 0), "1234.0:0@" + P},  // device 0 is written, the agent never
        {Jid("1234", S::Group, 3, 12, 9), "1234.0:12@" + G},
        {Jid("5", S::Lid, 0, 65535), "5.0:65535@lid"},
        {Jid("", S::Lid, 1, 2), "lid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string out = "prefix|";
        c.jid.write_text(out);
        EXPECT_EQ(out, "prefix|" + c.written);  // appends
    }
}

TEST(JidRedacted, PhoneNumberUsersBecomeAStablePerRunToken) {
    const Jid jid("15551234567", S::Pn, 0, 3);
    const std::string redacted = jid.fmt_redacted().to_string();
    const std::string suffix = ":3@" + P;
    ASSERT_TRUE(redacted.ends_with(suffix)) << redacted;
    const std::string token = redacted.substr(0, redacted.size() - suffix.size());
    EXPECT_TRUE(is_token(token)) << token;

    EXPECT_EQ(jid.fmt_redacted().to_string(), redacted);
    EXPECT_EQ(fmt::format("{}", jid.fmt_redacted()), redacted);
    EXPECT_EQ(Jid("15551234567", S::Pn).fmt_redacted().to_string(), token + "@" + P);
    EXPECT_NE(Jid("15551234568", S::Pn, 0, 3).fmt_redacted().to_string(), redacted);

    // SipHash-1-3 with the run's keys over the user bytes and one 0xFF byte.
    const auto& keys = detail::process_keys();
    detail::SipHasher13 h(keys.k0, keys.k1);
    h.write("15551234567");
    h.write_u8(0xFF);
    EXPECT_EQ(token, fmt::format("pn#{:016x}", h.finish()));
}

TEST(JidRedacted, WhichKindsAreHashed) {
    const std::string token = [] {
        const std::string text = Jid("123", S::Pn).fmt_redacted().to_string();
        return text.substr(0, text.find('@'));
    }();
    ASSERT_TRUE(is_token(token)) << token;
    struct Case {
        Jid jid;
        std::string redacted;
    };
    const Case cases[] = {
        {Jid("123", S::Pn, 4, 2), token + ":2@" + P},
        {Jid("123", S::Hosted), token + "@hosted"},
        {Jid("123", S::Dadoduvid, 1), token + ".1@msgr"},
        {Jid("123", S::Interop, 0, 5, 7), token + ":5@interop"},
        {Jid("123", S::Lid, 0, 2), "123:2@lid"},
        {Jid("123", S::HostedLid), "123@hosted.lid"},
        {Jid("123", S::Newsletter), "123@newsletter"},
        {Jid("123", S::Bot), "123@bot"},
        {Jid("123", S::Call), "123@call"},
        {Jid("", S::Pn), P},
        {Jid("", S::Group), G},
        // Group and broadcast users hash the digits before the first "-".
        {Jid("123-1600000000", S::Group, 1, 2), token + "-1600000000.1:2@" + G},
        {Jid("123-4-5", S::Broadcast), token + "-4-5@broadcast"},
        {Jid("123", S::Group), "123@" + G},
        {Jid("-123", S::Group), "-123@" + G},
        {Jid("12a-3", S::Group), "12a-3@" + G},
        {Jid("status", S::Broadcast), "status@broadcast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redacted);
        EXPECT_EQ(c.jid.fmt_redacted().to_string(), c.redacted);
    }
}

TEST(JidEquality, AgentIgnoredOnlyForAgentlessKinds) {
    const JidServer kinds[] = {S::Pn,         S::Lid,    S::Group,     S::Broadcast,
                               S::Newsletter, S::Hosted, S::HostedLid, S::Dadoduvid,
                               S::Interop,    S::Bot,    S::Call};
    for (auto kind : kinds) {
        SCOPED_TRACE(jid_server::name(kind));
        const Jid a("1234", kind, 1, 2, 3);
        const Jid b("1234", kind, 2, 2, 3);
        const bool agentless = jid_server::is_agentless(kind);
        EXPECT_EQ(a == b, agentless);
        EXPECT_EQ((a <=> b) == 0, agentless);
        if (agentless) {
            EXPECT_EQ(hash_of(a), hash_of(b));
        }
        EXPECT_EQ(std::unordered_set<Jid>({a, b}).size(), agentless ? 1u : 2u);
    }
}

TEST(JidEquality, EveryOtherFieldCounts) {
    const Jid base("1234", S::Pn, 0, 2, 3);
    const Jid others[] = {
        Jid("1235", S::Pn, 0, 2, 3), Jid("1234", S::Lid, 0, 2, 3), Jid("1234", S::Pn, 0, 1, 3),
        Jid("1234", S::Pn, 0, 2, 4),  // the integrator counts although it is never printed
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.to_string());
        EXPECT_NE(base, other);
        EXPECT_NE(base <=> other, std::strong_ordering::equal);
    }
    EXPECT_EQ(base, Jid("1234", S::Pn, 9, 2, 3));
    EXPECT_EQ(hash_of(base), hash_of(Jid("1234", S::Pn, 9, 2, 3)));
}

TEST(JidOrdering, UserThenKindThenDeviceThenIntegratorThenAgent) {
    struct Case {
        Jid lesser;
        Jid greater;
        std::string_view why;
    };
    const Case cases[] = {
        {Jid("1", S::Call, 200, 900, 9), Jid("10", S::Pn), "a proper prefix sorts first"},
        {Jid("10", S::Pn), Jid("2", S::Pn), "users compare bytewise, not as numbers"},
        {Jid("z", S::Pn), Jid("\xC3\xA9", S::Pn), "bytes compare unsigned"},
        {Jid("1", S::Bot, 9, 9, 9), Jid("1", S::Call), "kinds compare by code"},
        {Jid("1", S::Pn, 0, 9), Jid("1", S::Lid), "kind before device"},
        {Jid("1", S::Group, 9, 1, 9), Jid("1", S::Group, 0, 2, 0), "device before the rest"},
        {Jid("1", S::Group, 9, 1, 1), Jid("1", S::Group, 0, 1, 2), "integrator before agent"},
        {Jid("1", S::Group, 1, 1, 1), Jid("1", S::Group, 2, 1, 1), "agent last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_LT(c.lesser, c.greater);
        EXPECT_GT(c.greater, c.lesser);
    }
}

TEST(SipHasher13, KnownAnswers) {
    // Key 00 01 .. 0f; messages 00 01 .. (n-1), covering empty, partial and whole 8-byte blocks.
    struct Case {
        std::size_t length;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {0, 0xabac0158050fc4dcULL}, {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},
        {8, 0x369095118d299a8eULL}, {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL},
    };
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::uint8_t message[16];
    for (std::uint8_t i = 0; i < 16; ++i) message[i] = i;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        detail::SipHasher13 whole(k0, k1);
        whole.write(message, c.length);
        EXPECT_EQ(whole.finish(), c.hash);

        // Fed a byte at a time, the hasher buffers across writes.
        detail::SipHasher13 bytewise(k0, k1);
        for (std::size_t i = 0; i < c.length; ++i) bytewise.write_u8(message[i]);
        EXPECT_EQ(bytewise.finish(), c.hash);

        // Split unevenly: a buffered tail, then whole words, then a new tail.
        detail::SipHasher13 split(k0, k1);
        const std::size_t first = std::min<std::size_t>(c.length, 3);
        split.write(message, first);
        split.write(message + first, c.length - first);
        EXPECT_EQ(split.finish(), c.hash);

        EXPECT_EQ(keyed_hash(k0, k1, std::string_view(reinterpret_cast<const char*>(message), c.length)),
                  c.hash);
    }
}

}  // namespace
}  // namespace corvana_binary
