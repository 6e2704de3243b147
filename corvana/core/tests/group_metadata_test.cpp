#include "corvana_core/groups/group_metadata.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvana_core::groups {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_json::Value;

std::optional<GroupMetadata> read(std::string_view text, bool is_default = false) {
    auto v = corvana_json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return GroupMetadata::from_json(v.value_or(Value()), is_default);
}

// An object with a usable id and the given members.
GroupMetadata with(std::string_view members) {
    auto m = read(R"({"id":"120@group.ruvevidu.net")" + std::string(members.empty() ? "" : ",") +
                  std::string(members) + "}");
    EXPECT_TRUE(m.has_value()) << members;
    return m.value_or(GroupMetadata{});
}

TEST(GroupMetadataJson, ReadsAFullObject) {
    const auto m = read(R"({
        "id": "120@group.ruvevidu.net",
        "subject": "Team",
        "participants_count": 12,
        "creation": "1700000000",
        "creator": "5@pn.ruvevidu.net",
        "properties": {"general_chat": true, "hidden_group": "1"}
    })",
                        true);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->id, Jid("120", JidServer::Group));
    EXPECT_EQ(m->subject, "Team");
    EXPECT_EQ(m->participants_count, 12u);
    EXPECT_EQ(m->creation_time, 1700000000u);
    EXPECT_EQ(m->creator, Jid("5", JidServer::Pn));
    EXPECT_TRUE(m->is_default_subgroup);
    EXPECT_TRUE(m->general_chat);
    EXPECT_TRUE(m->hidden_group);
}

TEST(GroupMetadataJson, WithoutAnAddressThereIsNoRecord) {
    for (const char* text : {R"({"id":120})", R"({})", R"({"id":"120@nowhere"})",
                             R"(["120@group.ruvevidu.net"])", "null", R"({"id":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), std::nullopt);
    }
}

TEST(GroupMetadataJson, SubjectComesAsTextOrObject) {
    EXPECT_EQ(with(R"("subject":{"value":"Inner"})").subject, "Inner");
    EXPECT_EQ(with(R"("subject":{"text":"Inner"})").subject, "");
    EXPECT_EQ(with(R"("subject":{"value":5})").subject, "");
    EXPECT_EQ(with(R"("subject":5)").subject, "");
    EXPECT_EQ(with("").subject, "");
}

TEST(GroupMetadataJson, ParticipantCount) {
    struct Case {
        std::string members;
        std::optional<std::uint32_t> count;
    };
    const Case cases[] = {
        {R"("participants_count":12)", 12},
        {R"("participants_count":"12")", 12},
        {R"("participants_count":"+12")", 12},
        {R"("participants_count":4294967295)", 4294967295u},
        {R"("participants_count":4294967296)", std::nullopt},
        {R"("participants_count":-1)", std::nullopt},
        {R"("participants_count":"-1")", std::nullopt},
        {R"("participants_count":1.0)", std::nullopt},
        {R"("participants_count":"18446744073709551616")", std::nullopt},
        // The other key only when the first is missing, not when it is unusable.
        {R"("total_participants_count":7)", 7},
        {R"("participants_count":"x","total_participants_count":7)", std::nullopt},
        {R"("participants_count":null,"total_participants_count":7)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(with(c.members).participants_count, c.count);
    }
}

TEST(GroupMetadataJson, CreationTimeFallsBackToTheSubject) {
    struct Case {
        std::string members;
        std::optional<std::uint64_t> time;
    };
    const Case cases[] = {
        {R"("creation":5)", 5},
        {R"("creation_time":"1700000000")", 1700000000u},
        {R"("creation":1,"creation_time":2)", 1},
        {R"("subject":{"creation_time":5})", 5},
        // An unusable value goes on to the subject.
        {R"("creation":"x","subject":{"creation_time":"6"})", 6},
        {R"("creation":"x","creation_time":3)", std::nullopt},
        {R"("creation":-1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(with(c.members).creation_time, c.time);
    }
}

TEST(GroupMetadataJson, CreatorFallsBackToOwnerAndSubject) {
    const Jid a("1", JidServer::Pn), b("2", JidServer::Lid), s("3", JidServer::Pn);
    struct Case {
        std::string members;
        std::optional<Jid> creator;
    };
    const Case cases[] = {
        {R"("creator":"1@pn.ruvevidu.net","owner":"2@lid")", a},
        {R"("owner":"2@lid")", b},
        // An unparsable creator skips the owner and tries the subject.
        {R"("creator":"nonsense","owner":"2@lid","subject":{"creator":"3@pn.ruvevidu.net"})", s},
        {R"("creator":5,"owner":"2@lid")", std::nullopt},
        {R"("subject":{"creator":"3@pn.ruvevidu.net"})", s},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(with(c.members).creator, c.creator);
    }
}

TEST(GroupMetadataJson, PropertiesAreTrueOnlyForTrueAndItsTexts) {
    struct Case {
        std::string value;
        bool expected;
    };
    const Case cases[] = {
        {"true", true}, {R"("true")", true}, {R"("1")", true},     {R"("yes")", false},
        {"1", false},   {"false", false},    {R"("TRUE")", false}, {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto m = with(R"("properties":{"hidden_group":)" + c.value + R"(,"general_chat":)" +
                            c.value + "}");
        EXPECT_EQ(m.hidden_group, c.expected);
        EXPECT_EQ(m.general_chat, c.expected);
    }
    EXPECT_FALSE(with(R"("properties":"general_chat")").general_chat);
}

TEST(GroupMetadataJson, ItsQueryShapeReadsBackTheSame) {
    GroupMetadata m = with(R"("subject":"s")");
    for (int round = 0; round < 2; ++round) {
        const auto back = GroupMetadata::from_json(m.to_json(), m.is_default_subgroup);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, m);
        m.creation_time = 9;
        m.participants_count = 4294967295u;
        m.creator = Jid("7", JidServer::Lid, 0, 2, 0);
        m.is_default_subgroup = true;
        m.general_chat = true;
    }
}

}  // namespace
}  // namespace corvana_core::groups
