// Privacy tokens received for contacts and the times this account sent its own (`tc_tokens`).

#include <unordered_map>

#include "corvana_core/time.hpp"
#include "record_sql.hpp"

namespace corvana_sqlite_storage {

using namespace records;
using corvana_core::TcTokenEntry;

namespace {

// 500 contacts per statement.
constexpr std::size_t jid_chunk = 500;

constexpr std::string_view select_sql =
    "SELECT `token`, `token_timestamp`, `sender_timestamp` FROM `tc_tokens` WHERE ((`jid` = ?) AND (`device_id` = ?)) "
    "LIMIT ?";
constexpr std::string_view put_sql =
    "INSERT INTO `tc_tokens` (`jid`, `token`, `token_timestamp`, `sender_timestamp`, `device_id`, `updated_at`) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`jid`, `device_id`) DO UPDATE SET `token` = ?, `token_timestamp` = ?, "
    "`sender_timestamp` = ?, `updated_at` = ?";
constexpr std::string_view delete_sql = "DELETE FROM `tc_tokens` WHERE ((`jid` = ?) AND (`device_id` = ?))";
constexpr std::string_view all_jids_sql = "SELECT `jid` FROM `tc_tokens` WHERE (`device_id` = ?)";
constexpr std::string_view expire_sql =
    "DELETE FROM `tc_tokens` WHERE ((((`token` = ?) OR (`token_timestamp` < ?)) AND ((`sender_timestamp` IS NULL) OR "
    "(`sender_timestamp` < ?))) AND (`device_id` = ?))";
// A new row records only the send; over a stored row the later sender time wins.
constexpr std::string_view sender_time_sql =
    "INSERT INTO `tc_tokens` (`jid`, `token`, `token_timestamp`, `sender_timestamp`, `device_id`, `updated_at`) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`jid`, `device_id`) DO UPDATE SET `sender_timestamp` = "
    "MAX(COALESCE(sender_timestamp, ?), ?), `updated_at` = ?";
constexpr std::string_view compare_sql =
    "SELECT `token`, `token_timestamp` FROM `tc_tokens` WHERE ((`jid` = ?) AND (`device_id` = ?)) LIMIT ?";
// A received token keeps the stored sender time.
constexpr std::string_view received_sql =
    "INSERT INTO `tc_tokens` (`jid`, `token`, `token_timestamp`, `sender_timestamp`, `device_id`, `updated_at`) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`jid`, `device_id`) DO UPDATE SET `token` = ?, `token_timestamp` = ?, "
    "`updated_at` = ?";

const Bytes no_token;

// Columns `first`.. as token, token time and sender time.
SqlResult<TcTokenEntry> read_entry(const Statement& s, int first) {
    auto token = s.read_blob(first);
    if (!token) return std::unexpected(token.error());
    auto token_timestamp = s.read_int64(first + 1);
    if (!token_timestamp) return std::unexpected(token_timestamp.error());
    std::optional<std::int64_t> sender_timestamp;
    if (!s.is_null(first + 2)) {
        auto value = s.read_int64(first + 2);
        if (!value) return std::unexpected(value.error());
        sender_timestamp = *value;
    }
    return TcTokenEntry{std::move(*token), *token_timestamp, sender_timestamp};
}

}  // namespace

SqliteProtocolRecords::Task<std::optional<TcTokenEntry>> SqliteProtocolRecords::get_tc_token(std::string jid) {
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<std::optional<TcTokenEntry>>(store().pool(), [jid = std::move(jid), device_id](
                                                                                 Connection& db) {
        return mapped([&]() -> SqlResult<std::optional<TcTokenEntry>> {
            auto statement = db.cached(select_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, jid));
            MIVO_RECORD_TRY((*statement)->bind(2, device_id));
            MIVO_RECORD_TRY((*statement)->bind(3, std::int64_t{1}));
            auto ready = (*statement)->step();
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return std::optional<TcTokenEntry>();
            auto entry = read_entry(**statement, 0);
            if (!entry) return std::unexpected(entry.error());
            return std::optional<TcTokenEntry>(std::move(*entry));
        }());
    });
    auto read = store().with_read<std::optional<TcTokenEntry>>(std::move(step));
    auto entry = co_await std::move(read);
    co_return entry;
}

