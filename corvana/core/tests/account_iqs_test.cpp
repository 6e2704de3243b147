#include <gtest/gtest.h>

#include "corvana_core/devices/device_list.hpp"
#include "corvana_core/iq/account.hpp"
#include "corvana_core/iq/blocklist.hpp"
#include "corvana_core/iq/privacy.hpp"
#include "corvana_core/iq/profile.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::InfoQuery;
using corvana_core::InfoQueryType;
using corvana_core::PrivacyCategory;
using corvana_core::PrivacyValue;
namespace profile = corvana_core::profile;
namespace blocklist = corvana_core::blocklist;
namespace privacy = corvana_core::privacy;
using Result = profile::ProfilePictureResult;
using Level = corvana_runtime::log::Level;

const Jid server("", JidServer::Pn);
const Jid alice("111", JidServer::Pn);
const Jid group("123-456", JidServer::Group);

const Node& only_child(const InfoQuery& q) {
    EXPECT_TRUE(q.content && q.content->nodes() && q.content->nodes()->size() == 1);
    return q.content->nodes()->at(0);
}

std::vector<std::string> keys(const Node& n) {
    std::vector<std::string> out;
    for (const auto& a : n.attrs) out.emplace_back(a.key.view());
    return out;
}

// ---- Profile pictures

TEST(PictureQuery, OrdinaryForm) {
    auto request = profile::ProfilePictureRequest::make(alice, profile::ProfilePictureType::Preview);
    request.existing_id = "9";
    request.common_gid = group;
    request.invite = "inv";
    request.persona_id = "p";
    request.tc_token = std::vector<std::uint8_t>{1, 2};
    request.timeout = std::chrono::seconds(5);
    InfoQuery q = profile::build_picture_query_iq(request);
    EXPECT_EQ(q.namespace_, "w:profile:picture");
    EXPECT_EQ(q.query_type, InfoQueryType::Get);
    EXPECT_EQ(q.to, server);
    EXPECT_EQ(q.target, alice);
    EXPECT_EQ(q.timeout, std::chrono::milliseconds(5000));
    const Node& picture = only_child(q);
    EXPECT_EQ(keys(picture), (std::vector<std::string>{"type", "query", "id", "common_gid", "invite", "persona_id"}));
    EXPECT_EQ(picture.attr_text("type"), "preview");
    EXPECT_EQ(picture.attr_text("query"), "url");
    EXPECT_TRUE(picture.attrs.find("common_gid")->jid());
    ASSERT_EQ(picture.children()->size(), 1u);
    EXPECT_EQ(picture.children()->at(0).tag.view(), "tctoken");

    InfoQuery bare = profile::build_picture_query_iq(profile::ProfilePictureRequest::make(alice, profile::ProfilePictureType::Image));
    EXPECT_EQ(keys(only_child(bare)), (std::vector<std::string>{"type", "query"}));
    EXPECT_FALSE(only_child(bare).content);
    EXPECT_FALSE(bare.timeout);
}

TEST(PictureQuery, CommunityForm) {
    auto request = profile::ProfilePictureRequest::make(group, profile::ProfilePictureType::Image);
    request.via_parent_group = true;
    request.existing_id = "3";
    request.invite = "ignored";
    request.tc_token = std::vector<std::uint8_t>{1};
    InfoQuery q = profile::build_picture_query_iq(request);
    EXPECT_EQ(q.namespace_, "w:g2");
    EXPECT_EQ(q.to, group);
    EXPECT_FALSE(q.target);
    const Node& pictures = only_child(q);
    EXPECT_EQ(pictures.tag.view(), "pictures");
    const Node& picture = pictures.children()->at(0);
    EXPECT_EQ(keys(picture), (std::vector<std::string>{"parent_group_jid", "type", "query", "id"}));
    EXPECT_FALSE(picture.content);
}

Node picture_answer(Node picture, bool wrapped = false) {
    if (wrapped) picture = NodeBuilder("pictures").child(std::move(picture)).build();
    return NodeBuilder("iq").attr("type", "result").child(std::move(picture)).build();
}

