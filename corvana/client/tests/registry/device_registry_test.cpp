// The device registry's reads, invalidation and sender-key clean-up, and the sent-message and
// sender-key bookkeeping of the send path, over the in-memory store.

#include <gtest/gtest.h>

#include "../client_fixture.hpp"
#include "corvana_proto/schema/message.hpp"
#include "registry_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::DeviceInfo;
using corvana_core::StoreError;
using corvana_runtime::log::Level;

std::string fp(std::string_view text) {
    return corvana_core::log_redact::log_fingerprint(text);
}

struct Devices : testing::Registry {
    Devices() { connect(); }
};

TEST_F(Devices, KeysTryTheLidFirst) {
    learn("900", "15550001");
    using K = DeviceRegistryKeys;
    struct Case {
        Jid address;
        K keys;
        std::vector<std::string> order;
        std::string debug;
    };
    const Case cases[] = {
        {pn("15550001"),
         {K::PnWithLid{"900", "15550001"}},
         {"900", "15550001"},
         "PnWithLid { lid: \"900\", pn: \"15550001\" }"},
        {lid("900"),
         {K::LidWithPn{"900", "15550001"}},
         {"900", "15550001"},
         "LidWithPn { lid: \"900\", pn: \"15550001\" }"},
        {pn("900"), {K::Unknown{"900"}}, {"900"}, "Unknown { user: \"900\" }"},  // only the PN step
        {Jid("900", JidServer::Hosted),
         {K::LidWithPn{"900", "15550001"}},
         {"900", "15550001"},
         "LidWithPn { lid: \"900\", pn: \"15550001\" }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.to_string());
        const auto keys = runtime.block_on(client->device_registry_keys(c.address));
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(keys.keys(), c.order);
        EXPECT_EQ(keys.debug_string(), c.debug);
    }
}

TEST(DeviceAddresses, HostedDevicesTakeTheHostedKinds) {
    corvana_json::DeviceListRecord stored{
        "u", {{0, std::nullopt, false}, {99, 1, true}}, 1, {}, {}};
    const auto record = corvana_core::device_list_record::from_stored(stored);
    struct Case {
        JidServer requested;
        JidServer plain;
        JidServer hosted;
    };
    const Case cases[] = {
        {JidServer::Pn, JidServer::Pn, JidServer::Hosted},
        {JidServer::Lid, JidServer::Lid, JidServer::HostedLid},
        {JidServer::Hosted, JidServer::Pn, JidServer::Hosted},
        {JidServer::HostedLid, JidServer::Lid, JidServer::HostedLid},
        {JidServer::Group, JidServer::Group, JidServer::Group},
    };
    for (const auto& c : cases) {
        const Jid requested("asked", c.requested, 0, 4, 0);
        const auto devices = device_addresses(record, requested);
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0], Jid("asked", c.plain, 0, 0, 0));
        EXPECT_EQ(devices[1], Jid("asked", c.hosted, 0, 99, 0));
    }
}

TEST_F(Devices, OneUserReadsCacheThenStore) {
    stored_list("15550001", {{0, std::nullopt, false}, {2, 1, false}});
    // Known under its number only; once the LID is known, a LID address finds it.
    EXPECT_EQ(*run(client->get_devices_from_registry(pn("15550001"))),
              (std::vector<Jid>{pn("15550001"), pn("15550001", 2)}));
    ASSERT_TRUE(run(client->add_lid_pn_mapping("900", "15550001", LearningSource::Usync)));
    stored_list("15550001", {{0, std::nullopt, false}, {2, 1, false}});  // back under the number
    client->device_list_cache().delete_device_list("900");
    client->device_list_cache().delete_device_list("15550001");
    store().device_lists.erase("900");
    EXPECT_EQ(*run(client->get_devices_from_registry(lid("900"))),
              (std::vector<Jid>{lid("900"), lid("900", 2)}));
    EXPECT_NE(client->device_list_cache().get_device_list("15550001"), nullptr);

    // An empty list answers absent and is not cached.
    stored_list("15550009", {});
    EXPECT_EQ(run(client->get_devices_from_registry(pn("15550009"))), std::nullopt);
    EXPECT_EQ(client->device_list_cache().get_device_list("15550009"), nullptr);

    // A failed read is a warning and counts as not found.
    store().fail_every("get_device_list", StoreError{StoreError::Validation{"locked"}});
    EXPECT_EQ(run(client->get_devices_from_registry(pn("15550008"))), std::nullopt);
    EXPECT_EQ(warnings_starting(fmt::format("get_devices_from_registry: DB lookup failed for {}: ",
                                            fp("15550008"))),
              1u);
}