SqliteProtocolRecords::Task<std::vector<std::optional<TcTokenEntry>>> SqliteProtocolRecords::get_tc_tokens_batch(
    std::vector<std::string> jids) {
    using Found = std::vector<std::optional<TcTokenEntry>>;
    if (jids.empty()) co_return Found{};
    const std::int32_t device_id = store().device_id();
    auto step = self_checkout<Found>(store().pool(), [jids = std::move(jids), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<Found> {
            std::unordered_map<std::string, TcTokenEntry> stored;
            stored.reserve(jids.size());
            auto read_chunk = [&](std::size_t first, std::size_t count) -> SqlResult<void> {
                auto statement = db.prepare(
                    join({"SELECT `jid`, `token`, `token_timestamp`, `sender_timestamp` FROM `tc_tokens` WHERE ((`jid` "
                          "IN (",
                          placeholders(count), ")) AND (`device_id` = ?))"}));
                if (!statement) return std::unexpected(statement.error());
                int index = 1;
                for (std::size_t i = first; i < first + count; ++i) MIVO_RECORD_TRY(statement->bind(index++, jids[i]));
                MIVO_RECORD_TRY(statement->bind(index, device_id));
                while (true) {
                    auto ready = statement->step();
                    if (!ready) return std::unexpected(ready.error());
                    if (!*ready) return {};
                    auto jid = statement->read_text(0);
                    if (!jid) return std::unexpected(jid.error());
                    auto entry = read_entry(*statement, 1);
                    if (!entry) return std::unexpected(entry.error());
                    stored.insert_or_assign(std::move(*jid), std::move(*entry));
                }
            };
            MIVO_RECORD_TRY(for_each_chunk(jids.size(), jid_chunk, read_chunk));
            Found found;
            found.reserve(jids.size());
            for (const auto& jid : jids) {
                auto it = stored.find(jid);
                found.push_back(it == stored.end() ? std::nullopt : std::optional<TcTokenEntry>(it->second));
            }
            return found;
        }());
    });
    auto read = store().with_read<Found>(std::move(step));
    auto found = co_await std::move(read);
    co_return found;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::put_tc_token(std::string jid, TcTokenEntry entry) {
    const std::int32_t device_id = store().device_id();
    const std::int64_t updated_at = corvana_core::time::now_unix();
    SqliteStore::Step<void> step = [jid = std::move(jid), entry = std::move(entry), device_id,
                                    updated_at](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            // The conflict clause repeats the values, so the text is prepared for each run.
            auto statement = db.prepare(put_sql);
            if (!statement) return std::unexpected(statement.error());
            Statement& s = *statement;
            MIVO_RECORD_TRY(s.bind(1, jid));
            MIVO_RECORD_TRY(s.bind(2, entry.token));
            MIVO_RECORD_TRY(s.bind(3, entry.token_timestamp));
            MIVO_RECORD_TRY(s.bind(4, entry.sender_timestamp));
            MIVO_RECORD_TRY(s.bind(5, device_id));
            MIVO_RECORD_TRY(s.bind(6, updated_at));
            MIVO_RECORD_TRY(s.bind(7, entry.token));
            MIVO_RECORD_TRY(s.bind(8, entry.token_timestamp));
            MIVO_RECORD_TRY(s.bind(9, entry.sender_timestamp));
            MIVO_RECORD_TRY(s.bind(10, updated_at));
            return s.run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::delete_tc_token(std::string jid) {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<void> step = [jid = std::move(jid), device_id](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.cached(delete_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, jid));
            MIVO_RECORD_TRY((*statement)->bind(2, device_id));
            return (*statement)->run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<std::vector<std::string>> SqliteProtocolRecords::get_all_tc_token_jids() {
    const std::int32_t device_id = store().device_id();
    SqliteStore::Step<std::vector<std::string>> step = [device_id](Connection& db) {
        return mapped([&]() -> SqlResult<std::vector<std::string>> {
            auto statement = db.cached(all_jids_sql);
            if (!statement) return std::unexpected(statement.error());
            MIVO_RECORD_TRY((*statement)->bind(1, device_id));
            std::vector<std::string> jids;
            while (true) {
                auto ready = (*statement)->step();
                if (!ready) return std::unexpected(ready.error());
                if (!*ready) return jids;
                auto jid = (*statement)->read_text(0);
                if (!jid) return std::unexpected(jid.error());
                jids.push_back(std::move(*jid));
            }
        }());
    };
    auto read = read_then_barrier<std::vector<std::string>>(store(), std::move(step));
    auto jids = co_await std::move(read);
    co_return jids;
}

SqliteProtocolRecords::Task<std::uint32_t> SqliteProtocolRecords::delete_expired_tc_tokens(std::int64_t token_cutoff,
                                                                                          std::int64_t sender_cutoff) {
    auto write = records::delete_rows(store(), "delete_expired_tc_tokens", expire_sql,
                                      no_token, token_cutoff, sender_cutoff, store().device_id());
    auto deleted = co_await std::move(write);
    co_return deleted;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::update_tc_token_sender_timestamp(std::string jid,
                                                                                          std::int64_t timestamp) {
    const std::int32_t device_id = store().device_id();
    const std::int64_t updated_at = corvana_core::time::now_unix();
    SqliteStore::Step<void> step = [jid = std::move(jid), timestamp, device_id, updated_at](Connection& db) {
        return mapped([&]() -> SqlResult<void> {
            auto statement = db.prepare(sender_time_sql);
            if (!statement) return std::unexpected(statement.error());
            Statement& s = *statement;
            MIVO_RECORD_TRY(s.bind(1, jid));
            MIVO_RECORD_TRY(s.bind(2, no_token));
            MIVO_RECORD_TRY(s.bind(3, timestamp));
            MIVO_RECORD_TRY(s.bind(4, timestamp));
            MIVO_RECORD_TRY(s.bind(5, device_id));
            MIVO_RECORD_TRY(s.bind(6, updated_at));
            MIVO_RECORD_TRY(s.bind(7, timestamp));
            MIVO_RECORD_TRY(s.bind(8, timestamp));
            MIVO_RECORD_TRY(s.bind(9, updated_at));
            return s.run();
        }());
    };
    auto write = store().with_write(std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

SqliteProtocolRecords::Task<void> SqliteProtocolRecords::store_received_tc_token(std::string jid, Bytes token,
                                                                                 std::int64_t token_timestamp) {
    const std::int32_t device_id = store().device_id();
    const std::int64_t updated_at = corvana_core::time::now_unix();
    auto shared_token = std::make_shared<const Bytes>(std::move(token));
    SqliteStore::AttemptStep<void> step = [jid = std::move(jid), shared_token, token_timestamp, device_id,
                                           updated_at](Connection& db) -> SqlResult<void> {
        // The write lock is held from the read to the write, so the comparison sees what is stored.
        return in_transaction(db, true, [&]() -> SqlResult<void> {
            {
                auto stored = db.cached(compare_sql);
                if (!stored) return std::unexpected(stored.error());
                MIVO_RECORD_TRY((*stored)->bind(1, jid));
                MIVO_RECORD_TRY((*stored)->bind(2, device_id));
                MIVO_RECORD_TRY((*stored)->bind(3, std::int64_t{1}));
                auto ready = (*stored)->step();
                if (!ready) return std::unexpected(ready.error());
                if (*ready) {
                    auto stored_token = (*stored)->read_blob(0);
                    if (!stored_token) return std::unexpected(stored_token.error());
                    auto stored_time = (*stored)->read_int64(1);
                    if (!stored_time) return std::unexpected(stored_time.error());
                    if (!stored_token->empty() && token_timestamp < *stored_time) return {};
                }
            }
            auto statement = db.prepare(received_sql);
            if (!statement) return std::unexpected(statement.error());
            Statement& s = *statement;
            MIVO_RECORD_TRY(s.bind(1, jid));
            MIVO_RECORD_TRY(s.bind(2, *shared_token));
            MIVO_RECORD_TRY(s.bind(3, token_timestamp));
            MIVO_RECORD_TRY(s.bind_null(4));
            MIVO_RECORD_TRY(s.bind(5, device_id));
            MIVO_RECORD_TRY(s.bind(6, updated_at));
            MIVO_RECORD_TRY(s.bind(7, *shared_token));
            MIVO_RECORD_TRY(s.bind(8, token_timestamp));
            MIVO_RECORD_TRY(s.bind(9, updated_at));
            return s.run();
        });
    };
    auto write = store().with_write_retry<void>("store_received_tc_token", std::move(step));
    auto written = co_await std::move(write);
    co_return written;
}

}  // namespace corvana_sqlite_storage
