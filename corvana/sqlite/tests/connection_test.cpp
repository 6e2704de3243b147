#include "corvana_sqlite/connection.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "mivo_test_service/temp_dir.hpp"

namespace corvana_sqlite {
namespace {

using mivo_test_service::TempDir;

Key test_key(std::uint8_t seed) {
    std::array<std::uint8_t, Key::size> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    return Key(bytes);
}

Connection open_keyed(const std::string& path, const Key& key) {
    auto connection = Connection::open(path);
    EXPECT_TRUE(connection.has_value());
    EXPECT_TRUE(connection->key(key).has_value());
    return std::move(*connection);
}

TEST(SqliteConnection, KeyedFileShowsNoPlainHeaderAndRefusesAnotherKey) {
    TempDir dir;
    const std::string path = (dir / "keyed.db").string();
    {
        auto db = open_keyed(path, test_key(1));
        ASSERT_TRUE(db.execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a known row text')"));
    }
    const std::string bytes = mivo_test_service::read_file(path);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_NE(bytes.substr(0, 15), "SQLite format 3");
    EXPECT_EQ(bytes.find("a known row text"), std::string::npos);

    auto wrong = open_keyed(path, test_key(2));
    auto read = wrong.query_rows("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, 26);  // not a database

    auto right = open_keyed(path, test_key(1));
    auto rows = right.query_rows("SELECT v FROM t");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].get("v"), "a known row text");
}

TEST(SqliteConnection, ErrorsAreClassifiedByCode) {
    TempDir dir;
    const std::string path = (dir / "codes.db").string();
    auto db = open_keyed(path, test_key(3));
    ASSERT_TRUE(db.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL "
                           "CHECK (v <> 'bad'), u TEXT UNIQUE)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1, 'a', 'x')"));

    struct Case {
        const char* sql;
        SqlErrorKind kind;
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES (1, 'b', 'y')", SqlErrorKind::UniqueViolation},  // primary key
        {"INSERT INTO t VALUES (2, 'b', 'x')", SqlErrorKind::UniqueViolation},
        {"INSERT INTO t VALUES (3, NULL, 'z')", SqlErrorKind::NotNullViolation},
        {"INSERT INTO t VALUES (4, 'bad', 'w')", SqlErrorKind::CheckViolation},
        {"INSERT INTO missing VALUES (1)", SqlErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto done = db.execute(c.sql);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind, c.kind);
        EXPECT_FALSE(done.error().is_busy_or_locked());
    }

    // A second connection holding the write lock makes a write fail busy, by code.
    auto other = open_keyed(path, test_key(3));
    ASSERT_TRUE(other.begin_immediate());
    auto busy = db.execute("INSERT INTO t VALUES (5, 'c', 'v')");
    ASSERT_FALSE(busy.has_value());
    EXPECT_TRUE(busy.error().is_busy_or_locked());
    ASSERT_TRUE(other.rollback());
}

TEST(SqliteConnection, TransactionsNestAndRollBack) {
    TempDir dir;
    auto db = open_keyed((dir / "tx.db").string(), test_key(4));
    ASSERT_TRUE(db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY)"));

    auto failed = db.transaction([&]() -> std::expected<void, SqlError> {
        if (auto first = db.execute("INSERT INTO t VALUES (1)"); !first) return std::unexpected(first.error());
        if (auto second = db.execute("INSERT INTO t VALUES (1)"); !second) return std::unexpected(second.error());
        return {};
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(db.transaction_depth(), 0);
    auto rows = db.query_rows("SELECT count(*) AS n FROM t");
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].get("n"), "0");  // the first row went with the second's failure

    ASSERT_TRUE(db.begin());
    ASSERT_TRUE(db.begin());  // a savepoint
    EXPECT_EQ(db.transaction_depth(), 2);
    auto immediate = db.begin_immediate();
    ASSERT_FALSE(immediate.has_value());
    EXPECT_EQ(immediate.error().kind, SqlErrorKind::TransactionState);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (7)"));
    ASSERT_TRUE(db.rollback());
    ASSERT_TRUE(db.commit());
    EXPECT_FALSE(db.in_transaction());
}

TEST(SqliteConnection, NullInANonNullReadIsAReadFailure) {
    TempDir dir;
    auto db = open_keyed((dir / "null.db").string(), test_key(5));
    auto statement = db.prepare("SELECT NULL");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->step().value());
    auto value = statement->read_text(0);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message, "Unexpected null for non-null column");
    EXPECT_EQ(value.error().kind, SqlErrorKind::Read);
}

}  // namespace
}  // namespace corvana_sqlite
