#include "migrations.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "corvana_binary/service.hpp"

namespace corvana_sqlite_storage {

namespace {

using corvana_sqlite::SqlError;

#define MIVO_NOW "(strftime('%s', 'now'))"

constexpr std::string_view initial = R"sql(
CREATE TABLE identities (address TEXT NOT NULL PRIMARY KEY, key BLOB NOT NULL);
CREATE TABLE sessions (address TEXT NOT NULL PRIMARY KEY, record BLOB NOT NULL);
CREATE TABLE prekeys (id INTEGER NOT NULL PRIMARY KEY, key BLOB NOT NULL,
  uploaded BOOLEAN NOT NULL DEFAULT FALSE);
CREATE TABLE sender_keys (address TEXT NOT NULL PRIMARY KEY, record BLOB NOT NULL);
CREATE TABLE app_state_keys (key_id BLOB NOT NULL PRIMARY KEY, key_data BLOB NOT NULL);
CREATE TABLE app_state_versions (name TEXT NOT NULL PRIMARY KEY, state_data BLOB NOT NULL);
CREATE TABLE app_state_mutation_macs (name TEXT NOT NULL, version BIGINT NOT NULL,
  index_mac BLOB NOT NULL, value_mac BLOB NOT NULL, PRIMARY KEY (name, index_mac));
CREATE TABLE device (lid TEXT NOT NULL PRIMARY KEY, pn TEXT NOT NULL,
  registration_id INTEGER NOT NULL, noise_key BLOB NOT NULL, identity_key BLOB NOT NULL,
  signed_pre_key BLOB NOT NULL, signed_pre_key_id INTEGER NOT NULL,
  signed_pre_key_signature BLOB NOT NULL, adv_secret_key BLOB NOT NULL, account BLOB,
  push_name TEXT NOT NULL DEFAULT '', app_version_primary INTEGER NOT NULL DEFAULT 0,
  app_version_secondary INTEGER NOT NULL DEFAULT 0, app_version_tertiary BIGINT NOT NULL DEFAULT 0,
  app_version_last_fetched_ms BIGINT NOT NULL DEFAULT 0);
CREATE TABLE signed_prekeys (id INTEGER NOT NULL PRIMARY KEY, record BLOB NOT NULL);
)sql";

constexpr std::string_view multi_account = R"sql(
CREATE TABLE device_new (id INTEGER PRIMARY KEY AUTOINCREMENT, lid TEXT NOT NULL, pn TEXT NOT NULL,
  registration_id INTEGER NOT NULL, noise_key BLOB NOT NULL, identity_key BLOB NOT NULL,
  signed_pre_key BLOB NOT NULL, signed_pre_key_id INTEGER NOT NULL,
  signed_pre_key_signature BLOB NOT NULL, adv_secret_key BLOB NOT NULL, account BLOB,
  push_name TEXT NOT NULL DEFAULT '', app_version_primary INTEGER NOT NULL DEFAULT 0,
  app_version_secondary INTEGER NOT NULL DEFAULT 0, app_version_tertiary BIGINT NOT NULL DEFAULT 0,
  app_version_last_fetched_ms BIGINT NOT NULL DEFAULT 0);
INSERT INTO device_new (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key,
  signed_pre_key_id, signed_pre_key_signature, adv_secret_key, account, push_name,
  app_version_primary, app_version_secondary, app_version_tertiary, app_version_last_fetched_ms)
  SELECT 1, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, signed_pre_key_id,
  signed_pre_key_signature, adv_secret_key, account, push_name, app_version_primary,
  app_version_secondary, app_version_tertiary, app_version_last_fetched_ms FROM device LIMIT 1;
DROP TABLE device;
ALTER TABLE device_new RENAME TO device;

CREATE TABLE identities_new (address TEXT NOT NULL, key BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (address, device_id));
INSERT INTO identities_new (address, key, device_id) SELECT address, key, 1 FROM identities;
DROP TABLE identities;
ALTER TABLE identities_new RENAME TO identities;
CREATE INDEX idx_identities_device_id ON identities (device_id);

CREATE TABLE sessions_new (address TEXT NOT NULL, record BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (address, device_id));
INSERT INTO sessions_new (address, record, device_id) SELECT address, record, 1 FROM sessions;
DROP TABLE sessions;
ALTER TABLE sessions_new RENAME TO sessions;
CREATE INDEX idx_sessions_device_id ON sessions (device_id);

CREATE TABLE prekeys_new (id INTEGER NOT NULL, key BLOB NOT NULL,
  uploaded BOOLEAN NOT NULL DEFAULT FALSE, device_id INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (id, device_id));
INSERT INTO prekeys_new (id, key, uploaded, device_id) SELECT id, key, uploaded, 1 FROM prekeys;
DROP TABLE prekeys;
ALTER TABLE prekeys_new RENAME TO prekeys;
CREATE INDEX idx_prekeys_device_id ON prekeys (device_id);

CREATE TABLE signed_prekeys_new (id INTEGER NOT NULL, record BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (id, device_id));
INSERT INTO signed_prekeys_new (id, record, device_id) SELECT id, record, 1 FROM signed_prekeys;
DROP TABLE signed_prekeys;
ALTER TABLE signed_prekeys_new RENAME TO signed_prekeys;
CREATE INDEX idx_signed_prekeys_device_id ON signed_prekeys (device_id);

CREATE TABLE sender_keys_new (address TEXT NOT NULL, record BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (address, device_id));
INSERT INTO sender_keys_new (address, record, device_id) SELECT address, record, 1 FROM sender_keys;
DROP TABLE sender_keys;
ALTER TABLE sender_keys_new RENAME TO sender_keys;
CREATE INDEX idx_sender_keys_device_id ON sender_keys (device_id);

CREATE TABLE app_state_keys_new (key_id BLOB NOT NULL, key_data BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (key_id, device_id));
INSERT INTO app_state_keys_new (key_id, key_data, device_id)
  SELECT key_id, key_data, 1 FROM app_state_keys;
DROP TABLE app_state_keys;
ALTER TABLE app_state_keys_new RENAME TO app_state_keys;
CREATE INDEX idx_app_state_keys_device_id ON app_state_keys (device_id);

CREATE TABLE app_state_versions_new (name TEXT NOT NULL, state_data BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (name, device_id));
INSERT INTO app_state_versions_new (name, state_data, device_id)
  SELECT name, state_data, 1 FROM app_state_versions;
DROP TABLE app_state_versions;
ALTER TABLE app_state_versions_new RENAME TO app_state_versions;
CREATE INDEX idx_app_state_versions_device_id ON app_state_versions (device_id);

CREATE TABLE app_state_mutation_macs_new (name TEXT NOT NULL, version BIGINT NOT NULL,
  index_mac BLOB NOT NULL, value_mac BLOB NOT NULL, device_id INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (name, index_mac, device_id));
INSERT INTO app_state_mutation_macs_new (name, version, index_mac, value_mac, device_id)
  SELECT name, version, index_mac, value_mac, 1 FROM app_state_mutation_macs;
DROP TABLE app_state_mutation_macs;
ALTER TABLE app_state_mutation_macs_new RENAME TO app_state_mutation_macs;
CREATE INDEX idx_app_state_mutation_macs_device_id ON app_state_mutation_macs (device_id);
)sql";