Node error_picture(std::optional<std::string_view> code, std::optional<std::string_view> text = std::nullopt,
                   std::optional<std::string_view> status = std::nullopt) {
    NodeBuilder error("error");
    if (code) error.attr("code", *code);
    if (text) error.attr("text", *text);
    NodeBuilder picture("picture");
    if (status) picture.attr("status", *status);
    return picture.child(error.build()).build();
}

TEST(PictureAnswer, Outcomes) {
    auto plain = profile::ProfilePictureRequest::make(alice, profile::ProfilePictureType::Image);
    auto holding = plain;
    holding.existing_id = "7";
    struct Case {
        const char* what;
        Node answer;
        bool with_existing;
        std::variant<Result, std::string> expected;
    };
    Case cases[] = {
        {"no children", NodeBuilder("iq").build(), false, Result{Result::NoPicture{}}},
        {"no children, held id", NodeBuilder("iq").build(), true, Result{Result::Unchanged{}}},
        {"404", picture_answer(error_picture("404")), false, Result{Result::NoPicture{}}},
        {"401", picture_answer(error_picture("401")), false, Result{Result::NotAuthorized{}}},
        {"403", picture_answer(error_picture("403")), true, Result{Result::NotAuthorized{}}},
        {"error before status", picture_answer(error_picture("429", std::nullopt, "304")), false,
         Result{Result::RateLimited{}}},
        {"other code", picture_answer(error_picture("500", "boom")), false, std::string("Profile picture error 500: boom")},
        {"bare error", picture_answer(error_picture(std::nullopt)), false,
         std::string("Profile picture error 0: unknown error")},
        {"304", picture_answer(NodeBuilder("picture").attr("status", "304").build()), false, Result{Result::Unchanged{}}},
        {"204", picture_answer(NodeBuilder("picture").attr("status", "204").build()), true, Result{Result::NoPicture{}}},
        {"500", picture_answer(NodeBuilder("picture").attr("status", "500").build()), false,
         std::string("Profile picture server error: status 500")},
        {"405", picture_answer(NodeBuilder("picture").attr("status", "405").build()), false,
         std::string("Profile picture not allowed: status 405")},
        {"200 with id and url",
         picture_answer(NodeBuilder("picture").attr("status", "200").attr("id", "1").attr("url", "u").build()), false,
         Result{profile::ProfilePicture{"1", "u", std::nullopt, std::nullopt}}},
        {"all fields, inside pictures",
         picture_answer(NodeBuilder("picture").attr("id", "1").attr("url", "u").attr("direct_path", "/d").attr("hash", "h").build(), true),
         false, Result{profile::ProfilePicture{"1", "u", "/d", "h"}}},
        {"no url, held id", picture_answer(NodeBuilder("picture").attr("id", "1").build()), true, Result{Result::Unchanged{}}},
        {"no id", picture_answer(NodeBuilder("picture").attr("url", "u").build()), false, Result{Result::NoPicture{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = profile::parse_picture_response(c.with_existing ? holding : plain, c.answer.as_ref());
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().to_string(), *text);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(*read, std::get<Result>(c.expected));
        }
    }
}

TEST(SetPicture, BuilderAndReader) {
    InfoQuery set = profile::build_set_picture_iq({std::vector<std::uint8_t>{1, 2, 3}, group});
    EXPECT_EQ(set.namespace_, "w:profile:picture");
    EXPECT_EQ(set.query_type, InfoQueryType::Set);
    EXPECT_EQ(set.target, group);
    EXPECT_EQ(only_child(set).attr_text("type"), "image");
    EXPECT_EQ(*only_child(set).content->bytes(), (std::vector<std::uint8_t>{1, 2, 3}));

    profile::SetPictureRequest removal{};
    EXPECT_FALSE(profile::build_set_picture_iq(removal).content);

    Node with_id = NodeBuilder("iq").child(NodeBuilder("picture").attr("id", "42").build()).build();
    Node without_id = NodeBuilder("iq").child(NodeBuilder("picture").build()).build();
    Node empty = NodeBuilder("iq").build();
    profile::SetPictureRequest setting{std::vector<std::uint8_t>{1}, std::nullopt};
    EXPECT_EQ(profile::parse_set_picture_response(setting, with_id.as_ref()).value(), "42");
    EXPECT_EQ(profile::parse_set_picture_response(setting, without_id.as_ref()).error().to_string(),
              "Set picture response missing 'id' attribute");
    EXPECT_EQ(profile::parse_set_picture_response(setting, empty.as_ref()).error().to_string(),
              "Set picture response missing 'picture' child");
    EXPECT_EQ(profile::parse_set_picture_response(removal, empty.as_ref()).value(), "");
    EXPECT_EQ(profile::parse_set_picture_response(removal, without_id.as_ref()).value(), "");
    EXPECT_EQ(profile::parse_set_picture_response(removal, with_id.as_ref()).value(), "42");
}

TEST(SetStatus, TextContent) {
    InfoQuery q = profile::build_set_status_iq({"hello there"});
    EXPECT_EQ(q.namespace_, "status");
    EXPECT_EQ(q.query_type, InfoQueryType::Set);
    EXPECT_EQ(only_child(q).tag.view(), "status");
    EXPECT_EQ(only_child(q).content->to_text(), "hello there");
}

// ---- Blocklist

TEST(BlocklistItem, Reads) {
    struct Case {
        Node item;
        std::optional<blocklist::BlocklistEntry> entry;
        std::string_view error;
    };
    Case cases[] = {
        {NodeBuilder("item").attr("jid", "111@pn.ruvevidu.net").attr("t", "17").build(), blocklist::BlocklistEntry{alice, 17}, ""},
        {NodeBuilder("item").attr_jid("jid", alice).build(), blocklist::BlocklistEntry{alice, std::nullopt}, ""},
        {NodeBuilder("item").attr_jid("jid", alice).attr("t", "abc").build(), blocklist::BlocklistEntry{alice, std::nullopt}, ""},
        {NodeBuilder("item").attr("jid", "not an address").build(), std::nullopt, "missing required attribute 'jid'"},
        {NodeBuilder("item").build(), std::nullopt, "missing required attribute 'jid'"},
        {NodeBuilder("items").attr_jid("jid", alice).build(), std::nullopt, "expected <item>, got <items>"},
    };
    for (const Case& c : cases) {
        auto read = blocklist::parse_item(c.item.as_ref());
        if (c.entry) {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(*read, *c.entry);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().to_string(), c.error);
        }
    }
}

