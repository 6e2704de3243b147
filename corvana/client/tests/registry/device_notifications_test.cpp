// "devices" notifications: the cached device list patched for an added, removed or changed
// device, the contact-hash path, the event after every outcome, and the whole exchange with the
// service.

#include <gtest/gtest.h>

#include "../event_recorder.hpp"
#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana_core/pair/qr_code.hpp"
#include "registry_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_core::DeviceInfo;
using corvana_core::StoreError;
using corvana_runtime::log::Level;
using mivo_test_service::DeviceNotice;

std::string fp(std::string_view text) { return corvana_core::log_redact::log_fingerprint(text); }

std::string contact_hash_text(std::uint32_t hash) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(hash >> 16),
                                  static_cast<std::uint8_t>(hash >> 8),
                                  static_cast<std::uint8_t>(hash)};
    return corvana_core::pair::base64_encode(bytes);
}

struct DeviceNotices : testing::Registry {
    std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();

    DeviceNotices() {
        connect();
        client->event_bus()->subscribe(events->interest(), events);
    }

    void apply(const DeviceNotice& notice) {
        auto node = std::make_shared<const Node>(
            mivo_test_service::stanzas::device_notification("n-1", notice));
        run(Client::apply_device_notification(client, node));
    }
    // A stored list the registry has read, so that it sits in the cache.
    void cached_list(std::string user, std::vector<DeviceInfo> devices,
                     std::optional<std::uint32_t> raw_id = std::nullopt) {
        stored_list(user, std::move(devices), raw_id);
        ASSERT_TRUE(run(client->device_record_for_user(user)));
    }
    std::vector<std::uint8_t> key_list(std::uint32_t raw_id, std::vector<std::uint32_t> valid,
                                       std::uint32_t current = 0) {
        return directory->signed_key_index_list(
            User{.raw_id = raw_id, .valid_indexes = std::move(valid), .current_index = current});
    }
    std::size_t device_events() const {
        return events->count(corvana_core::EventKind::DeviceListUpdate);
    }
};

const DeviceInfo primary{0, std::nullopt, false};

TEST_F(DeviceNotices, AddsPatchTheCachedList) {
    struct Case {
        std::string name;
        std::vector<DeviceInfo> before;
        std::optional<std::uint32_t> raw_id;
        Jid device;
        std::optional<std::uint32_t> key_index;
        std::optional<std::vector<std::uint8_t>> list;  // signed bytes of the key-index list
        std::vector<DeviceInfo> after;
        std::optional<std::uint32_t> raw_id_after;
    };
    const std::string user = "15550010";
    const Case cases[] = {
        {"a new device without a list", {primary}, std::nullopt, pn(user, 3), 3, std::nullopt,
         {primary, {3, 3, false}}, std::nullopt},
        {"a known device only takes the hosted mark",
         {primary, {3, 3, false}}, std::nullopt, Jid(user, JidServer::Hosted, 0, 3), 8, std::nullopt,
         {primary, {3, 3, true}}, std::nullopt},
        {"device 99 is hosted", {primary}, std::nullopt, pn(user, 99), std::nullopt, std::nullopt,
         {primary, {99, std::nullopt, true}}, std::nullopt},
        {"the same raw id drops unlisted companions and adds a listed device",
         {primary, {1, 1, false}, {2, 2, false}}, 5, pn(user, 4), 4, key_list(5, {2, 4}),
         {primary, {2, 2, false}, {4, 4, false}}, 5},
        {"an index above the current one is listed", {primary}, std::nullopt, pn(user, 7), 7,
         key_list(5, {2}, 2), {primary, {7, 7, false}}, 5},
        {"an unlisted new device is not added", {primary, {2, 2, false}}, std::nullopt,
         pn(user, 3), 3, key_list(5, {2}, 5), {primary, {2, 2, false}}, 5},
        {"another raw id resets the companions", {primary, {1, 1, false}, {2, 2, false}}, 5,
         pn(user, 3), 3, key_list(6, {1, 2, 3}), {primary, {3, 3, false}}, 6},
        {"an undecodable list still adds the device", {primary}, 5, pn(user, 3), 3,
         std::vector<std::uint8_t>{0xff, 0x01, 0x02}, {primary, {3, 3, false}}, 5},
        {"a list without its primary gets one", {{2, 2, false}}, std::nullopt, pn(user, 3), 3,
         std::nullopt, {{2, 2, false}, {3, 3, false}, primary}, std::nullopt},
    };
    std::size_t applied = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->device_list_cache().delete_device_list(user);
        cached_list(user, c.before, c.raw_id);
        DeviceNotice notice = DeviceNotice::add(pn(user), c.device, c.key_index);
        notice.signed_key_index_list = c.list;
        apply(notice);
        ++applied;
        EXPECT_EQ(store().device_lists[user].devices, c.after);
        EXPECT_EQ(store().device_lists[user].raw_id, c.raw_id_after);
        EXPECT_EQ(device_events(), applied);
    }
    EXPECT_EQ(warnings_starting("patch_device_add: failed to decode key-index-list for user " +
                                fp(user)),
              1u);
}