constexpr std::string_view skdm_recipients = R"sql(
CREATE TABLE skdm_recipients (group_jid TEXT NOT NULL, device_jid TEXT NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (group_jid, device_jid, device_id));
CREATE INDEX idx_skdm_recipients_group ON skdm_recipients (group_jid, device_id);
)sql";

constexpr std::string_view lid_pn_mapping = R"sql(
CREATE TABLE lid_pn_mapping (lid TEXT NOT NULL, phone_number TEXT NOT NULL,
  created_at BIGINT NOT NULL, learning_source TEXT NOT NULL, updated_at BIGINT NOT NULL,
  device_id INTEGER NOT NULL REFERENCES device (id) ON DELETE CASCADE,
  PRIMARY KEY (lid, device_id));
CREATE INDEX idx_lid_pn_mapping_phone ON lid_pn_mapping (phone_number, device_id);
ALTER TABLE device ADD COLUMN edge_routing_info BLOB;
)sql";

constexpr std::string_view web_alignment = R"sql(
CREATE TABLE base_keys (address TEXT NOT NULL, message_id TEXT NOT NULL, base_key BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (address, message_id, device_id));
CREATE INDEX idx_base_keys_device_id ON base_keys (device_id);
CREATE TABLE device_registry (user_id TEXT NOT NULL, devices_json TEXT NOT NULL,
  timestamp INTEGER NOT NULL, phash TEXT, device_id INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(, PRIMARY KEY (user_id, device_id));
CREATE INDEX idx_device_registry_timestamp ON device_registry (timestamp);
CREATE INDEX idx_device_registry_device_id ON device_registry (device_id);
CREATE INDEX idx_device_registry_updated_at ON device_registry (updated_at);
CREATE TABLE sender_key_status (group_jid TEXT NOT NULL, participant TEXT NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, marked_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (group_jid, participant, device_id));
CREATE INDEX idx_sender_key_status_group ON sender_key_status (group_jid, device_id);
)sql";

