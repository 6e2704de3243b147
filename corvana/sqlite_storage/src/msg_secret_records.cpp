// Message secrets by chat, sender and message id (`msg_secrets`).

#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;
using corvana_core::MsgSecretEntry;
using corvana_core::MsgSecretRow;
using corvana_core::StoredSecret;

namespace {

// 100 rows of seven values per statement.
constexpr std::size_t secret_chunk = 100;

constexpr std::string_view upsert_tail =
    " ON CONFLICT (`chat`, `sender`, `msg_id`, `device_id`) DO UPDATE SET `secret` = excluded.`secret`, "
    "`expires_at` = CASE WHEN msg_secrets.expires_at = 0 OR excluded.expires_at = 0 THEN 0 ELSE "
    "MAX(msg_secrets.expires_at, excluded.expires_at) END, `message_ts` = MAX(msg_secrets.message_ts, "
    "excluded.message_ts)";
constexpr std::string_view select_sql =
    "SELECT `msg_secrets`.`secret`, `msg_secrets`.`message_ts` FROM `msg_secrets` WHERE `msg_secrets`.`chat` = ? AND "
    "`msg_secrets`.`sender` = ? AND `msg_secrets`.`msg_id` = ? AND `msg_secrets`.`device_id` = ? LIMIT ?";
constexpr std::string_view expire_sql =
    "DELETE FROM `msg_secrets` WHERE `msg_secrets`.`expires_at` != ? AND `msg_secrets`.`expires_at` <= ? AND "
    "`msg_secrets`.`device_id` = ?";

SqlResult<std::uint64_t> upsert_chunk(Connection& db, std::span<const MsgSecretEntry> entries, std::int32_t device_id) {
    auto statement = db.prepare(join(
        {"INSERT INTO `msg_secrets` (`chat`, `sender`, `msg_id`, `secret`, `device_id`, `expires_at`, `message_ts`) "
         "VALUES ",
         row_groups(entries.size(), 7), upsert_tail}));
    if (!statement) return std::unexpected(statement.error());
    int index = 1;
    for (const MsgSecretEntry& e : entries) {
        MIVO_RECORD_TRY(statement->bind(index++, e.chat));
        MIVO_RECORD_TRY(statement->bind(index++, e.sender));
        MIVO_RECORD_TRY(statement->bind(index++, e.msg_id));
        MIVO_RECORD_TRY(statement->bind(index++, std::span<const std::uint8_t>(e.secret)));
        MIVO_RECORD_TRY(statement->bind(index++, device_id));
        MIVO_RECORD_TRY(statement->bind(index++, e.expires_at));
        MIVO_RECORD_TRY(statement->bind(index++, e.message_ts));
    }
    return execute(db, *statement);
}

}  // namespace

