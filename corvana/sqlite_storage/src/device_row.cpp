#include "corvana_sqlite_storage/device_row.hpp"

#include <memory>

#include "corvana_binary/jid.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "frame.hpp"

namespace corvana_sqlite_storage {

namespace {

using corvana_core::Device;
using corvana_sqlite::Connection;
using corvana_sqlite::SqlError;
using Bytes = std::vector<std::uint8_t>;

// The 28 columns as the statements bind and read them, in the table's order.
struct DeviceRow {
    std::int32_t id = 0;
    std::string lid;
    std::string pn;
    std::int32_t registration_id = 0;
    Bytes noise_key;
    Bytes identity_key;
    Bytes signed_pre_key;
    std::int32_t signed_pre_key_id = 0;
    Bytes signed_pre_key_signature;
    Bytes adv_secret_key;
    std::optional<Bytes> account;
    std::string push_name;
    std::int32_t app_version_primary = 0;
    std::int32_t app_version_secondary = 0;
    std::int64_t app_version_tertiary = 0;
    std::int64_t app_version_last_fetched_ms = 0;
    std::optional<Bytes> edge_routing_info;
    std::optional<std::string> props_hash;
    std::int32_t next_pre_key_id = 0;
    std::optional<Bytes> nct_salt;
    bool server_has_prekeys = false;
    std::optional<Bytes> server_cert_chain;
    std::int32_t login_counter = 0;
    std::int32_t first_unupload_pre_key_id = 0;
    bool lid_migrated = false;
    std::int64_t last_signed_pre_key_rotation_ms = 0;
    bool read_receipts_disabled = false;
    std::optional<std::string> server_client_expiration;
};

constexpr std::string_view insert_sql =
    "INSERT INTO `device` (`id`, `lid`, `pn`, `registration_id`, `noise_key`, `identity_key`, `signed_pre_key`, "
    "`signed_pre_key_id`, `signed_pre_key_signature`, `adv_secret_key`, `account`, `push_name`, "
    "`app_version_primary`, `app_version_secondary`, `app_version_tertiary`, `app_version_last_fetched_ms`, "
    "`edge_routing_info`, `props_hash`, `next_pre_key_id`, `first_unupload_pre_key_id`, `server_has_prekeys`, "
    "`nct_salt`, `server_cert_chain`, `login_counter`, `lid_migrated`, `last_signed_pre_key_rotation_ms`, "
    "`read_receipts_disabled`, `server_client_expiration`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view upsert_tail =
    " ON CONFLICT (`id`) DO UPDATE SET `lid` = excluded.`lid`, `pn` = excluded.`pn`, `registration_id` = "
    "excluded.`registration_id`, `noise_key` = excluded.`noise_key`, `identity_key` = excluded.`identity_key`, "
    "`signed_pre_key` = excluded.`signed_pre_key`, `signed_pre_key_id` = excluded.`signed_pre_key_id`, "
    "`signed_pre_key_signature` = excluded.`signed_pre_key_signature`, `adv_secret_key` = "
    "excluded.`adv_secret_key`, `account` = excluded.`account`, `push_name` = excluded.`push_name`, "
    "`app_version_primary` = excluded.`app_version_primary`, `app_version_secondary` = "
    "excluded.`app_version_secondary`, `app_version_tertiary` = excluded.`app_version_tertiary`, "
    "`app_version_last_fetched_ms` = excluded.`app_version_last_fetched_ms`, `edge_routing_info` = "
    "excluded.`edge_routing_info`, `props_hash` = excluded.`props_hash`, `next_pre_key_id` = "
    "excluded.`next_pre_key_id`, `first_unupload_pre_key_id` = excluded.`first_unupload_pre_key_id`, "
    "`server_has_prekeys` = excluded.`server_has_prekeys`, `nct_salt` = excluded.`nct_salt`, "
    "`server_cert_chain` = excluded.`server_cert_chain`, `login_counter` = excluded.`login_counter`, "
    "`lid_migrated` = excluded.`lid_migrated`, `last_signed_pre_key_rotation_ms` = "
    "excluded.`last_signed_pre_key_rotation_ms`, `read_receipts_disabled` = excluded.`read_receipts_disabled`, "
    "`server_client_expiration` = excluded.`server_client_expiration`";

constexpr std::string_view select_sql =
    "SELECT `device`.`id`, `device`.`lid`, `device`.`pn`, `device`.`registration_id`, `device`.`noise_key`, "
    "`device`.`identity_key`, `device`.`signed_pre_key`, `device`.`signed_pre_key_id`, "
    "`device`.`signed_pre_key_signature`, `device`.`adv_secret_key`, `device`.`account`, `device`.`push_name`, "
    "`device`.`app_version_primary`, `device`.`app_version_secondary`, `device`.`app_version_tertiary`, "
    "`device`.`app_version_last_fetched_ms`, `device`.`edge_routing_info`, `device`.`props_hash`, "
    "`device`.`next_pre_key_id`, `device`.`nct_salt`, `device`.`server_has_prekeys`, "
    "`device`.`server_cert_chain`, `device`.`login_counter`, `device`.`first_unupload_pre_key_id`, "
    "`device`.`lid_migrated`, `device`.`last_signed_pre_key_rotation_ms`, `device`.`read_receipts_disabled`, "
    "`device`.`server_client_expiration` FROM `device` WHERE (`device`.`id` = ?) LIMIT ?";

constexpr std::string_view count_sql = "SELECT COUNT(*) FROM `device` WHERE (`device`.`id` = ?)";

#define MIVO_TRY(expr)                                          \
    do {                                                        \
        if (auto mivo_done = (expr); !mivo_done)                \
            return std::unexpected(std::move(mivo_done).error()); \
    } while (0)

std::expected<void, SqlError> bind_row(corvana_sqlite::Statement& s, const DeviceRow& r) {
    MIVO_TRY(s.bind(1, r.id));
    MIVO_TRY(s.bind(2, r.lid));
    MIVO_TRY(s.bind(3, r.pn));
    MIVO_TRY(s.bind(4, r.registration_id));
    MIVO_TRY(s.bind(5, r.noise_key));
    MIVO_TRY(s.bind(6, r.identity_key));
    MIVO_TRY(s.bind(7, r.signed_pre_key));
    MIVO_TRY(s.bind(8, r.signed_pre_key_id));
    MIVO_TRY(s.bind(9, r.signed_pre_key_signature));
    MIVO_TRY(s.bind(10, r.adv_secret_key));
    MIVO_TRY(s.bind(11, r.account));
    MIVO_TRY(s.bind(12, r.push_name));
    MIVO_TRY(s.bind(13, r.app_version_primary));
    MIVO_TRY(s.bind(14, r.app_version_secondary));
    MIVO_TRY(s.bind(15, r.app_version_tertiary));
    MIVO_TRY(s.bind(16, r.app_version_last_fetched_ms));
    MIVO_TRY(s.bind(17, r.edge_routing_info));
    MIVO_TRY(s.bind(18, r.props_hash));
    MIVO_TRY(s.bind(19, r.next_pre_key_id));
    MIVO_TRY(s.bind(20, r.first_unupload_pre_key_id));
    MIVO_TRY(s.bind(21, r.server_has_prekeys));
    MIVO_TRY(s.bind(22, r.nct_salt));
    MIVO_TRY(s.bind(23, r.server_cert_chain));
    MIVO_TRY(s.bind(24, r.login_counter));
    MIVO_TRY(s.bind(25, r.lid_migrated));
    MIVO_TRY(s.bind(26, r.last_signed_pre_key_rotation_ms));
    MIVO_TRY(s.bind(27, r.read_receipts_disabled));
    MIVO_TRY(s.bind(28, r.server_client_expiration));
    return {};
}

template <class T>
std::expected<std::optional<T>, SqlError> nullable(const corvana_sqlite::Statement& s, int column,
                                                   std::expected<T, SqlError> (corvana_sqlite::Statement::*read)(int) const) {
    if (s.is_null(column)) return std::optional<T>();
    auto value = (s.*read)(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

#define MIVO_READ(field, expr)                                   \
    do {                                                         \
        auto mivo_value = (expr);                                \
        if (!mivo_value) return std::unexpected(mivo_value.error()); \
        row.field = std::move(*mivo_value);                      \
    } while (0)

std::expected<DeviceRow, SqlError> read_row(const corvana_sqlite::Statement& s) {
    using S = corvana_sqlite::Statement;
    DeviceRow row;
    MIVO_READ(id, s.read_int32(0));
    MIVO_READ(lid, s.read_text(1));
    MIVO_READ(pn, s.read_text(2));
    MIVO_READ(registration_id, s.read_int32(3));
    MIVO_READ(noise_key, s.read_blob(4));
    MIVO_READ(identity_key, s.read_blob(5));
    MIVO_READ(signed_pre_key, s.read_blob(6));
    MIVO_READ(signed_pre_key_id, s.read_int32(7));
    MIVO_READ(signed_pre_key_signature, s.read_blob(8));
    MIVO_READ(adv_secret_key, s.read_blob(9));
    MIVO_READ(account, nullable<Bytes>(s, 10, &S::read_blob));
    MIVO_READ(push_name, s.read_text(11));
    MIVO_READ(app_version_primary, s.read_int32(12));
    MIVO_READ(app_version_secondary, s.read_int32(13));
    MIVO_READ(app_version_tertiary, s.read_int64(14));
    MIVO_READ(app_version_last_fetched_ms, s.read_int64(15));
    MIVO_READ(edge_routing_info, nullable<Bytes>(s, 16, &S::read_blob));
    MIVO_READ(props_hash, nullable<std::string>(s, 17, &S::read_text));
    MIVO_READ(next_pre_key_id, s.read_int32(18));
    MIVO_READ(nct_salt, nullable<Bytes>(s, 19, &S::read_blob));
    MIVO_READ(server_has_prekeys, s.read_bool(20));
    MIVO_READ(server_cert_chain, nullable<Bytes>(s, 21, &S::read_blob));
    MIVO_READ(login_counter, s.read_int32(22));
    MIVO_READ(first_unupload_pre_key_id, s.read_int32(23));
    MIVO_READ(lid_migrated, s.read_bool(24));
    MIVO_READ(last_signed_pre_key_rotation_ms, s.read_int64(25));
    MIVO_READ(read_receipts_disabled, s.read_bool(26));
    MIVO_READ(server_client_expiration, nullable<std::string>(s, 27, &S::read_text));
    return row;
}

#undef MIVO_READ
#undef MIVO_TRY

Bytes key_pair_bytes(const corvana_signal::KeyPair& pair) {
    Bytes out(pair.private_key.bytes().begin(), pair.private_key.bytes().end());
    out.insert(out.end(), pair.public_key.bytes().begin(), pair.public_key.bytes().end());
    return out;
}

StoreResult<corvana_signal::KeyPair> key_pair_of(const Bytes& bytes) {
    if (bytes.size() != 64)
        return std::unexpected(StoreError{StoreError::Validation{fmt::format("Invalid KeyPair length: {}", bytes.size())}});
    std::array<std::uint8_t, 32> secret{};
    std::array<std::uint8_t, 32> pub{};
    std::copy_n(bytes.begin(), 32, secret.begin());
    std::copy_n(bytes.begin() + 32, 32, pub.begin());
    return corvana_signal::KeyPair{corvana_signal::PublicKey(pub),
                                   corvana_signal::PrivateKey(corvana_signal::clamp(secret))};
}

StoreResult<DeviceRow> row_of(const Device& device, std::int32_t id) {
    DeviceRow row;
    row.id = id;
    row.lid = device.lid ? device.lid->to_string() : std::string();
    row.pn = device.pn ? device.pn->to_string() : std::string();
    row.registration_id = static_cast<std::int32_t>(device.registration_id);
    row.noise_key = key_pair_bytes(device.noise_key);
    row.identity_key = key_pair_bytes(device.identity_key);
    row.signed_pre_key = key_pair_bytes(device.signed_pre_key);
    row.signed_pre_key_id = static_cast<std::int32_t>(device.signed_pre_key_id);
    row.signed_pre_key_signature.assign(device.signed_pre_key_signature.begin(), device.signed_pre_key_signature.end());
    row.adv_secret_key.assign(device.adv_secret_key.begin(), device.adv_secret_key.end());
    if (device.account) {
        auto account = corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(*device.account);
        if (!account) return std::unexpected(StoreError{StoreError::Serialization{account.error()}});
        row.account = *std::move(account);
    }
    row.push_name = device.push_name;
    row.app_version_primary = static_cast<std::int32_t>(device.app_version_primary);
    row.app_version_secondary = static_cast<std::int32_t>(device.app_version_secondary);
    row.app_version_tertiary = static_cast<std::int64_t>(device.app_version_tertiary);
    row.app_version_last_fetched_ms = device.app_version_last_fetched_ms;
    row.edge_routing_info = device.edge_routing_info;
    row.props_hash = device.props_hash;
    row.next_pre_key_id = static_cast<std::int32_t>(device.next_pre_key_id);
    row.first_unupload_pre_key_id = static_cast<std::int32_t>(device.first_unupload_pre_key_id);
    row.server_has_prekeys = device.server_has_prekeys;
    row.nct_salt = device.nct_salt;
    row.server_cert_chain = device.server_cert_chain;
    row.login_counter = static_cast<std::int32_t>(device.login_counter);
    row.lid_migrated = device.lid_migrated;
    row.last_signed_pre_key_rotation_ms = device.last_signed_pre_key_rotation_ms;
    row.read_receipts_disabled = device.read_receipts_disabled;
    if (device.server_client_expiration)
        row.server_client_expiration = encode_client_expiration(*device.server_client_expiration);
    return row;
}

std::optional<corvana_binary::Jid> address_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto parsed = corvana_binary::Jid::parse(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

StoreResult<Device> device_of(DeviceRow row, std::int32_t device_id) {
    Device device;
    device.lid = address_of(row.lid);
    device.pn = address_of(row.pn);
    auto noise = key_pair_of(row.noise_key);
    if (!noise) return std::unexpected(noise.error());
    auto identity = key_pair_of(row.identity_key);
    if (!identity) return std::unexpected(identity.error());
    auto signed_pre_key = key_pair_of(row.signed_pre_key);
    if (!signed_pre_key) return std::unexpected(signed_pre_key.error());
    if (row.signed_pre_key_signature.size() != 64)
        return std::unexpected(StoreError{StoreError::Validation{"Invalid signed_pre_key_signature length"}});
    if (row.adv_secret_key.size() != 32)
        return std::unexpected(StoreError{StoreError::Validation{"Invalid adv_secret_key length"}});
    if (row.account) {
        auto decoded = corvana_proto::ADVSignedDeviceIdentity::decode(*row.account);
        if (!decoded) return std::unexpected(StoreError{StoreError::Serialization{decoded.error()}});
        device.account =
            std::make_shared<const corvana_proto::ADVSignedDeviceIdentity>(*std::move(decoded));
    }
    device.noise_key = *noise;
    device.identity_key = *identity;
    device.signed_pre_key = *signed_pre_key;
    device.registration_id = static_cast<std::uint32_t>(row.registration_id);
    device.signed_pre_key_id = static_cast<std::uint32_t>(row.signed_pre_key_id);
    std::copy_n(row.signed_pre_key_signature.begin(), 64, device.signed_pre_key_signature.begin());
    std::copy_n(row.adv_secret_key.begin(), 32, device.adv_secret_key.begin());
    device.push_name = std::move(row.push_name);
    device.app_version_primary = static_cast<std::uint32_t>(row.app_version_primary);
    device.app_version_secondary = static_cast<std::uint32_t>(row.app_version_secondary);
    device.app_version_tertiary =
        row.app_version_tertiary >= 0 && row.app_version_tertiary <= 4294967295LL
            ? static_cast<std::uint32_t>(row.app_version_tertiary)
            : 0;
    device.app_version_last_fetched_ms = row.app_version_last_fetched_ms;
    device.edge_routing_info = std::move(row.edge_routing_info);
    device.props_hash = std::move(row.props_hash);
    device.next_pre_key_id = static_cast<std::uint32_t>(row.next_pre_key_id);
    device.nct_salt = std::move(row.nct_salt);
    device.server_has_prekeys = row.server_has_prekeys;
    device.login_counter = static_cast<std::uint32_t>(row.login_counter);
    device.first_unupload_pre_key_id = static_cast<std::uint32_t>(row.first_unupload_pre_key_id);
    device.lid_migrated = row.lid_migrated;
    device.last_signed_pre_key_rotation_ms = row.last_signed_pre_key_rotation_ms;
    device.read_receipts_disabled = row.read_receipts_disabled;
    device.device_props = corvana_core::DeviceProps::default_props();
    if (row.server_cert_chain) {
        auto chain = decode_cert_chain(*row.server_cert_chain);
        if (chain) {
            device.server_cert_chain = std::move(row.server_cert_chain);
        } else {
            corvana_runtime::log::warn(log_target,
                                       "device {} server_cert_chain blob ({} bytes) failed to decode: {}; dropping "
                                       "cache, next connect will use XX",
                                       device_id, row.server_cert_chain->size(), chain.error().text);
        }
    }
    if (row.server_client_expiration)
        device.server_client_expiration = decode_client_expiration(*row.server_client_expiration);
    return device;
}

// The conversion runs on the asynchronous side, after the job and its connection are done.
StoreResult<std::optional<Device>> finish_load(StoreResult<std::optional<DeviceRow>> row, std::int32_t id) {
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Device>();
    auto device = device_of(std::move(**row), id);
    if (!device) return std::unexpected(device.error());
    return std::optional<Device>(std::move(*device));
}

}  // namespace

StoreTask<void> SqliteStore::save_device_data(const Device& device) {
    // Encoded once; every attempt binds the same shared row.
    auto encoded = row_of(device, device_id_);
    if (!encoded) co_return std::unexpected(encoded.error());
    auto row = std::make_shared<const DeviceRow>(*std::move(encoded));
    AttemptStep<std::uint64_t> step = [row](Connection& db) -> std::expected<std::uint64_t, SqlError> {
            // The upsert's conflict clause is built from parts, so it is prepared for each run.
            auto statement = db.prepare(std::string(insert_sql) + std::string(upsert_tail));
            if (!statement) return std::unexpected(statement.error());
            if (auto bound = bind_row(*statement, *row); !bound) return std::unexpected(bound.error());
            if (auto ran = statement->run(); !ran) return std::unexpected(ran.error());
            return db.changes();
    };
    auto write = with_write_retry<std::uint64_t>("save_device_data", std::move(step));
    auto saved = co_await std::move(write);
    if (!saved) co_return std::unexpected(saved.error());
    co_return StoreResult<void>{};
}

StoreTask<std::int32_t> SqliteStore::create_new_device() {
    const Device generated = Device::generate();
    auto encoded = row_of(generated, device_id_);
    if (!encoded) co_return std::unexpected(encoded.error());
    DeviceRow values = *std::move(encoded);
    values.lid.clear();
    values.pn.clear();
    values.account.reset();
    values.edge_routing_info.reset();
    values.props_hash.reset();
    values.nct_salt.reset();
    values.server_cert_chain.reset();
    values.server_client_expiration.reset();
    values.login_counter = 0;
    values.lid_migrated = false;
    values.read_receipts_disabled = false;
    auto row = std::make_shared<const DeviceRow>(std::move(values));
    AttemptStep<std::int32_t> step = [row](Connection& db) -> std::expected<std::int32_t, SqlError> {
            auto statement = db.cached(insert_sql);
            if (!statement) return std::unexpected(statement.error());
            if (auto bound = bind_row(**statement, *row); !bound) return std::unexpected(bound.error());
            if (auto ran = (*statement)->run(); !ran) return std::unexpected(ran.error());
            return row->id;
    };
    auto write = with_write_retry<std::int32_t>("create_new_device", std::move(step));
    auto created = co_await std::move(write);
    co_return created;
}

StoreTask<std::optional<Device>> SqliteStore::load_device_data() {
    const std::int32_t id = device_id_;
    Step<std::optional<DeviceRow>> step = [id](Connection& db) -> StoreResult<std::optional<DeviceRow>> {
            auto failed = [](SqlError e) { return std::unexpected(detail::database_error(std::move(e))); };
            auto statement = db.cached(select_sql);
            if (!statement) return failed(statement.error());
            if (auto b = (*statement)->bind(1, id); !b) return failed(b.error());
            if (auto b = (*statement)->bind(2, std::int64_t{1}); !b) return failed(b.error());
            auto ready = (*statement)->step();
            if (!ready) return failed(ready.error());
            if (!*ready) return std::optional<DeviceRow>();
            auto read = read_row(**statement);
            if (!read) return failed(read.error());
            return std::optional<DeviceRow>(std::move(*read));
    };
    auto read = with_transaction<std::optional<DeviceRow>>(std::move(step));
    auto row = co_await std::move(read);
    co_return finish_load(std::move(row), id);
}

StoreTask<bool> SqliteStore::device_exists() {
    const std::int32_t id = device_id_;
    Step<bool> step = [id](Connection& db) -> StoreResult<bool> {
        auto failed = [](SqlError e) { return std::unexpected(detail::database_error(std::move(e))); };
        auto statement = db.cached(count_sql);
        if (!statement) return failed(statement.error());
        if (auto b = (*statement)->bind(1, id); !b) return failed(b.error());
        auto ready = (*statement)->step();
        if (!ready) return failed(ready.error());
        if (!*ready) return false;
        auto count = (*statement)->read_int64(0);
        if (!count) return failed(count.error());
        return *count > 0;
    };
    auto read = with_transaction<bool>(std::move(step));
    auto exists = co_await std::move(read);
    co_return exists;
}

}  // namespace corvana_sqlite_storage