constexpr std::string_view tc_tokens = R"sql(
CREATE TABLE tc_tokens (jid TEXT NOT NULL, token BLOB NOT NULL, token_timestamp INTEGER NOT NULL,
  sender_timestamp INTEGER, device_id INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(, PRIMARY KEY (jid, device_id));
CREATE INDEX idx_tc_tokens_timestamp ON tc_tokens (token_timestamp, device_id);
)sql";

constexpr std::string_view sent_messages = R"sql(
CREATE TABLE sent_messages (chat_jid TEXT NOT NULL, message_id TEXT NOT NULL,
  payload BLOB NOT NULL, device_id INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (chat_jid, message_id, device_id));
CREATE INDEX idx_sent_messages_created ON sent_messages (created_at, device_id);
)sql";

constexpr std::string_view sender_key_devices = R"sql(
CREATE TABLE sender_key_devices (group_jid TEXT NOT NULL, device_jid TEXT NOT NULL,
  has_key INTEGER NOT NULL DEFAULT 0, device_id INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (group_jid, device_jid, device_id));
CREATE INDEX idx_sender_key_devices_group ON sender_key_devices (group_jid, device_id);
INSERT OR IGNORE INTO sender_key_devices (group_jid, device_jid, has_key, device_id, updated_at)
  SELECT group_jid, device_jid, 1, device_id, created_at FROM skdm_recipients;
INSERT OR REPLACE INTO sender_key_devices (group_jid, device_jid, has_key, device_id, updated_at)
  SELECT group_jid, participant, 0, device_id, marked_at FROM sender_key_status
  WHERE instr(participant, ':') > 0;
DROP TABLE skdm_recipients;
DROP TABLE sender_key_status;
)sql";

constexpr std::string_view msg_secrets = R"sql(
CREATE TABLE msg_secrets (chat TEXT NOT NULL, sender TEXT NOT NULL, msg_id TEXT NOT NULL,
  secret BLOB NOT NULL, device_id INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (chat, sender, msg_id, device_id));
CREATE INDEX idx_msg_secrets_created ON msg_secrets (created_at, device_id);
)sql";

constexpr std::string_view msg_secret_expiry = R"sql(
ALTER TABLE msg_secrets ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE msg_secrets ADD COLUMN message_ts INTEGER NOT NULL DEFAULT 0;
UPDATE msg_secrets SET expires_at = created_at + 2592000 WHERE expires_at = 0;
DROP INDEX idx_msg_secrets_created;
CREATE INDEX idx_msg_secrets_expires ON msg_secrets (device_id, expires_at);
)sql";