TEST(BlocklistAnswer, SkipsUnreadableItemsWithAWarning) {
    mivo_test_service::LogCapture logs;
    Node answer = NodeBuilder("iq")
                      .child(NodeBuilder("list")
                                 .children({NodeBuilder("item").attr_jid("jid", alice).build(),
                                            NodeBuilder("item").build(), NodeBuilder("other").build(),
                                            NodeBuilder("item").attr_jid("jid", group).attr("t", "5").build()})
                                 .build())
                      .build();
    auto entries = blocklist::parse_items(answer.as_ref());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].jid, alice);
    EXPECT_EQ(entries[1].t, 5u);
    EXPECT_EQ(logs.count(Level::Warn, "Failed to parse blocklist entry: missing required attribute 'jid'"), 1u);

    Node flat = NodeBuilder("iq").children({NodeBuilder("item").attr_jid("jid", alice).build()}).build();
    EXPECT_EQ(blocklist::parse_items(flat.as_ref()).size(), 1u);
    Node nothing = NodeBuilder("iq").children({NodeBuilder("x").build()}).build();
    EXPECT_TRUE(blocklist::parse_items(nothing.as_ref()).empty());
}

TEST(BlocklistChange, ItemAttributes) {
    InfoQuery q = blocklist::build_iq({alice, std::nullopt, false});
    EXPECT_EQ(q.namespace_, "blocklist");
    EXPECT_EQ(keys(only_child(q)), (std::vector<std::string>{"jid", "action"}));
    EXPECT_EQ(only_child(q).attr_text("action"), "block");
    Node unblock = blocklist::item_node({Jid("9", JidServer::Lid), alice, true});
    EXPECT_EQ(keys(unblock), (std::vector<std::string>{"jid", "action", "pn_jid"}));
    EXPECT_EQ(unblock.attr_text("action"), "unblock");
}