TEST_F(Devices, BatchReads) {
    EXPECT_TRUE(run(client->load_device_records_batch({})).empty());
    EXPECT_EQ(store().calls("get_device_lists_batch"), 0u);

    stored_list("15550001", {{0, std::nullopt, false}});
    stored_list("15550002", {{0, std::nullopt, false}, {1, 1, false}});
    stored_list("15550003", {});
    client->device_list_cache().put_device_list(
        "15550004", std::make_shared<const corvana_core::SharedDeviceListRecord>(
                        corvana_core::device_list_record::from_stored(
                            {"15550004", {{0, std::nullopt, false}}, 1, {}, {}})));
    auto batch = run(client->get_devices_from_registry_batch(
        {pn("15550003"), pn("15550004"), pn("15550002"), pn("15550005"), pn("15550001")}));
    // Cache hits first, then store hits in the order of the misses.
    EXPECT_EQ(batch.found, (std::vector<Jid>{pn("15550004"), pn("15550002"), pn("15550002", 1),
                                             pn("15550001")}));
    EXPECT_EQ(batch.unknown, (std::vector<Jid>{pn("15550003"), pn("15550005")}));
    EXPECT_EQ(store().calls("get_device_lists_batch"), 1u);

    store().fail_every("get_device_lists_batch", StoreError{StoreError::Validation{"locked"}});
    auto failed = run(
        client->get_devices_from_registry_batch({pn("15550006"), pn("15550007"), pn("15550008")}));
    EXPECT_TRUE(failed.found.empty());
    EXPECT_EQ(failed.unknown.size(), 3u);
    EXPECT_EQ(warnings_starting("device registry: batched DB lookup failed for 3 keys: "), 1u);
}

TEST_F(Devices, InvalidationDropsBothKeys) {
    learn("900", "15550001");
    stored_list("900", {{0, std::nullopt, false}});
    stored_list("15550001", {{0, std::nullopt, false}});
    run(client->get_devices_from_registry(lid("900")));
    ASSERT_NE(client->device_list_cache().get_device_list("900"), nullptr);
    run(client->invalidate_device_cache("15550001"));
    EXPECT_FALSE(store().device_lists.contains("900"));
    EXPECT_FALSE(store().device_lists.contains("15550001"));
    EXPECT_EQ(client->device_list_cache().get_device_list("900"), nullptr);
    EXPECT_EQ(
        logs.count(Level::Debug,
                   fmt::format("Invalidated device cache for user: {} (PnWithLid {{ lid: \"900\", "
                               "pn: \"15550001\" }})",
                               fp("15550001"))),
        1u);

    // A failed delete is a warning per key, LID first; the cache entries go anyway.
    store().fail_every("delete_device_list", StoreError{StoreError::Validation{"locked"}});
    run(client->invalidate_device_lists({lid("900", 1), lid("900", 2)}));
    std::vector<std::string> order;
    for (const auto& record : logs.records())
        if (record.text.starts_with("Failed to delete device registry from DB for "))
            order.push_back(record.text);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_TRUE(order[0].starts_with("Failed to delete device registry from DB for " + fp("900")));
    EXPECT_TRUE(
        order[1].starts_with("Failed to delete device registry from DB for " + fp("15550001")));
}

TEST_F(Devices, RemovedDeviceSenderKeysUnderFourAddresses) {
    learn("900", "15550001");
    const std::string group = "120363000000000001@g.us";
    const std::vector<std::string> device0 = {pn("15550001").to_string(), lid("900").to_string(),
                                              Jid("15550001", JidServer::Hosted).to_string(),
                                              Jid("900", JidServer::HostedLid).to_string()};
    for (const auto& text : device0) EXPECT_EQ(text.find(':'), std::string::npos);
    for (const auto& text : device0) store().sender_key_devices[{group, text}] = {true, 1};
    store().sender_key_devices[{group, pn("15550001", 2).to_string()}] = {true, 1};
    client->sender_key_device_cache().put(
        group, {{lid("900").to_string(), true}, {lid("900", 2).to_string(), true}});

    ASSERT_TRUE(run(client->clear_removed_device_sender_keys("900", 0)));
    EXPECT_EQ(store().sender_key_devices.size(), 1u);
    EXPECT_TRUE(store().sender_key_devices.contains({group, pn("15550001", 2).to_string()}));
    const auto cached = client->sender_key_device_cache().get(group);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(*cached, (SenderKeyDeviceCache::Devices{{lid("900", 2).to_string(), true}}));

    // A failed deletion is returned and leaves the cache alone.
    store().fail_every("delete_sender_key_device_rows",
                       StoreError{StoreError::Validation{"locked"}});
    EXPECT_FALSE(run(client->clear_removed_device_sender_keys("900", 2)));
    EXPECT_EQ(client->sender_key_device_cache().get(group)->size(), 1u);
}