constexpr std::string_view group_metadata = R"sql(
CREATE TABLE group_metadata (group_jid TEXT NOT NULL, info BLOB NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 1, updated_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (group_jid, device_id));
)sql";

constexpr std::string_view pending_inbound = R"sql(
CREATE TABLE pending_inbound_messages (chat TEXT NOT NULL, sender TEXT NOT NULL, id TEXT NOT NULL,
  message BLOB NOT NULL, device_id INTEGER NOT NULL DEFAULT 1,
  inserted_at INTEGER NOT NULL DEFAULT )sql" MIVO_NOW R"sql(,
  PRIMARY KEY (chat, sender, id, device_id));
CREATE INDEX idx_pending_inbound_inserted ON pending_inbound_messages (device_id, inserted_at);
)sql";

#undef MIVO_NOW

// Rewrites the legacy phone-number server form of one key column; a legacy row whose canonical
// twin (equal in every other key column) already exists goes, so a legacy row never replaces a
// canonical one; the plain update then fails on any other collision instead of dropping a row.
std::string normalise_column(std::string_view table, std::string_view column,
                             std::initializer_list<std::string_view> other_keys) {
    const std::string legacy = fmt::format("'@{}'", corvana_binary::service::legacy_pn_server);
    const std::string canonical = fmt::format("'@{}'", corvana_binary::service::pn_server);
    const std::string is_legacy = fmt::format("substr(t.{1}, -length({0})) = {0}", legacy, column);
    const std::string rewritten =
        fmt::format("substr(t.{1}, 1, length(t.{1}) - length({0})) || {2}", legacy, column, canonical);
    std::string twin = fmt::format("c.{} = {}", column, rewritten);
    for (const auto key : other_keys) twin += fmt::format(" AND c.{0} = t.{0}", key);
    twin += " AND c.device_id = t.device_id";
    std::string sql = fmt::format("DELETE FROM {0} AS t WHERE {1} AND EXISTS (SELECT 1 FROM {0} AS c WHERE {2});\n",
                                  table, is_legacy, twin);
    sql += fmt::format("UPDATE {0} AS t SET {1} = {2} WHERE {3};\n", table, column, rewritten, is_legacy);
    return sql;
}

std::string legacy_user_server() {
    std::string sql;
    sql += normalise_column("device_registry", "user_id", {});
    sql += normalise_column("tc_tokens", "jid", {});
    sql += normalise_column("sender_key_devices", "device_jid", {"group_jid"});
    sql += normalise_column("sent_messages", "chat_jid", {"message_id"});
    sql += normalise_column("msg_secrets", "chat", {"sender", "msg_id"});
    sql += normalise_column("msg_secrets", "sender", {"chat", "msg_id"});
    sql += normalise_column("pending_inbound_messages", "chat", {"sender", "id"});
    sql += normalise_column("pending_inbound_messages", "sender", {"chat", "id"});
    sql += fmt::format(
        "UPDATE device SET pn = substr(pn, 1, length(pn) - length('@{0}')) || '@{1}' "
        "WHERE substr(pn, -length('@{0}')) = '@{0}';\n",
        corvana_binary::service::legacy_pn_server, corvana_binary::service::pn_server);
    return sql;
}

template <const std::string_view& Text>
std::string text() {
    return std::string(Text);
}

