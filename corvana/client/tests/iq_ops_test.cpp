// The typed requests of the info-query executor and the client's small operations, against the
// scripted service: what goes on the wire, how answers are read, and what a bad answer becomes.

#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana/client/iq_requests.hpp"
#include "corvana/client/store_adapter.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "service_link_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_core::IqError;
using mivo_test_service::IqAnswer;
using mivo_test_service::LogCapture;
namespace stanzas = mivo_test_service::stanzas;

struct IqOps : testing::ServiceLink {
    // The request's answer once the exchange has run.
    template <class S>
    auto run(S request) {
        auto pending = start(client->execute_iq(std::move(request)));
        pump();
        EXPECT_TRUE(pending.done());
        return std::move(pending.value());
    }
};

Node usync_answer(std::vector<Node> results, std::vector<Node> users) {
    return stanzas::element("usync", {{"sid", "s1"}, {"index", "0"}, {"last", "true"}},
                            {stanzas::element("result", {}, std::move(results)),
                             stanzas::element("list", {}, std::move(users))});
}

UsyncDevicesRequest devices_of(const Jid& user) {
    UsyncDevicesRequest request;
    request.request.users = {user};
    request.request.sid = "s1";
    return request;
}

TEST_F(IqOps, UsyncDevicesReadsTheDeviceListsAndFailsOnTheSecondStep) {
    connect();
    const Jid user("15551234567", JidServer::Pn);
    const Node devices = stanzas::element(
        "devices", {},
        {stanzas::element("device-list", {}, {stanzas::element("device", {{"id", "0"}})})});
    service->on_iq("usync", "get",
                   IqAnswer::result({usync_answer(
                       {stanzas::element("devices")},
                       {stanzas::element("user", {{"jid", user.to_string()}}, {devices})})}));
    auto listed = run(devices_of(user));
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->device_lists.size(), 1u);
    EXPECT_EQ(listed->device_lists[0].user, user);
    ASSERT_EQ(listed->device_lists[0].devices.size(), 1u);
    const auto sent = service->iqs("usync", "get");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_NE(sent[0].child_by_tag("usync"), nullptr);
    EXPECT_EQ(sent[0].child_by_tag("usync")->attr_text("sid"), "s1");

    // The user list reads, but a protocol error in the result fails the device-list step.
    service->clear_iq_rules();
    service->on_iq(
        "usync", "get",
        IqAnswer::result({usync_answer(
            {stanzas::element("lid", {},
                              {stanzas::element("error", {{"code", "500"}, {"text", "boom"}})})},
            {stanzas::element("user", {{"jid", user.to_string()}})})}));
    auto failed = run(devices_of(user));
    ASSERT_FALSE(failed);
    ASSERT_TRUE(std::holds_alternative<IqError::ParseError>(failed.error().kind));
    EXPECT_EQ(failed.error().to_string(), "failed to parse IQ response");
}

TEST_F(IqOps, ContactQueryNeedsASidAndReadsThePerNumberResults) {
    corvana_core::ContactRequest unnamed;
    unnamed.entries.push_back(corvana_core::ContactPhone{"15551234567", std::nullopt});
    EXPECT_FALSE(ContactQueryRequest::create(unnamed));  // no sid: refused before anything is sent

    connect();
    const Jid user("15551234567", JidServer::Pn);
    const Jid lid("100200300", JidServer::Lid);
    service->on_iq(
        "usync", "get",
        IqAnswer::result({usync_answer(
            {stanzas::element("contact"), stanzas::element("lid")},
            {stanzas::element("user", {{"jid", user.to_string()}},
                              {stanzas::element("contact", {{"type", "in"}}),
                               stanzas::element("lid", {{"val", lid.to_string()}})})})}));
    corvana_core::ContactRequest named = unnamed;
    named.sid = "s2";
    auto request = ContactQueryRequest::create(named);
    ASSERT_TRUE(request);
    auto found = run(std::move(*request));
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].jid, user);
    EXPECT_TRUE((*found)[0].registered);
    EXPECT_EQ((*found)[0].lid, lid);
    // The number goes out as "+" and its digits.
    const auto sent = service->iqs("usync", "get");
    ASSERT_EQ(sent.size(), 1u);
    const Node* contact = sent[0].child_by_path({"usync", "list", "user", "contact"});
    ASSERT_NE(contact, nullptr);
    ASSERT_TRUE(contact->content);
    // Text content arrives as bytes.
    const auto* bytes = contact->content->bytes();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "+15551234567");
}

