// The client's group metadata query against the service's group directory: what the client
// asks, byte for byte, and how each answer the service gives reads.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana/client/iq_requests.hpp"
#include "mivo_test_service/group_directory.hpp"
#include "../service_link_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::IqError;
using mivo_test_service::GroupDirectory;
namespace stanzas = mivo_test_service::stanzas;

const Jid group = Jid::group("120363000000000042");
const Jid other_group = Jid::group("120363000000000043");
const Jid creator_pn("15550001", JidServer::Pn);
const Jid member_lid("900", JidServer::Lid);
const Jid member_pn("15550002", JidServer::Pn);

struct GroupQueries : testing::ServiceLink {
    std::shared_ptr<GroupDirectory> groups = GroupDirectory::install(*service);

    auto ask(const Jid& which, std::optional<std::string> phash = std::nullopt) {
        auto pending = start(client->execute_iq(GroupInfoRequest{which, std::move(phash)}));
        pump();
        EXPECT_TRUE(pending.done());
        return std::move(pending.value());
    }
};

std::optional<std::uint16_t> server_code(const IqError& error) {
    if (const auto* server = std::get_if<IqError::ServerError>(&error.kind)) return server->code;
    return std::nullopt;
}

TEST_F(GroupQueries, ParticipantsAddressingModeAndFailures) {
    connect();
    groups->set_group(group, {.subject = "Trip",
                              .creator = creator_pn,
                              .addressing_mode = "lid",
                              .participants = {{member_lid, member_pn, std::nullopt, "admin"},
                                               {Jid("901", JidServer::Lid), Jid("15550003", JidServer::Pn)}},
                              .phash = "2:abc"});
    groups->set_group(other_group, {.error_code = 403});

    auto info = ask(group);
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_TRUE(info->has_value());
    const auto& details = **info;
    EXPECT_EQ(details.id, group);
    EXPECT_EQ(details.subject, "Trip");
    EXPECT_EQ(details.creator, creator_pn);
    EXPECT_EQ(details.addressing_mode, corvana_json::AddressingMode::Lid);
    ASSERT_EQ(details.participants.size(), 2u);
    EXPECT_EQ(details.participants[0].jid, member_lid);
    EXPECT_EQ(details.participants[0].phone_number, member_pn);
    EXPECT_EQ(details.participants[0].type, corvana_core::ParticipantType::Admin);
    EXPECT_EQ(details.participants[1].phone_number, Jid("15550003", JidServer::Pn));

    // The client's hash still matches: the service sends nothing of the group.
    auto unchanged = ask(group, "2:abc");
    ASSERT_TRUE(unchanged) << unchanged.error().to_string();
    EXPECT_FALSE(unchanged->has_value());
    auto changed = ask(group, "2:old");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->has_value());

    struct Failure {
        std::string name;
        Jid which;
        std::optional<std::uint32_t> queued;
        std::uint16_t code;
    };
    const Failure failures[] = {
        {"forbidden group", other_group, std::nullopt, 403},
        {"unknown group", Jid::group("120363000000000044"), std::nullopt, 404},
        {"next query fails", group, 500, 500},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        if (f.queued) groups->fail_next(*f.queued);
        auto failed = ask(f.which);
        ASSERT_FALSE(failed);
        EXPECT_EQ(server_code(failed.error()), f.code);
    }
    // The queued failure was used once.
    EXPECT_TRUE(ask(group));

    EXPECT_EQ(groups->requests(), 7u);
    EXPECT_EQ(groups->requested_groups().front(), group);
    EXPECT_TRUE(groups->violations().empty());
}

TEST(GroupDirectoryChecks, RefusesQueriesTheClientsBuilderWouldNotMake) {
    GroupDirectory directory;
    directory.set_group(group, {});
    const auto iq = [](std::vector<std::pair<std::string, std::string>> attrs,
                       std::vector<corvana_binary::Node> children) {
        mivo_test_service::Attributes attributes;
        for (auto& [k, v] : attrs) attributes.push_back({k, v});
        return stanzas::element("iq", attributes, std::move(children));
    };
    const std::vector<std::pair<std::string, std::string>> head = {
        {"id", "1"}, {"xmlns", "w:g2"}, {"type", "get"}, {"to", group.to_string()}};
    struct Case {
        std::string name;
        corvana_binary::Node request;
        std::string violation;
    };
    const Case cases[] = {
        {"not interactive", iq(head, {stanzas::element("query", {{"request", "background"}})}),
         "group query differs from the builder's"},
        {"extra attribute",
         iq(head, {stanzas::element("query", {{"request", "interactive"}, {"x", "1"}})}),
         "group query differs from the builder's"},
        {"to the service", iq({{"id", "1"}, {"xmlns", "w:g2"}, {"type", "get"}, {"to", stanzas::service_jid().to_string()}},
                              {stanzas::element("query", {{"request", "interactive"}})}),
         "group query not addressed to one group"},
        {"no query", iq(head, {}), "group query without one <query>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = directory.answer(c.request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->attr_text("type"), "error");
        ASSERT_FALSE(directory.violations().empty());
        EXPECT_EQ(directory.violations().back(), c.violation);
    }
    EXPECT_EQ(directory.requests(), 0u);

    const auto good = directory.answer(iq(head, {stanzas::element("query", {{"request", "interactive"}})}));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->attr_text("type"), "result");
    EXPECT_EQ(directory.requests(), 1u);
}

}  // namespace
}  // namespace corvana
