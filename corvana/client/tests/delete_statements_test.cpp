#include "corvana/store/delete_statements.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mivo_test_service/temp_dir.hpp"

namespace corvana::store::sql {
namespace {

TEST(DeleteStatements, TextsStartWithTheQuotedTableAndFilterOnTheKeyColumns) {
    struct Case {
        RowTable table;
        std::string text;
    };
    const Case cases[] = {
        {RowTable::Identities, "DELETE FROM `identities` WHERE `address` = ? AND `device_id` = ?"},
        {RowTable::Sessions, "DELETE FROM `sessions` WHERE `address` = ? AND `device_id` = ?"},
        {RowTable::Prekeys, "DELETE FROM `prekeys` WHERE `id` = ? AND `device_id` = ?"},
        {RowTable::SignedPrekeys,
         "DELETE FROM `signed_prekeys` WHERE `id` = ? AND `device_id` = ?"},
        {RowTable::SenderKeys, "DELETE FROM `sender_keys` WHERE `address` = ? AND `device_id` = ?"},
        {RowTable::SenderKeyDevices,
         "DELETE FROM `sender_key_devices` WHERE `group_jid` = ? AND `device_id` = ?"},
        {RowTable::BaseKeys,
         "DELETE FROM `base_keys` WHERE `address` = ? AND `message_id` = ? AND `device_id` = ?"},
        {RowTable::DeviceRegistry,
         "DELETE FROM `device_registry` WHERE `user_id` = ? AND `device_id` = ?"},
        {RowTable::GroupMetadata,
         "DELETE FROM `group_metadata` WHERE `group_jid` = ? AND `device_id` = ?"},
        {RowTable::TcTokens, "DELETE FROM `tc_tokens` WHERE `jid` = ? AND `device_id` = ?"},
        {RowTable::SentMessages,
         "DELETE FROM `sent_messages` WHERE `chat_jid` = ? AND `message_id` = ? AND `device_id` = "
         "?"},
    };
    ASSERT_EQ(std::size(cases), std::size(all_row_tables));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        ASSERT_TRUE(write_delete_statement(c.table, text));
        EXPECT_EQ(text, c.text);
    }
}

TEST(DeleteStatements, QuotedIdentifiersDoubleGraveAccents) {
    std::string text;
    append_quoted_identifier(text, "a`b``c");
    EXPECT_EQ(text, "`a``b````c`");
}

TEST(DeleteStatements, FilterFailureIsReturnedAsItIs) {
    std::string text;
    const SqlBuildError failure{"filter refused"};
    auto written = write_delete_statement(RowTable::Sessions, text, [&](std::string&) {
        return std::expected<void, SqlBuildError>(std::unexpected(failure));
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), failure);
}

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << sql;
}

std::int64_t count_rows(sqlite3* db, std::string_view table) {
    Statement statement;
    sqlite3_stmt* raw = nullptr;
    const std::string sql = "SELECT count(*) FROM " + std::string(table);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK);
    statement.reset(raw);
    EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
    return sqlite3_column_int64(raw, 0);
}

// Each statement, run on a real encrypted database, removes the one row whose filter columns
// all equal the bound values and leaves rows that differ in any of them, the device included.
TEST(DeleteStatements, EachRemovesExactlyTheMatchingRowOfARealDatabase) {
    mivo_test_service::TempDir dir;
    sqlite3* raw = nullptr;
    const std::string path = (dir.path() / "store.db").string();
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    Database db(raw);
    // A raw key skips the passphrase derivation.
    const std::string key = "x'" + std::string(64, 'a') + "'";
    ASSERT_EQ(sqlite3_key(raw, key.data(), static_cast<int>(key.size())), SQLITE_OK);
    exec(raw, "PRAGMA synchronous = OFF");

    for (RowTable table : all_row_tables) {
        const auto name = std::string(table_name(table));
        SCOPED_TRACE(name);
        const auto columns = filter_columns(table);
        std::string create = "CREATE TABLE " + name + " (";
        for (std::string_view column : columns) create += std::string(column) + ", ";
        create += "payload)";
        exec(raw, create);

        // The matching row, then for each filter column a row that differs only there.
        auto insert = [&](std::size_t differing) {
            std::string sql = "INSERT INTO " + name + " VALUES (";
            for (std::size_t i = 0; i < columns.size(); ++i)
                sql += (i == differing ? "'other'" : "'k" + std::to_string(i) + "'") + ", ";
            sql += "x'00')";
            exec(raw, sql);
        };
        insert(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) insert(i);

        std::string text;
        ASSERT_TRUE(write_delete_statement(table, text));
        sqlite3_stmt* statement_raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, text.c_str(), -1, &statement_raw, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        Statement statement(statement_raw);
        // Run twice through the same prepared statement, as the store's cache does.
        for (int run = 0; run < 2; ++run) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const std::string value = "k" + std::to_string(i);
                ASSERT_EQ(sqlite3_bind_text(statement_raw, static_cast<int>(i + 1), value.c_str(),
                                            -1, SQLITE_TRANSIENT),
                          SQLITE_OK);
            }
            ASSERT_EQ(sqlite3_step(statement_raw), SQLITE_DONE);
            EXPECT_EQ(sqlite3_changes(raw), run == 0 ? 1 : 0);
            sqlite3_reset(statement_raw);
        }
        EXPECT_EQ(count_rows(raw, name), static_cast<std::int64_t>(columns.size()));
    }
}

}  // namespace
}  // namespace corvana::store::sql