// ---- Privacy

TEST(PrivacyKinds, TextsBothWays) {
    EXPECT_EQ(PrivacyCategory::from_text("readreceipts").value, PrivacyCategory{PrivacyCategory::Known::ReadReceipts}.value);
    EXPECT_EQ(PrivacyCategory::from_text("calladd").value, PrivacyCategory{PrivacyCategory::Known::CallAdd}.value);
    EXPECT_EQ(PrivacyCategory::from_text("Last").value, (std::variant<PrivacyCategory::Known, std::string>{std::string("Last")}));
    EXPECT_EQ(PrivacyCategory::from_text("").text(), "");
    EXPECT_EQ(PrivacyValue::from_text("known").value, PrivacyValue{PrivacyValue::Known::KnownContacts}.value);
    EXPECT_EQ(PrivacyValue::from_text("odd").text(), "odd");
    for (std::string_view t : {"last", "online", "profile", "status", "groupadd", "readreceipts", "calladd", "messages", "defense"}) {
        EXPECT_TRUE(std::holds_alternative<PrivacyCategory::Known>(PrivacyCategory::from_text(t).value)) << t;
        EXPECT_EQ(PrivacyCategory::from_text(t).text(), t);
    }
    for (std::string_view t : {"all", "contacts", "none", "contact_blacklist", "match_last_seen", "known", "off", "on_standard"}) {
        EXPECT_TRUE(std::holds_alternative<PrivacyValue::Known>(PrivacyValue::from_text(t).value)) << t;
        EXPECT_EQ(PrivacyValue::from_text(t).text(), t);
    }
}

Node category(std::optional<std::string_view> name, std::optional<std::string_view> value) {
    NodeBuilder c("category");
    if (name) c.attr("name", *name);
    if (value) c.attr("value", *value);
    return c.build();
}

TEST(PrivacyAnswer, Reads) {
    Node answer = NodeBuilder("iq")
                      .child(NodeBuilder("privacy")
                                 .children({category("calladd", "known"), NodeBuilder("x").build(), category("weird", "strange")})
                                 .build())
                      .build();
    auto settings = privacy::parse_settings(answer.as_ref());
    ASSERT_TRUE(settings.has_value());
    ASSERT_EQ(settings->size(), 2u);
    EXPECT_EQ((*settings)[0].category.text(), "calladd");
    EXPECT_TRUE(std::holds_alternative<PrivacyValue::Known>((*settings)[0].value.value));
    EXPECT_EQ((*settings)[1].category.value, (std::variant<PrivacyCategory::Known, std::string>{std::string("weird")}));

    Node empty = NodeBuilder("iq").child(NodeBuilder("privacy").build()).build();
    EXPECT_TRUE(privacy::parse_settings(empty.as_ref())->empty());

    struct Case {
        Node answer;
        std::string_view error;
    };
    Case failures[] = {
        {NodeBuilder("iq").build(), "<privacy> child not found"},
        {NodeBuilder("iq").child(NodeBuilder("privacy").children({category("last", "all"), category(std::nullopt, "all")}).build()).build(),
         "missing name in category"},
        {NodeBuilder("iq").child(NodeBuilder("privacy").child(category("last", std::nullopt)).build()).build(),
         "missing value in category"},
    };
    for (const Case& c : failures) EXPECT_EQ(privacy::parse_settings(c.answer.as_ref()).error().to_string(), c.error);
}