TEST_F(DeviceNotices, AnAddForAnUnknownUserStoresNothingYetIsReported) {
    apply(DeviceNotice::add(pn("15550011"), pn("15550011", 2), 2));
    EXPECT_FALSE(store().device_lists.contains("15550011"));
    EXPECT_EQ(store().calls("update_device_list"), 0u);
    const auto event = events->last<corvana_core::event::DeviceListUpdate>();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->jid, pn("15550011"));
    EXPECT_EQ(event->kind, corvana_core::DeviceNotificationType::Add);
    ASSERT_EQ(event->devices.size(), 1u);
    EXPECT_EQ(event->devices[0].device, 2u);
    EXPECT_EQ(event->devices[0].key_index, 2u);
    ASSERT_TRUE(event->key_index_list);
    EXPECT_EQ(event->key_index_list->ts, 1);
    EXPECT_FALSE(event->key_index_list->signed_list);
}

TEST_F(DeviceNotices, ARawIdChangeClearsTheFormerCompanionsSessionsAndSenderKeys) {
    const std::string user = "15550012";
    cached_list(user, {primary, {1, 1, false}}, 5);
    auto& cache = *client->signal_cache();
    runtime.block_on(cache.store_session(corvana_signal::ProtocolAddress::from_jid(pn(user, 1)),
                                         corvana_signal::SessionRecord{}));
    runtime.block_on(cache.flush(store()));
    const auto deletions = store().calls("delete_sender_key_device_rows");

    DeviceNotice notice = DeviceNotice::add(pn(user), pn(user, 3), 3);
    notice.signed_key_index_list = key_list(6, {3});
    apply(notice);
    EXPECT_FALSE(store().sessions.contains(testing::address_text(pn(user, 1))));
    EXPECT_EQ(store().calls("delete_sender_key_device_rows"), deletions + 1);
    EXPECT_EQ(logs.count(Level::Info, fmt::format("raw_id mismatch for user {}: stored=5, "
                                                  "received=6. Resetting companion devices.",
                                                  fp(user))),
              1u);
}

TEST_F(DeviceNotices, ASenderKeyFailureAbandonsTheAdd) {
    const std::string user = "15550013";
    cached_list(user, {primary, {1, 1, false}}, 5);
    store().fail_every("delete_sender_key_device_rows", StoreError{StoreError::Validation{"locked"}});
    DeviceNotice notice = DeviceNotice::add(pn(user), pn(user, 3), 3);
    notice.signed_key_index_list = key_list(6, {3});
    apply(notice);
    EXPECT_EQ(store().device_lists[user].devices, (std::vector<DeviceInfo>{primary, {1, 1, false}}));
    EXPECT_EQ(warnings_starting("patch_device_add: sender-key cleanup failed for " + fp(user)), 1u);
    EXPECT_EQ(device_events(), 1u);
}

TEST_F(DeviceNotices, RemovesDropTheDeviceAndItsSessions) {
    const std::string user = "15550014";
    cached_list(user, {primary, {2, 2, false}});
    auto& cache = *client->signal_cache();
    runtime.block_on(cache.store_session(corvana_signal::ProtocolAddress::from_jid(pn(user, 2)),
                                         corvana_signal::SessionRecord{}));
    runtime.block_on(cache.flush(store()));
    const auto writes = store().calls("update_device_list");

    apply(DeviceNotice::remove(pn(user), pn(user, 0)));  // the primary is never removed
    apply(DeviceNotice::remove(pn(user), pn(user, 5)));  // not in the list
    EXPECT_EQ(store().calls("update_device_list"), writes);
    EXPECT_TRUE(store().sessions.contains(testing::address_text(pn(user, 2))));

    apply(DeviceNotice::remove(pn(user), pn(user, 2)));
    EXPECT_EQ(store().device_lists[user].devices, std::vector<DeviceInfo>{primary});
    EXPECT_FALSE(store().sessions.contains(testing::address_text(pn(user, 2))));
    EXPECT_EQ(device_events(), 3u);
}

TEST_F(DeviceNotices, ARemoveWhoseSenderKeyCleanupFailsKeepsTheStoredDevice) {
    const std::string user = "15550015";
    cached_list(user, {primary, {2, 2, false}});
    auto& cache = *client->signal_cache();
    runtime.block_on(cache.store_session(corvana_signal::ProtocolAddress::from_jid(pn(user, 2)),
                                         corvana_signal::SessionRecord{}));
    runtime.block_on(cache.flush(store()));
    store().fail_every("delete_sender_key_device_rows", StoreError{StoreError::Validation{"locked"}});
    apply(DeviceNotice::remove(pn(user), pn(user, 2)));
    EXPECT_EQ(store().device_lists[user].devices.size(), 2u);
    EXPECT_FALSE(store().sessions.contains(testing::address_text(pn(user, 2))));
    EXPECT_EQ(warnings_starting(fmt::format("patch_device_remove: sender-key cleanup failed for {}:2: ",
                                            fp(user))),
              1u);
}

