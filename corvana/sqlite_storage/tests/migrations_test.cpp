#include "migrations.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace corvana_sqlite_storage {
namespace {

using testing::open_raw;
using testing::scalar;
using testing::test_key;

class Migrations : public ::testing::Test {
protected:
    corvana_sqlite::Connection fresh() { return open_raw((dir_ / "session.db").string(), test_key()); }
    static void exec(corvana_sqlite::Connection& db, const std::string& sql) {
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message << " in " << sql;
    }
    mivo_test_service::TempDir dir_;
};

TEST_F(Migrations, NewFileGetsEveryTableAndAllThirtyTwoRecordsAndAReopenAppliesNone) {
    auto db = fresh();
    auto applied = run_pending_migrations(db);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(applied->size(), 32u);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM __schema_migrations"), "32");
    EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                         "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "__schema_migrations,app_state_keys,app_state_mutation_macs,app_state_versions,base_keys,device,"
              "device_registry,group_metadata,identities,lid_pn_mapping,msg_secrets,pending_inbound_messages,"
              "prekeys,sender_key_devices,sender_keys,sent_messages,sessions,signed_prekeys,tc_tokens");
    EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('device') ORDER BY cid)"),
              "id,lid,pn,registration_id,noise_key,identity_key,signed_pre_key,signed_pre_key_id,"
              "signed_pre_key_signature,adv_secret_key,account,push_name,app_version_primary,app_version_secondary,"
              "app_version_tertiary,app_version_last_fetched_ms,edge_routing_info,props_hash,next_pre_key_id,nct_salt,"
              "server_has_prekeys,server_cert_chain,login_counter,first_unupload_pre_key_id,lid_migrated,"
              "last_signed_pre_key_rotation_ms,read_receipts_disabled,server_client_expiration");
    EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('msg_secrets') ORDER BY cid)"),
              "chat,sender,msg_id,secret,device_id,expires_at,message_ts");
    EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                         "AND sql IS NOT NULL ORDER BY name)"),
              "idx_base_keys_created,idx_lid_pn_mapping_phone,idx_msg_secrets_expires,idx_pending_inbound_inserted,"
              "idx_sender_key_devices_device_jid,idx_sender_key_devices_group,idx_sent_messages_created,"
              "idx_tc_tokens_timestamp");
    EXPECT_EQ(scalar(db, "SELECT sql FROM sqlite_master WHERE name = 'idx_msg_secrets_expires'"),
              "CREATE INDEX idx_msg_secrets_expires ON msg_secrets (device_id, expires_at) WHERE expires_at <> 0");

    auto again = run_pending_migrations(db);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
}

TEST_F(Migrations, AFileStoppedAfterAnyEarlierMigrationReachesTheLast) {
    for (std::size_t stopped = 0; stopped < 32; ++stopped) {
        SCOPED_TRACE(stopped);
        mivo_test_service::TempDir dir;
        auto db = open_raw((dir / "session.db").string(), test_key());
        ASSERT_TRUE(run_pending_migrations(db, stopped).has_value());
        EXPECT_EQ(scalar(db, "SELECT count(*) FROM __schema_migrations"), std::to_string(stopped));
        auto rest = run_pending_migrations(db);
        ASSERT_TRUE(rest.has_value()) << rest.error().to_string();
        EXPECT_EQ(rest->size(), 32 - stopped);
        EXPECT_EQ(scalar(db, "SELECT max(version) FROM __schema_migrations"), "20260916000001");
    }
}