SqliteProtocolRecords::Task<std::uint64_t> SqliteProtocolRecords::put_msg_secrets(std::vector<MsgSecretEntry> entries) {
    if (entries.empty()) co_return std::uint64_t{0};
    const std::int32_t device_id = store().device_id();
    auto shared = std::make_shared<const std::vector<MsgSecretEntry>>(std::move(entries));
    SqliteStore::AttemptStep<std::uint64_t> step = [shared, device_id](Connection& db) -> SqlResult<std::uint64_t> {
        return in_transaction(db, true, [&]() -> SqlResult<std::uint64_t> {
            std::uint64_t total = 0;
            auto written = for_each_chunk(shared->size(), secret_chunk, [&](std::size_t first, std::size_t count) -> SqlResult<void> {
                auto changed = upsert_chunk(db, std::span(*shared).subspan(first, count), device_id);
                if (!changed) return std::unexpected(changed.error());
                total += *changed;
                return {};
            });
            if (!written) return std::unexpected(written.error());
            return total;
        });
    };
    auto write = store().with_write_retry<std::uint64_t>("put_msg_secrets", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::vector<std::pair<std::string, StoredSecret>>>
SqliteProtocolRecords::get_msg_secrets_batch(std::string chat, std::string sender, std::vector<std::string> msg_ids) {
    using Found = std::vector<std::pair<std::string, StoredSecret>>;
    if (msg_ids.empty()) co_return Found{};
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<Found>(store().pool(), [chat = std::move(chat), sender = std::move(sender),
                                                      ids = std::move(msg_ids), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<Found> {
            Found found;
            auto read_chunk = [&](std::size_t first, std::size_t count) -> SqlResult<void> {
                auto statement = db.prepare(
                    join({"SELECT `msg_secrets`.`msg_id`, `msg_secrets`.`secret` FROM `msg_secrets` WHERE "
                          "`msg_secrets`.`chat` = ? AND `msg_secrets`.`sender` = ? AND `msg_secrets`.`msg_id` IN (",
                          placeholders(count), ") AND `msg_secrets`.`device_id` = ?"}));
                if (!statement) return std::unexpected(statement.error());
                int index = 1;
                MIVO_RECORD_TRY(statement->bind(index++, chat));
                MIVO_RECORD_TRY(statement->bind(index++, sender));
                for (std::size_t i = first; i < first + count; ++i) MIVO_RECORD_TRY(statement->bind(index++, ids[i]));
                MIVO_RECORD_TRY(statement->bind(index, device_id));
                while (true) {
                    auto ready = statement->step();
                    if (!ready) return std::unexpected(ready.error());
                    if (!*ready) return {};
                    auto id = statement->read_text(0);
                    if (!id) return std::unexpected(id.error());
                    auto secret = statement->read_blob(1);
                    if (!secret) return std::unexpected(secret.error());
                    found.emplace_back(std::move(*id), std::move(*secret));
                }
            };
            MIVO_RECORD_TRY(for_each_chunk(ids.size(), id_chunk, read_chunk));
            return found;
        }());
    });
    auto read = store().with_read<Found>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

SqliteProtocolRecords::Task<std::optional<MsgSecretRow>> SqliteProtocolRecords::get_msg_secret_row(
    std::string chat, std::string sender, std::string msg_id) {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::optional<MsgSecretRow>>(
        store().pool(),
        [chat = std::move(chat), sender = std::move(sender), id = std::move(msg_id), device_id](Connection& db) {
            return mapped([&]() -> SqlResult<std::optional<MsgSecretRow>> {
                auto statement = db.cached(select_sql);
                if (!statement) return std::unexpected(statement.error());
                Statement& s = **statement;
                MIVO_RECORD_TRY(s.bind(1, chat));
                MIVO_RECORD_TRY(s.bind(2, sender));
                MIVO_RECORD_TRY(s.bind(3, id));
                MIVO_RECORD_TRY(s.bind(4, device_id));
                MIVO_RECORD_TRY(s.bind(5, std::int64_t{1}));
                auto ready = s.step();
                if (!ready) return std::unexpected(ready.error());
                if (!*ready) return std::optional<MsgSecretRow>();
                auto secret = s.read_blob(0);
                if (!secret) return std::unexpected(secret.error());
                auto message_ts = s.read_int64(1);
                if (!message_ts) return std::unexpected(message_ts.error());
                return std::optional<MsgSecretRow>(MsgSecretRow{std::move(*secret), *message_ts});
            }());
        });
    auto read = store().with_read<std::optional<MsgSecretRow>>(std::move(step));
    auto row = co_await std::move(read);
    co_return row;
}

SqliteProtocolRecords::Task<std::uint32_t> SqliteProtocolRecords::delete_expired_msg_secrets(std::int64_t now) {
    auto write = records::delete_rows(store(), "delete_expired_msg_secrets", expire_sql,
                                      std::int64_t{0}, now, store().device_id());
    auto deleted = co_await std::move(write);
    co_return deleted;
}

}  // namespace corvana_sqlite_storage