TEST(PrivacySet, CategoryForms) {
    privacy::PrivacySetting plain{PrivacyCategory::from_text("readreceipts"), PrivacyValue::from_text("none"), std::nullopt};
    InfoQuery q = privacy::build_set_iq(plain);
    EXPECT_EQ(q.namespace_, "privacy");
    const Node& cat = only_child(q).children()->at(0);
    EXPECT_EQ(keys(cat), (std::vector<std::string>{"name", "value"}));
    EXPECT_EQ(cat.attr_text("name"), "readreceipts");
    EXPECT_FALSE(cat.content);

    privacy::PrivacySetting list{PrivacyCategory::from_text("last"), PrivacyValue::from_text("contact_blacklist"),
                                 privacy::PrivacyListChange{"h1", {{alice, std::nullopt, false}, {Jid("5", JidServer::Lid), alice, true}}}};
    const Node listed = only_child(privacy::build_set_iq(list)).children()->at(0);
    EXPECT_EQ(keys(listed), (std::vector<std::string>{"name", "value", "dhash", "addressing_mode"}));
    EXPECT_EQ(listed.attr_text("addressing_mode"), "lid");
    ASSERT_EQ(listed.children()->size(), 2u);
    EXPECT_EQ(keys(listed.children()->at(0)), (std::vector<std::string>{"action", "jid"}));
    EXPECT_EQ(listed.children()->at(0).attr_text("action"), "add");
    EXPECT_EQ(keys(listed.children()->at(1)), (std::vector<std::string>{"action", "jid", "pn_jid"}));
    EXPECT_EQ(listed.children()->at(1).attr_text("action"), "remove");

    list.list_change->users.clear();
    const Node empty_list = only_child(privacy::build_set_iq(list)).children()->at(0);
    EXPECT_EQ(keys(empty_list), (std::vector<std::string>{"name", "value", "dhash", "addressing_mode"}));
    EXPECT_FALSE(empty_list.content);
}

TEST(PrivacySet, AnswerHash) {
    Node full = NodeBuilder("iq")
                    .child(NodeBuilder("privacy").children({NodeBuilder("category").attr("dhash", "d1").build(),
                                                            NodeBuilder("category").attr("dhash", "d2").build()}).build())
                    .build();
    EXPECT_EQ(privacy::parse_set_response(full.as_ref()), "d1");
    Node no_hash = NodeBuilder("iq").child(NodeBuilder("privacy").child(NodeBuilder("category").build()).build()).build();
    EXPECT_EQ(privacy::parse_set_response(no_hash.as_ref()), std::nullopt);
    EXPECT_EQ(privacy::parse_set_response(NodeBuilder("iq").build().as_ref()), std::nullopt);
}

// ---- Small account IQs

TEST(DirtyClean, OneChildPerBit) {
    InfoQuery empty = corvana_core::dirty::build_clean_iq({});
    EXPECT_EQ(empty.namespace_, "urn:xmpp:ruvevidu:dirty");
    EXPECT_EQ(empty.query_type, InfoQueryType::Set);
    EXPECT_TRUE(empty.content->nodes()->empty());
    InfoQuery two = corvana_core::dirty::build_clean_iq(
        {{corvana_core::dirty_type::from_name("groups"), std::nullopt},
         {corvana_core::dirty_type::from_name("account_sync"), 18446744073709551615u}});
    const auto& cleans = *two.content->nodes();
    ASSERT_EQ(cleans.size(), 2u);
    EXPECT_EQ(keys(cleans[0]), (std::vector<std::string>{"type"}));
    EXPECT_EQ(cleans[0].attr_text("type"), "groups");
    EXPECT_EQ(cleans[1].attr_text("timestamp"), "18446744073709551615");
}