TEST_F(Devices, SentMessagesAreKeptUnderTheLidChat) {
    learn("900", "15550001");
    auto bytes =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    run(client->persist_sent_message(pn("15550001"), "A1", nullptr, bytes));
    run(client->persist_sent_message(Jid::group("1203-1"), "A2", nullptr, bytes));
    run(client->persist_sent_message(pn("15550002"), "A3", nullptr, bytes));
    auto message = std::make_shared<corvana_proto::Message>();
    message->conversation = "hi";
    run(client->persist_sent_message(pn("15550002"), "A4", message));
    EXPECT_EQ((store().sent_messages[{lid("900").to_string(), "A1"}].bytes), *bytes);
    EXPECT_TRUE(store().sent_messages.contains({Jid::group("1203-1").to_string(), "A2"}));
    EXPECT_TRUE(store().sent_messages.contains({pn("15550002").to_string(), "A3"}));
    EXPECT_EQ((store().sent_messages[{pn("15550002").to_string(), "A4"}].bytes),
              corvana_proto::Message::encode_to_vec(*message).value());
    EXPECT_EQ(runtime.block_on(client->cached_sent_message(pn("15550001"), "A1")),
              nullptr);  // no memory copies by default

    store().fail_every("store_sent_message", StoreError{StoreError::Validation{"full"}});
    run(client->persist_sent_message(pn("15550002"), "A5", nullptr, bytes));
    EXPECT_EQ(warnings_starting("Failed to store sent message to DB: "), 1u);
}

TEST(SentMessages, InMemoryModeReturnsBeforeTheWrite) {
    corvana_runtime::TestRuntime rt;
    corvana_runtime::time::install(rt.time_provider());
    auto made = testing::make_test_client(rt, [](ClientParts& parts) {
        parts.cache_config.recent_messages = {10, std::chrono::seconds(300)};
    });
    mivo_test_service::LogCapture logs;
    made.backend->close_gate("store_sent_message");
    made.backend->fail_every("store_sent_message", StoreError{StoreError::Validation{"full"}});
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9});
    const Jid chat("15550001", JidServer::Pn);
    rt.block_on(made.client->persist_sent_message(chat, "M1", nullptr, bytes));
    EXPECT_EQ(rt.block_on(made.client->cached_sent_message(chat, "M1")), bytes);
    EXPECT_EQ(made.backend->held("store_sent_message"), 1u);
    made.backend->open_gate("store_sent_message");
    rt.run_until_idle();
    EXPECT_EQ(logs.count(Level::Warn, "Failed to store sent message to DB: " +
                                          StoreError{StoreError::Validation{"full"}}.to_string()),
              1u);
}

TEST_F(Devices, SenderKeyTrackingReset) {
    const Jid group = Jid::group("1203-7");
    const std::string g = group.to_string();
    store().sender_key_devices[{g, "a"}] = {true, 1};
    store().sender_key_devices[{g, "b"}] = {true, 1};
    client->sender_key_device_cache().put(g, {{"a", true}});
    ASSERT_TRUE(run(client->reset_sender_key_device_tracking(group)));
    EXPECT_TRUE(store().sender_key_devices.empty());
    EXPECT_EQ(client->sender_key_device_cache().get(g), nullptr);

    const StoreError e1{StoreError::Validation{"clear"}};
    const StoreError e2{StoreError::Validation{"read"}};
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        bool fail_read;
        bool fail_mark;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"rows marked cold", {"a", "b"}, false, false, std::nullopt},
        {"no rows: nothing written", {}, false, false, std::nullopt},
        {"read fails",
         {"a"},
         true,
         false,
         fmt::format("sender-key tracker clear failed ({}); fallback read failed: {}",
                     e1.to_string(), e2.to_string())},
        {"mark fails",
         {"a"},
         false,
         true,
         fmt::format("sender-key tracker clear failed ({}); cold-mark fallback failed: {}",
                     e1.to_string(), e2.to_string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().clear_failures();
        store().sender_key_devices.clear();
        for (const auto& row : c.rows) store().sender_key_devices[{g, row}] = {true, 1};
        client->sender_key_device_cache().put(g, {{"a", true}});
        store().fail_every("clear_sender_key_devices", e1);
        if (c.fail_read) store().fail_every("get_sender_key_devices", e2);
        if (c.fail_mark) store().fail_every("set_sender_key_status", e2);
        const auto marks = store().calls("set_sender_key_status");
        auto reset = run(client->reset_sender_key_device_tracking(group));
        if (c.error) {
            ASSERT_FALSE(reset);
            EXPECT_EQ(reset.error().to_string(), *c.error);
            EXPECT_NE(client->sender_key_device_cache().get(g), nullptr);
            continue;
        }
        ASSERT_TRUE(reset);
        for (const auto& row : c.rows) EXPECT_FALSE((store().sender_key_devices[{g, row}].has_key));
        if (c.rows.empty()) {
            EXPECT_EQ(store().calls("set_sender_key_status"), marks);
        }
        EXPECT_EQ(
            logs.count(Level::Warn,
                       fmt::format("reset_sender_key_device_tracking: clear failed for {}; marked "
                                   "{} existing rows cold: {}",
                                   g, c.rows.size(), e1.to_string())),
            1u);
        EXPECT_EQ(client->sender_key_device_cache().get(g), nullptr);
    }
}

}  // namespace
}  // namespace corvana