TEST_F(IqOps, RequestsWithoutAResultAcceptAnyResult) {
    connect();
    // Whatever the result holds, the request succeeds with nothing.
    service->on_iq("", "set",
                   IqAnswer::result(
                       {stanzas::element("surprise", {{"x", "1"}}, {stanzas::element("deeper")})}));
    const Jid group = Jid::group("120363000000000001");
    auto described = run(SetGroupDescriptionRequest{group, "desc-1", "Trip plans", std::nullopt});
    ASSERT_TRUE(described) << described.error().to_string();
    auto blocked = run(BlocklistRequest{{Jid("15550009999", JidServer::Pn), std::nullopt, false}});
    ASSERT_TRUE(blocked) << blocked.error().to_string();

    const auto sent = service->iqs("w:g2", "set");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].attr_text("to"), group.to_string());
    ASSERT_EQ(service->iqs("blocklist", "set").size(), 1u);

    // An error answer is still an error.
    service->clear_iq_rules();
    service->on_iq("blocklist", "set", IqAnswer::error(403, "forbidden"));
    auto refused = run(BlocklistRequest{{Jid("15550009999", JidServer::Pn), std::nullopt, true}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "received a server error response: code=403, text='forbidden'");
}

TEST_F(IqOps, SetPictureNeedsItsPictureChild) {
    connect();
    SetPictureRequest request{{std::vector<std::uint8_t>{0xff, 0xd8, 0xff}, std::nullopt}};
    service->on_iq("w:profile:picture", "set",
                   IqAnswer::result({stanzas::element("picture", {{"id", "pic-9"}})}));
    auto set = run(request);
    ASSERT_TRUE(set) << set.error().to_string();
    EXPECT_EQ(*set, "pic-9");

    service->clear_iq_rules();
    service->on_iq("w:profile:picture", "set", IqAnswer::result());
    auto missing = run(request);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(std::holds_alternative<IqError::ParseError>(missing.error().kind));
    EXPECT_EQ(missing.error().to_string(), "failed to parse IQ response");
}

TEST_F(IqOps, GroupInfoReadsTheGroup) {
    connect();
    const Jid group = Jid::group("120363000000000001");
    const Jid creator("15551230000", JidServer::Pn);
    service->on_iq("w:g2", "get",
                   IqAnswer::result({stanzas::element(
                       "group",
                       {{"id", "120363000000000001"},
                        {"subject", "Trip"},
                        {"creation", "1700000000"},
                        {"creator", creator.to_string()},
                        {"s_t", "1700000001"}},
                       {stanzas::element("participant", {{"jid", creator.to_string()},
                                                         {"type", "superadmin"}})})}));
    auto info = run(GroupInfoRequest{group, std::nullopt});
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_TRUE(info->has_value());
    const auto sent = service->iqs("w:g2", "get");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].attr_text("to"), group.to_string());
}

