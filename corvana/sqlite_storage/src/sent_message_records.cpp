// Sent messages kept for retries (`sent_messages`); the database stamps each store's time.

#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;

namespace {

constexpr std::string_view store_sql =
    "REPLACE INTO `sent_messages` (`chat_jid`, `message_id`, `payload`, `device_id`) VALUES (?, ?, ?, ?)";
constexpr std::string_view select_sql =
    "SELECT `sent_messages`.`payload` FROM `sent_messages` WHERE ((`sent_messages`.`chat_jid` = ?) AND "
    "(`sent_messages`.`message_id` = ?)) AND (`sent_messages`.`device_id` = ?) LIMIT ?";
constexpr std::string_view delete_sql =
    "DELETE FROM `sent_messages` WHERE ((`sent_messages`.`chat_jid` = ?) AND (`sent_messages`.`message_id` = ?)) AND "
    "(`sent_messages`.`device_id` = ?)";
constexpr std::string_view expire_sql =
    "DELETE FROM `sent_messages` WHERE (`sent_messages`.`created_at` < ?) AND (`sent_messages`.`device_id` = ?)";

SqlResult<std::optional<Bytes>> select_payload(Connection& db, const std::string& chat, const std::string& id,
                                               std::int32_t device_id) {
    auto statement = db.cached(select_sql);
    if (!statement) return std::unexpected(statement.error());
    MIVO_RECORD_TRY((*statement)->bind(1, chat));
    MIVO_RECORD_TRY((*statement)->bind(2, id));
    MIVO_RECORD_TRY((*statement)->bind(3, device_id));
    MIVO_RECORD_TRY((*statement)->bind(4, std::int64_t{1}));
    auto ready = (*statement)->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::optional<Bytes>();
    auto payload = (*statement)->read_blob(0);
    if (!payload) return std::unexpected(payload.error());
    return std::optional<Bytes>(std::move(*payload));
}

}  // namespace

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::store_sent_message(std::string chat_jid,
                                                                            std::string message_id, Bytes payload) {
    const std::int32_t device_id = store().device_id();
    // Copied once; every attempt binds the same buffer.
    auto shared_payload = std::make_shared<const Bytes>(std::move(payload));
    SqliteStore::AttemptStep<void> step = [chat = std::move(chat_jid), id = std::move(message_id), shared_payload,
                                           device_id](Connection& db) -> SqlResult<void> {
        auto statement = db.cached(store_sql);
        if (!statement) return std::unexpected(statement.error());
        MIVO_RECORD_TRY((*statement)->bind(1, chat));
        MIVO_RECORD_TRY((*statement)->bind(2, id));
        MIVO_RECORD_TRY((*statement)->bind(3, *shared_payload));
        MIVO_RECORD_TRY((*statement)->bind(4, device_id));
        return (*statement)->run();
    };
    auto write = store().with_write_retry<void>("store_sent_message", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::optional<SqliteProtocolRecords::Bytes>> SqliteProtocolRecords::get_sent_message(
    std::string chat_jid, std::string message_id) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::AttemptStep<std::optional<Bytes>> step = [chat = std::move(chat_jid), id = std::move(message_id),
                                                           device_id](Connection& db) {
        return select_payload(db, chat, id, device_id);
    };
    auto read = store().with_write_retry<std::optional<Bytes>>("get_sent_message", std::move(step), false);
    auto payload = co_await std::move(read);
    co_return payload;
}

SqliteProtocolRecords::Task<std::optional<SqliteProtocolRecords::Bytes>> SqliteProtocolRecords::take_sent_message(
    std::string chat_jid, std::string message_id) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::AttemptStep<std::optional<Bytes>> step = [chat = std::move(chat_jid), id = std::move(message_id),
                                                           device_id](Connection& db) {
        // The write lock comes before the read: a second take finds the row gone.
        return in_transaction(db, true, [&]() -> SqlResult<std::optional<Bytes>> {
            auto payload = select_payload(db, chat, id, device_id);
            if (!payload || !*payload) return payload;
            auto statement = db.cached(delete_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, chat));
            MIVO_RECORD_TRY((*statement)->bind(2, id));
            MIVO_RECORD_TRY((*statement)->bind(3, device_id));
            MIVO_RECORD_TRY((*statement)->run());
            return payload;
        });
    };
    // A failing barrier after the commit still hands the payload back with the error.
    auto take = store().with_write_retry<std::optional<Bytes>>("take_sent_message", std::move(step));
    auto payload = co_await std::move(take);
    co_return payload;
}

SqliteProtocolRecords::Task<std::uint32_t> SqliteProtocolRecords::delete_expired_sent_messages(std::int64_t cutoff) {
    auto write = records::delete_rows(store(), "delete_expired_sent_messages", expire_sql,
                                      cutoff, store().device_id());
    auto deleted = co_await std::move(write);
    co_return deleted;
}

}  // namespace corvana_sqlite_storage