TEST_F(DeviceNotices, AnUpdateReplacesOnlyTheKeyIndex) {
    const std::string user = "15550016";
    cached_list(user, {primary, {2, 2, true}});
    corvana_core::DeviceEntry entry{pn(user, 2), 9, std::nullopt};
    run(client->patch_device_update(user, entry));
    EXPECT_EQ(store().device_lists[user].devices, (std::vector<DeviceInfo>{primary, {2, 9, true}}));
    entry.key_index.reset();
    run(client->patch_device_update(user, entry));
    EXPECT_EQ(store().device_lists[user].devices,
              (std::vector<DeviceInfo>{primary, {2, std::nullopt, true}}));
    const auto writes = store().calls("update_device_list");
    run(client->patch_device_update(user, {pn(user, 6), 6, std::nullopt}));  // unknown device
    EXPECT_EQ(store().calls("update_device_list"), writes);
}

TEST_F(DeviceNotices, ContactHashesQueueOrSyncTheContact) {
    learn("900", "15550001");
    const std::string known = contact_hash_text(LidPnCache::contact_hash("900"));
    struct Case {
        std::string hash;
        std::string debug;  // the record written, none when a sync follows
    };
    const Case ignored[] = {
        {"!!!!", "Device update with unusable contact hash Some(\"!!!!\")"},
        {"AAAAAA==", "Device update with unusable contact hash Some(\"AAAAAA==\")"},  // 4 bytes
        {contact_hash_text(0x123456 ^ LidPnCache::contact_hash("900")),
         "Device update for an unknown contact hash Some(\"" +
             contact_hash_text(0x123456 ^ LidPnCache::contact_hash("900")) + "\")"},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.hash);
        apply(DeviceNotice::update(pn("15550001"), c.hash));
        EXPECT_EQ(logs.count(Level::Debug, c.debug), 1u);
    }
    EXPECT_TRUE(client->pending_device_syncs().empty());

    // During the offline catch-up the contact only waits.
    apply(DeviceNotice::update(pn("15550001"), known));
    EXPECT_EQ(client->pending_device_syncs(), std::vector<Jid>{lid("900")});
    EXPECT_TRUE(service->iqs("usync").empty());

    // Afterwards it is synced at once.
    run(client->complete_offline_sync(client->connection_generation(), 0));
    directory->set_user("15550001", {.devices = {{0}}, .lid = "900"});
    apply(DeviceNotice::update(pn("15550001"), known));
    pump();
    EXPECT_EQ(service->iqs("usync").size(), 1u);
    EXPECT_EQ(device_events(), 5u);
}

TEST_F(DeviceNotices, AStanzaThatDoesNotParseIsLoggedWithoutAnEvent) {
    auto node = std::make_shared<const Node>(mivo_test_service::stanzas::element(
        "notification", {{"id", "x"}, {"from", "15550001@pn.ruvevidu.net"}, {"type", "devices"}}));
    run(Client::apply_device_notification(client, node));
    EXPECT_EQ(warnings_starting("Failed to parse device notification: device notification missing "
                                "required operation (add/remove/update)"),
              1u);
    EXPECT_EQ(device_events(), 0u);
}

TEST_F(DeviceNotices, TheLidAttributeTeachesTheMapping) {
    DeviceNotice notice = DeviceNotice::add(pn("15550017"), pn("15550017", 1), 1);
    notice.lid = lid("917");
    apply(notice);
    EXPECT_EQ(runtime.block_on(client->device_registry_keys(pn("15550017"))),
              (DeviceRegistryKeys{DeviceRegistryKeys::PnWithLid{"917", "15550017"}}));
}

TEST_F(DeviceNotices, TheServiceAddsADeviceToALoggedInClient) {
    client->set_stanza_routes(StanzaRouter::standard());
    learn("918", "15550018");
    cached_list("918", {primary});
    const std::string id =
        service->send_device_notification(DeviceNotice::add(pn("15550018"), pn("15550018", 4), 4));
    pump();
    EXPECT_EQ(store().device_lists["918"].devices, (std::vector<DeviceInfo>{primary, {4, 4, false}}));
    EXPECT_TRUE(run(client->has_device(pn("15550018"), 4)));
    EXPECT_TRUE(service->unacknowledged_device_notices().empty()) << id;
    EXPECT_TRUE(service->violations().empty());
}

TEST_F(DeviceNotices, TheServiceSendsANoticeTheClientCannotRead) {
    client->set_stanza_routes(StanzaRouter::standard());
    cached_list("15550019", {primary});
    DeviceNotice notice = DeviceNotice::add(pn("15550019"), pn("15550019", 4), 4);
    notice.with_key_index_list = false;
    service->send_device_notification(notice);
    pump();
    EXPECT_EQ(warnings_starting("Failed to parse device notification: <key-index-list> child not found"), 1u);
    EXPECT_EQ(store().device_lists["15550019"].devices, std::vector<DeviceInfo>{primary});
    EXPECT_EQ(device_events(), 0u);
    // Acknowledged all the same: the service must not send it again.
    EXPECT_TRUE(service->unacknowledged_device_notices().empty());
    EXPECT_TRUE(service->violations().empty());
}

}  // namespace
}  // namespace corvana