TEST_F(IqOps, PrivacySettingsAreFetchedAndRead) {
    connect();
    LogCapture logs;
    service->on_iq(
        "privacy", "get",
        IqAnswer::result({stanzas::element(
            "privacy", {},
            {stanzas::element("category", {{"name", "last"}, {"value", "contacts"}}),
             stanzas::element("category", {{"name", "readreceipts"}, {"value", "all"}})})}));
    auto pending = start(client->fetch_privacy_settings());
    pump();
    ASSERT_TRUE(pending.done());
    ASSERT_TRUE(pending.value()) << pending.value().error().to_string();
    ASSERT_EQ(pending.value()->size(), 2u);
    EXPECT_EQ((*pending.value())[0].category.text(), "last");
    EXPECT_EQ((*pending.value())[1].category.text(), "readreceipts");

    // The request: "get" to the service with one bare <privacy/>, under a fresh id.
    const auto sent = service->iqs("privacy", "get");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].attr_text("to"), stanzas::service_jid().to_string());
    EXPECT_EQ(sent[0].attr_text("id"), client->id_prefix() + "-0");
    ASSERT_NE(sent[0].children(), nullptr);
    ASSERT_EQ(sent[0].children()->size(), 1u);
    const Node& privacy = sent[0].children()->front();
    EXPECT_EQ(privacy.tag.view(), "privacy");
    EXPECT_TRUE(privacy.attrs.empty());
    EXPECT_FALSE(privacy.content);

    std::size_t fetching = 0;
    for (const auto& record : logs.records())
        fetching += record.target == "corvana::client::iq_ops" &&
                    record.text == "Fetching privacy settings...";
    EXPECT_EQ(fetching, 1u);

    // A malformed answer is the request's parse error.
    service->clear_iq_rules();
    service->on_iq("privacy", "get",
                   IqAnswer::result({stanzas::element(
                       "privacy", {}, {stanzas::element("category", {{"value", "all"}})})}));
    auto bad = start(client->fetch_privacy_settings());
    pump();
    ASSERT_TRUE(bad.done());
    ASSERT_FALSE(bad.value());
    EXPECT_TRUE(std::holds_alternative<IqError::ParseError>(bad.value().error().kind));
}

TEST_F(IqOps, PrivacySettingsWhileDisconnectedSendNothing) {
    auto pending = start(client->fetch_privacy_settings());
    pump();
    ASSERT_TRUE(pending.done());
    ASSERT_FALSE(pending.value());
    EXPECT_EQ(pending.value().error(), IqError{IqError::NotConnected{}});
    EXPECT_EQ(client->response_waiters().size(), 0u);
}

TEST(AbPropEnabled, OnlyOneTrueOrEnabledCountAsOn) {
    corvana_runtime::TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    const auto code = corvana_core::ab_props::album_v2_sender_enabled.config_code;
    const std::string name(corvana_core::ab_props::album_v2_sender_enabled.name);
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"1", true},       {"true", true},   {"TRUE", true},  {"Enabled", true},
                          {"eNaBlEd", true}, {"yes", false},   {"2", false},    {"", false},
                          {"0", false},      {"false", false}, {"true ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::pair<std::uint32_t, std::string> prop{code, c.value};
        made.client->ab_props().replace(std::span(&prop, 1));
        EXPECT_EQ(made.client->ab_prop_enabled(name), c.on);
    }
    // An absent property and a name the program does not read are off.
    made.client->ab_props().replace({});
    EXPECT_FALSE(made.client->ab_prop_enabled(name));
    EXPECT_FALSE(made.client->ab_prop_enabled("no_such_property"));
}

TEST(StoreAdapterLocks, EachInitialisedLockIsFreshUnlockedAndOwnedByItsEntryAlone) {
    corvana_runtime::TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    const SharedLock first = ClientStoreAdapter::create_lock();
    const SharedLock second = ClientStoreAdapter::create_lock();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->is_locked());
    EXPECT_EQ(first.use_count(), 1);
    // One lock per address: the same address finds the same lock, another address its own.
    auto session = runtime.block_on(made.client->store_locks().session_lock("1555.0"));
    auto again = runtime.block_on(made.client->store_locks().session_lock("1555.0"));
    EXPECT_EQ(session, again);
    EXPECT_FALSE(session->is_locked());
    auto other = runtime.block_on(made.client->store_locks().session_lock("1666.0"));
    EXPECT_NE(session, other);
}

}  // namespace
}  // namespace corvana