#define MIVO_SQL(name, body)                       \
    constexpr std::string_view name##_sql = body; \
    std::string name() { return std::string(name##_sql); }

MIVO_SQL(add_props_hash, "ALTER TABLE device ADD COLUMN props_hash TEXT;")
MIVO_SQL(add_next_pre_key_id, "ALTER TABLE device ADD COLUMN next_pre_key_id INTEGER NOT NULL DEFAULT 0;")
MIVO_SQL(add_nct_salt, "ALTER TABLE device ADD COLUMN nct_salt BLOB;")
MIVO_SQL(add_raw_id, "ALTER TABLE device_registry ADD COLUMN raw_id INTEGER;")
MIVO_SQL(add_server_has_prekeys,
         "ALTER TABLE device ADD COLUMN server_has_prekeys BOOLEAN NOT NULL DEFAULT 0;")
MIVO_SQL(add_server_cert_chain, "ALTER TABLE device ADD COLUMN server_cert_chain BLOB NULL;")
MIVO_SQL(add_login_counter, "ALTER TABLE device ADD COLUMN login_counter INTEGER NOT NULL DEFAULT 0;")
MIVO_SQL(add_first_unupload,
         "ALTER TABLE device ADD COLUMN first_unupload_pre_key_id INTEGER NOT NULL DEFAULT 0;")
MIVO_SQL(add_lid_migrated, "ALTER TABLE device ADD COLUMN lid_migrated BOOLEAN NOT NULL DEFAULT 0;")
MIVO_SQL(add_rotation,
         "ALTER TABLE device ADD COLUMN last_signed_pre_key_rotation_ms BIGINT NOT NULL DEFAULT 0;")
MIVO_SQL(add_read_receipts,
         "ALTER TABLE device ADD COLUMN read_receipts_disabled BOOLEAN NOT NULL DEFAULT 0;")
MIVO_SQL(add_client_expiration, "ALTER TABLE device ADD COLUMN server_client_expiration TEXT;")
MIVO_SQL(drop_redundant_indexes,
         "DROP INDEX idx_identities_device_id; DROP INDEX idx_sessions_device_id; "
         "DROP INDEX idx_prekeys_device_id; DROP INDEX idx_sender_keys_device_id;")
MIVO_SQL(drop_registry_indexes,
         "DROP INDEX idx_device_registry_timestamp; DROP INDEX idx_device_registry_device_id; "
         "DROP INDEX idx_device_registry_updated_at;")
MIVO_SQL(index_base_keys_created,
         "CREATE INDEX idx_base_keys_created ON base_keys (device_id, created_at);")
MIVO_SQL(drop_remaining_indexes,
         "DROP INDEX idx_signed_prekeys_device_id; DROP INDEX idx_app_state_keys_device_id; "
         "DROP INDEX idx_app_state_versions_device_id; DROP INDEX idx_app_state_mutation_macs_device_id; "
         "DROP INDEX idx_base_keys_device_id;")
MIVO_SQL(index_sender_key_devices,
         "CREATE INDEX idx_sender_key_devices_device_jid ON sender_key_devices (device_id, device_jid);")
MIVO_SQL(drop_msg_secrets_created_at, "ALTER TABLE msg_secrets DROP COLUMN created_at;")
MIVO_SQL(partial_expiry_index,
         "DROP INDEX idx_msg_secrets_expires; CREATE INDEX idx_msg_secrets_expires ON msg_secrets "
         "(device_id, expires_at) WHERE expires_at <> 0;")

#undef MIVO_SQL

const std::array<Migration, 32> all{{
    {"2025-08-14-035031_initial", &text<initial>},
    {"2025-09-23-032232-0000_add_multi_account_support", &text<multi_account>},
    {"2025-12-04-000000_add_skdm_recipients", &text<skdm_recipients>},
    {"2025-12-11-000000_add_lid_pn_mapping", &text<lid_pn_mapping>},
    {"2025-12-24-000000_add_ruvevidu_web_alignment", &text<web_alignment>},
    {"2026-02-05-000000_add_props_hash", &add_props_hash},
    {"2026-02-12-000000_add_tc_tokens", &text<tc_tokens>},
    {"2026-03-12-000000_add_next_pre_key_id", &add_next_pre_key_id},
    {"2026-03-15-000000_add_sent_messages", &text<sent_messages>},
    {"2026-03-23-000000_add_nct_salt", &add_nct_salt},
    {"2026-03-26-000000_unified_sender_key_devices", &text<sender_key_devices>},
    {"2026-03-31-000000_add_device_registry_raw_id", &add_raw_id},
    {"2026-04-06-171140_add_server_has_prekeys", &add_server_has_prekeys},
    {"2026-04-26-000000_add_server_cert_chain", &add_server_cert_chain},
    {"2026-05-13-000000_add_login_counter", &add_login_counter},
    {"2026-05-28-000000_add_msg_secrets", &text<msg_secrets>},
    {"2026-05-31-000000_msg_secret_expires_at", &text<msg_secret_expiry>},
    {"2026-06-01-000000_add_group_metadata", &text<group_metadata>},
    {"2026-06-10-000000_add_first_unupload_pk_id", &add_first_unupload},
    {"2026-06-26-000000_add_pending_inbound_messages", &text<pending_inbound>},
    {"2026-07-02-000000_add_lid_migrated", &add_lid_migrated},
    {"2026-07-03-000000_add_signed_prekey_rotation", &add_rotation},
    {"2026-07-03-000001_add_read_receipts_privacy", &add_read_receipts},
    {"2026-08-16-000000_add_client_expiration", &add_client_expiration},
    {"2026-08-31-000000_normalize_legacy_user_server", &legacy_user_server},
    {"2026-09-03-000000_drop_redundant_device_id_indexes", &drop_redundant_indexes},
    {"2026-09-03-000001_drop_dead_device_registry_indexes", &drop_registry_indexes},
    {"2026-09-04-000000_index_base_keys_created_at", &index_base_keys_created},
    {"2026-09-04-000001_drop_remaining_device_id_indexes", &drop_remaining_indexes},
    {"2026-09-04-000002_index_sender_key_devices_by_device_jid", &index_sender_key_devices},
    {"2026-09-16-000000_drop_msg_secrets_created_at", &drop_msg_secrets_created_at},
    {"2026-09-16-000001_msg_secrets_partial_expiry_index", &partial_expiry_index},
}};

}  // namespace

std::span<const Migration> migrations() { return all; }

std::string migration_version(std::string_view name) {
    std::string version;
    for (const char c : name.substr(0, name.find('_'))) {
        if (c != '-') version += c;
    }
    return version;
}

std::expected<std::vector<std::string>, MigrationError> run_pending_migrations(
    corvana_sqlite::Connection& connection, std::size_t limit) {
    const std::string create = fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (version VARCHAR(50) PRIMARY KEY NOT NULL, "
        "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
        migrations_table);
    if (auto made = connection.execute(create); !made) return std::unexpected(MigrationError{"", made.error()});

    std::set<std::string> applied;
    {
        auto listed = connection.prepare(fmt::format("SELECT version FROM {}", migrations_table));
        if (!listed) return std::unexpected(MigrationError{"", listed.error()});
        for (;;) {
            auto more = listed->step();
            if (!more) return std::unexpected(MigrationError{"", more.error()});
            if (!*more) break;
            applied.emplace(listed->text(0));
        }
    }

    std::vector<std::string> done;
    std::size_t index = 0;
    for (const Migration& migration : all) {
        if (index++ >= limit) break;
        const std::string version = migration_version(migration.name);
        if (applied.contains(version)) continue;
        auto result = connection.transaction([&]() -> std::expected<void, SqlError> {
            if (auto ran = connection.execute(migration.up()); !ran) return std::unexpected(ran.error());
            auto record = connection.prepare(fmt::format("INSERT INTO {} (version) VALUES (?)", migrations_table));
            if (!record) return std::unexpected(record.error());
            if (auto bound = record->bind(1, version); !bound) return std::unexpected(bound.error());
            return record->run();
        });
        if (!result) return std::unexpected(MigrationError{std::string(migration.name), result.error()});
        done.emplace_back(migration.name);
    }
    return done;
}

}  // namespace corvana_sqlite_storage