TEST(AccountIqs, Builders) {
    InfoQuery timer = corvana_core::disappearing_mode::build_set_iq({604800});
    EXPECT_EQ(timer.namespace_, "disappearing_mode");
    EXPECT_EQ(only_child(timer).attr_text("duration"), "604800");

    InfoQuery remove = corvana_core::devices::build_remove_companion_iq({Jid("111", JidServer::Pn, 0, 3)});
    EXPECT_EQ(remove.namespace_, "md");
    EXPECT_EQ(remove.timeout, std::chrono::milliseconds(3000));
    EXPECT_EQ(keys(only_child(remove)), (std::vector<std::string>{"jid", "reason"}));
    EXPECT_EQ(only_child(remove).attr_text("reason"), "user_initiated");

    corvana_core::SpamReport report;
    report.id = "m1";
    InfoQuery spam = corvana_core::spam::build_report_iq({report, std::vector<std::uint8_t>{7}});
    EXPECT_EQ(spam.namespace_, "spam");
    ASSERT_EQ(spam.content->nodes()->size(), 2u);
    EXPECT_EQ(spam.content->nodes()->at(0).tag.view(), "spam_list");
    EXPECT_EQ(spam.content->nodes()->at(1).tag.view(), "tctoken");
    EXPECT_EQ(corvana_core::spam::build_report_iq({report, std::nullopt}).content->nodes()->size(), 1u);
}

TEST(AccountIqs, Readers) {
    EXPECT_EQ(corvana_core::spam::parse_report_id(NodeBuilder("iq").attr("report_id", "r9").build().as_ref()), "r9");
    EXPECT_EQ(corvana_core::spam::parse_report_id(NodeBuilder("iq").build().as_ref()), std::nullopt);

    Node active = NodeBuilder("iq").child(NodeBuilder("active").build()).build();
    EXPECT_TRUE(corvana_core::presence::check_active_response(false, active.as_ref()).has_value());
    EXPECT_EQ(corvana_core::presence::check_active_response(true, active.as_ref()).error().to_string(),
              "<passive> child not found");

    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t count;
    };
    const Case counts[] = {{std::nullopt, 0}, {"", 0},   {"-5", 0}, {"+", 0}, {"123456789012345678901", 0},
                           {"+812", 812},     {"812", 812}, {"8x", 0}, {"18446744073709551615", 18446744073709551615u}};
    for (const Case& c : counts) {
        NodeBuilder count("count");
        if (c.value) count.attr("value", *c.value);
        Node answer = NodeBuilder("iq").child(count.build()).build();
        EXPECT_EQ(corvana_core::iq::parse_count_response(answer.as_ref()).value(), c.count) << c.value.value_or("(none)");
    }
    EXPECT_EQ(corvana_core::iq::parse_count_response(NodeBuilder("iq").build().as_ref()).error().to_string(),
              "Missing <count> node in response");
}

TEST(AccountIqs, CompanionPlatformCode) {
    const std::string expected = "123456789def";
    for (std::uint8_t p = 0; p < 12; ++p) EXPECT_EQ(corvana_core::devices::companion_platform_code(p), expected[p]);
    EXPECT_EQ(corvana_core::devices::companion_platform_code(12), std::nullopt);
}

TEST(HostedDevices, Skipped) {
    const std::vector<Jid> list{Jid("1", JidServer::Pn, 0, 99), Jid("2", JidServer::Hosted), Jid("3", JidServer::Pn, 0, 1),
                                Jid("4", JidServer::HostedLid), Jid("5", JidServer::Lid)};
    std::size_t pos = 0;
    EXPECT_EQ(corvana_core::devices::skip_hosted_devices(list, pos), list[2]);
    EXPECT_EQ(corvana_core::devices::skip_hosted_devices(list, pos), list[4]);
    EXPECT_EQ(corvana_core::devices::skip_hosted_devices(list, pos), std::nullopt);
    const std::vector<Jid> hosted_only{Jid("1", JidServer::Hosted)};
    pos = 0;
    EXPECT_EQ(corvana_core::devices::skip_hosted_devices(hosted_only, pos), std::nullopt);
}

}  // namespace
