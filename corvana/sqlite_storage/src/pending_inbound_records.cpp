// Decrypted inbound messages buffered until their commit (`pending_inbound_messages`).

#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;
using corvana_core::PendingInboundKey;
using corvana_core::PendingInboundMessage;

namespace {

constexpr std::string_view store_sql =
    "REPLACE INTO `pending_inbound_messages` (`chat`, `sender`, `id`, `message`, `device_id`) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view key_condition =
    "WHERE (((`pending_inbound_messages`.`chat` = ?) AND (`pending_inbound_messages`.`sender` = ?)) AND "
    "(`pending_inbound_messages`.`id` = ?)) AND (`pending_inbound_messages`.`device_id` = ?)";
const std::string select_sql =
    join({"SELECT `pending_inbound_messages`.`message` FROM `pending_inbound_messages` ", key_condition, " LIMIT ?"});
const std::string delete_sql = join({"DELETE FROM `pending_inbound_messages` ", key_condition});
constexpr std::string_view expire_sql =
    "DELETE FROM `pending_inbound_messages` WHERE (`pending_inbound_messages`.`inserted_at` < ?) AND "
    "(`pending_inbound_messages`.`device_id` = ?)";

SqlResult<void> store_one(Connection& db, const std::string& chat, const std::string& sender, const std::string& id,
                          const Bytes& message, std::int32_t device_id) {
    auto statement = db.cached(store_sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY((*statement)->bind(1, chat));
    MIVO_RECORD_TRY((*statement)->bind(2, sender));
    MIVO_RECORD_TRY((*statement)->bind(3, id));
    MIVO_RECORD_TRY((*statement)->bind(4, message));
    MIVO_RECORD_TRY((*statement)->bind(5, device_id));
    return (*statement)->run();
}

SqlResult<void> delete_one(Connection& db, const std::string& chat, const std::string& sender, const std::string& id,
                           std::int32_t device_id) {
    auto statement = db.cached(delete_sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY((*statement)->bind(1, chat));
    MIVO_RECORD_TRY((*statement)->bind(2, sender));
    MIVO_RECORD_TRY((*statement)->bind(3, id));
    MIVO_RECORD_TRY((*statement)->bind(4, device_id));
    return (*statement)->run();
}

}  // namespace

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::store_pending_inbound(std::string chat, std::string sender,
                                                                               std::string id, Bytes message) {
    const std::int32_t device_id = store().device_id();
    auto shared_message = std::make_shared<const Bytes>(std::move(message));
    SqliteStore::AttemptStep<void> step = [chat = std::move(chat), sender = std::move(sender), id = std::move(id),
                                           shared_message, device_id](Connection& db) {
        return store_one(db, chat, sender, id, *shared_message, device_id);
    };
    auto write = store().with_write_retry<void>("store_pending_inbound", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::optional<SqliteProtocolRecords::Bytes>> SqliteProtocolRecords::get_pending_inbound(
    std::string chat, std::string sender, std::string id) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::AttemptStep<std::optional<Bytes>> step =
        [chat = std::move(chat), sender = std::move(sender), id = std::move(id),
         device_id](Connection& db) -> SqlResult<std::optional<Bytes>> {
        auto statement = db.cached(select_sql);
        if (!statement) return std::unexpected(statement.error());
        MIVO_RECORD_TRY((*statement)->bind(1, chat));
        MIVO_RECORD_TRY((*statement)->bind(2, sender));
        MIVO_RECORD_TRY((*statement)->bind(3, id));
        MIVO_RECORD_TRY((*statement)->bind(4, device_id));
        MIVO_RECORD_TRY((*statement)->bind(5, std::int64_t{1}));
        auto ready = (*statement)->step();
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::optional<Bytes>();
        auto message = (*statement)->read_blob(0);
        if (!message) return std::unexpected(message.error());
        return std::optional<Bytes>(std::move(*message));
    };
    auto read = store().with_write_retry<std::optional<Bytes>>("get_pending_inbound", std::move(step), false);
    auto message = co_await std::move(read);
    co_return message;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_pending_inbound(std::string chat, std::string sender,
                                                                                std::string id) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::AttemptStep<void> step = [chat = std::move(chat), sender = std::move(sender), id = std::move(id),
                                           device_id](Connection& db) {
        return delete_one(db, chat, sender, id, device_id);
    };
    auto write = store().with_write_retry<void>("delete_pending_inbound", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::uint32_t> SqliteProtocolRecords::delete_expired_pending_inbound(std::int64_t cutoff) {
    auto write = records::delete_rows(store(), "delete_expired_pending_inbound", expire_sql,
                                      cutoff, store().device_id());
    auto deleted = co_await std::move(write);
    co_return deleted;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::store_pending_inbound_batch(
    std::vector<PendingInboundMessage> messages) {
    if (messages.empty()) co_return StoreResult<void>{};
    const std::int32_t device_id = store().device_id();
    auto batch = std::make_shared<const std::vector<PendingInboundMessage>>(std::move(messages));
    SqliteStore::AttemptStep<void> step = [batch, device_id](Connection& db) -> SqlResult<void> {
        return in_transaction(db, false, [&]() -> SqlResult<void> {
            for (const auto& m : *batch) MIVO_RECORD_TRY(store_one(db, m.chat, m.sender, m.id, m.message, device_id));
            return {};
        });
    };
    auto write = store().with_write_retry<void>("store_pending_inbound_batch", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_pending_inbound_batch(
    std::vector<PendingInboundKey> keys) {
    if (keys.empty()) co_return StoreResult<void>{};
    const std::int32_t device_id = store().device_id();
    auto batch = std::make_shared<const std::vector<PendingInboundKey>>(std::move(keys));
    SqliteStore::AttemptStep<void> step = [batch, device_id](Connection& db) -> SqlResult<void> {
        return in_transaction(db, false, [&]() -> SqlResult<void> {
            for (const auto& k : *batch) MIVO_RECORD_TRY(delete_one(db, k.chat, k.sender, k.id, device_id));
            return {};
        });
    };
    auto write = store().with_write_retry<void>("delete_pending_inbound_batch", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

}  // namespace corvana_sqlite_storage
