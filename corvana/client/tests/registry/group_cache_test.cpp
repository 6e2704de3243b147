// The group routing-information cache: both copies written and dropped together, on a real
// encrypted store, and every failure logged once and swallowed.

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../client_fixture.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::GroupRoutingInfo;
using corvana_core::StoreError;
using corvana_json::AddressingMode;
using corvana_runtime::TestRuntime;
using Level = corvana_runtime::log::Level;
using mivo_test_service::LogCapture;

const Jid group = Jid::group("120363000000000001");

std::shared_ptr<const GroupRoutingInfo> routing(std::string lid_user, std::string phone_user) {
    auto info = std::make_shared<GroupRoutingInfo>(
        std::vector<Jid>{Jid(lid_user, JidServer::Lid), Jid("700", JidServer::Lid, 0, 2, 0)},
        AddressingMode::Lid,
        corvana_core::LidToPhoneMap{{lid_user, Jid(phone_user, JidServer::Pn)}});
    return info;
}

std::string address_json(std::string_view user, std::string_view server, int device = 0) {
    return R"({"user":")" + std::string(user) + R"(","server":")" + std::string(server) +
           R"(","agent":0,"device":)" + std::to_string(device) + R"(,"integrator":0})";
}

// The record exactly as the store must hold it.
std::string stored_form(std::string_view lid_user, std::string_view phone_user) {
    const std::string pn(corvana_binary::service::pn_server);
    return R"({"participants":[)" + address_json(lid_user, "lid") + "," +
           address_json("700", "lid", 2) + R"(],"addressing_mode":"lid","lid_to_pn_map":{")" +
           std::string(lid_user) + R"(":)" + address_json(phone_user, pn) + "}}";
}

std::string text_of(const std::optional<corvana_core::StoredBytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

std::size_t warnings(const LogCapture& logs) {
    std::size_t n = 0;
    for (const auto& record : logs.records()) n += record.level == Level::Warn;
    return n;
}

StoreError failure(std::string text) {
    return StoreError{StoreError::Validation{std::move(text)}};
}

TEST(GroupCacheOnTheStore, StoresBothCopiesAndDropsBoth) {
    mivo_test_service::TempDir dir;
    TestRuntime rt;
    LogCapture logs;
    std::array<std::uint8_t, 32> key{};
    key.fill(0x31);
    auto opened = rt.block_on(corvana_sqlite_storage::SqliteStore::open(
        rt, (dir / "session.db").string(), corvana_sqlite::Key(key)));
    ASSERT_TRUE(opened) << opened.error().debug_string();
    auto store = *opened;
    ASSERT_TRUE(rt.block_on(store->create_new_device()));
    auto persistence = std::make_shared<PersistenceManager>(corvana_core::Device::generate(), store);
    ClientParts parts;
    parts.runtime = &rt;
    parts.persistence = persistence;
    auto [client, tasks] = Client::create(std::move(parts));
    const std::string key_text = group.to_string();

    // A group never cached: the store is asked to delete all the same.
    rt.block_on(client->invalidate_group_cache(group));

    const auto first = routing("100", "15550001");
    const auto second = routing("101", "15550002");
    rt.block_on(client->store_group_cache(group, first));
    EXPECT_EQ(text_of(rt.block_on(store->get_group_metadata(key_text)).value()),
              stored_form("100", "15550001"));
    EXPECT_EQ(client->group_cache().get(key_text), first);

    rt.block_on(client->store_group_cache(group, second));
    const auto stored = rt.block_on(store->get_group_metadata(key_text)).value();
    EXPECT_EQ(text_of(stored), stored_form("101", "15550002"));
    EXPECT_EQ(client->group_cache().get(key_text), second);
    // What the store holds reads back as the same routing information.
    const auto back = corvana_json::group_routing_json::read(text_of(stored));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(GroupRoutingInfo::from_de(*back).lid_entries(), second->lid_entries());

    rt.block_on(client->invalidate_group_cache(group));
    EXPECT_FALSE(rt.block_on(store->get_group_metadata(key_text)).value().has_value());
    EXPECT_FALSE(client->group_cache().get(key_text).has_value());

    EXPECT_EQ(logs.count(Level::Debug, "Initializing Group Cache for the first time."), 1u);
    EXPECT_EQ(warnings(logs), 0u);
}

struct GroupCacheFailures : ::testing::Test {
    TestRuntime rt;
    LogCapture logs;
    testing::TestClient made = testing::make_test_client(rt);
    const std::string key_text = group.to_string();
};

TEST_F(GroupCacheFailures, AFailedWriteLeavesTheOldRecordAndTheNewMemoryCopy) {
    rt.block_on(made.client->store_group_cache(group, routing("100", "15550001")));
    made.backend->fail_nth("put_group_metadata", 2, failure("disk full"));
    const auto newer = routing("101", "15550002");
    rt.block_on(made.client->store_group_cache(group, newer));

    EXPECT_EQ(made.client->group_cache().get(key_text), newer);
    EXPECT_EQ(text_of(made.backend->group_metadata.at(key_text)), stored_form("100", "15550001"));
    EXPECT_EQ(logs.count(Level::Warn, "Failed to persist group metadata for " + key_text +
                                          ": data validation failed: disk full"),
              1u);
}

TEST_F(GroupCacheFailures, AFailedDeleteLeavesTheRecordWhileMemoryForgets) {
    rt.block_on(made.client->store_group_cache(group, routing("100", "15550001")));
    made.backend->fail_nth("delete_group_metadata", 1, failure("locked"));
    rt.block_on(made.client->invalidate_group_cache(group));

    EXPECT_FALSE(made.client->group_cache().get(key_text).has_value());
    EXPECT_TRUE(made.backend->group_metadata.contains(key_text));
    EXPECT_EQ(logs.count(Level::Warn, "Failed to invalidate persisted group metadata for " +
                                          key_text + ": data validation failed: locked"),
              1u);
}

TEST_F(GroupCacheFailures, ARecordThatCannotBeEncodedStaysInMemoryOnly) {
    // Written anyway, this participant would come back as another address.
    const auto broken = routing("10\xFF", "15550001");
    rt.block_on(made.client->store_group_cache(group, broken));

    EXPECT_EQ(made.client->group_cache().get(key_text), broken);
    EXPECT_EQ(made.backend->calls("put_group_metadata"), 0u);
    EXPECT_EQ(logs.count(Level::Warn, "Failed to serialize group metadata for " + key_text +
                                          ": string is not valid UTF-8"),
              1u);
    ASSERT_EQ(warnings(logs), 1u);
    for (const auto& record : logs.records())
        if (record.level == Level::Warn) EXPECT_EQ(record.target, "corvana::features::groups");
}

}  // namespace
}  // namespace corvana