TEST_F(Migrations, RowsOfEarlierShapesAreCarriedForward) {
    auto db = fresh();
    // The single-account shape: the device row keyed by its LID, Signal rows without an account.
    ASSERT_TRUE(run_pending_migrations(db, 1).has_value());
    exec(db, "INSERT INTO device (lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
             "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES ('9@lid', '1@legacy.ruvevidu.net', "
             "5, x'01', x'02', x'03', 4, x'05', x'06')");
    exec(db, "INSERT INTO identities VALUES ('peer.0', x'aa'); INSERT INTO app_state_versions VALUES ('regular', x'bb')");

    // Sender-key bookkeeping in its two older tables.
    ASSERT_TRUE(run_pending_migrations(db, 10).has_value());
    exec(db, "INSERT INTO skdm_recipients VALUES ('g@group.ruvevidu.net', '1:1@pn.ruvevidu.net', 1, 100)");
    exec(db, "INSERT INTO skdm_recipients VALUES ('g@group.ruvevidu.net', '2:3@pn.ruvevidu.net', 1, 100)");
    exec(db, "INSERT INTO sender_key_status VALUES ('g@group.ruvevidu.net', '2:3@pn.ruvevidu.net', 1, 200)");
    exec(db, "INSERT INTO sender_key_status VALUES ('g@group.ruvevidu.net', '4@pn.ruvevidu.net', 1, 300)");

    // A message secret from before secrets expired.
    ASSERT_TRUE(run_pending_migrations(db, 16).has_value());
    exec(db, "INSERT INTO msg_secrets (chat, sender, msg_id, secret, device_id, created_at) VALUES "
             "('c@pn.ruvevidu.net', 's@pn.ruvevidu.net', 'm1', x'00', 1, 1000)");

    // Device lists under both phone-number server forms.
    ASSERT_TRUE(run_pending_migrations(db, 24).has_value());
    exec(db, "INSERT INTO device_registry (user_id, devices_json, timestamp, device_id) VALUES "
             "('5@legacy.ruvevidu.net', 'legacy', 1, 1), ('5@pn.ruvevidu.net', 'canonical', 2, 1), "
             "('6@legacy.ruvevidu.net', 'only-legacy', 3, 1)");
    exec(db, "INSERT INTO sessions (address, record, device_id) VALUES ('7@legacy.ruvevidu.net.0', x'01', 1)");

    auto rest = run_pending_migrations(db);
    ASSERT_TRUE(rest.has_value()) << rest.error().to_string();

    EXPECT_EQ(scalar(db, "SELECT id || ' ' || lid || ' ' || pn FROM device"), "1 9@lid 1@pn.ruvevidu.net");
    EXPECT_EQ(scalar(db, "SELECT device_id FROM identities WHERE address = 'peer.0'"), "1");
    EXPECT_EQ(scalar(db, "SELECT device_id FROM app_state_versions WHERE name = 'regular'"), "1");
    // The forget mark wins over the holder row; a bare user address goes.
    EXPECT_EQ(scalar(db, "SELECT group_concat(device_jid || '=' || has_key || '@' || updated_at, ' ') FROM "
                         "(SELECT * FROM sender_key_devices ORDER BY device_jid)"),
              "1:1@pn.ruvevidu.net=1@100 2:3@pn.ruvevidu.net=0@200");
    EXPECT_EQ(scalar(db, "SELECT expires_at FROM msg_secrets WHERE msg_id = 'm1'"), "2593000");
    EXPECT_EQ(scalar(db, "SELECT group_concat(user_id || '=' || devices_json, ' ') FROM "
                         "(SELECT * FROM device_registry ORDER BY user_id)"),
              "5@pn.ruvevidu.net=canonical 6@pn.ruvevidu.net=only-legacy");
    EXPECT_EQ(scalar(db, "SELECT address FROM sessions"), "7@legacy.ruvevidu.net.0");

    // A secret written later without expiry keeps 0.
    exec(db, "INSERT INTO msg_secrets (chat, sender, msg_id, secret) VALUES ('c', 's', 'm2', x'00')");
    EXPECT_EQ(scalar(db, "SELECT expires_at FROM msg_secrets WHERE msg_id = 'm2'"), "0");

    // Deleting an account row takes its mappings, and only those.
    exec(db, "PRAGMA foreign_keys = ON");
    exec(db, "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
             "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES (2, '', '', 1, x'', x'', x'', 1, "
             "x'', x'')");
    exec(db, "INSERT INTO lid_pn_mapping VALUES ('8', '9', 1, 'usync', 1, 2)");
    exec(db, "INSERT INTO identities VALUES ('peer.1', x'aa', 2)");
    exec(db, "DELETE FROM device WHERE id = 2");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM lid_pn_mapping"), "0");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM identities WHERE device_id = 2"), "1");
}

TEST_F(Migrations, AFailingMigrationLeavesTheEarlierOnesRecorded) {
    auto db = fresh();
    ASSERT_TRUE(run_pending_migrations(db, 17).has_value());
    exec(db, "CREATE TABLE group_metadata (x INTEGER)");
    auto failed = run_pending_migrations(db);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().name, "2026-06-01-000000_add_group_metadata");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM __schema_migrations"), "17");
    EXPECT_FALSE(db.in_transaction());
}

TEST(MigrationVersion, IsTheNamePrefixWithoutDashes) {
    EXPECT_EQ(migration_version("2025-09-23-032232-0000_add_multi_account_support"), "202509230322320000");
    EXPECT_EQ(migration_version("2026-07-03-000001_add_read_receipts_privacy"), "20260703000001");
}

}  // namespace
}  // namespace corvana_sqlite_storage
