#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvana_sqlite/error.hpp"
#include "corvana_sqlite/key.hpp"
#include "corvana_sqlite/statement.hpp"

struct sqlite3;

namespace corvana_sqlite {

enum class OpenMode : std::uint8_t { ReadWriteCreate, ReadWrite, ReadOnly };

// One row of a raw text's answer, read by column name.
struct Row {
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> values;  // SQLite's text form of each value
    std::optional<std::string_view> get(std::string_view name) const;
};

// One database connection with its statement cache and its transaction bookkeeping. Move-only;
// closes on destruction. Paths are taken as URIs when they start with "file:".
class Connection {
public:
    static std::expected<Connection, SqlError> open(const std::string& path,
                                                    OpenMode mode = OpenMode::ReadWriteCreate);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Hands the key to SQLCipher as a raw 256-bit key, so no key derivation runs. Must come
    // before anything reads the file; a wrong key shows at the first read.
    [[nodiscard]] std::expected<void, SqlError> key(const Key& key);

    // A complete SQL text without parameters (several statements allowed); the rows changed.
    [[nodiscard]] std::expected<std::uint64_t, SqlError> execute(std::string_view sql);
    // The rows of a raw text, each value in SQLite's text form.
    [[nodiscard]] std::expected<std::vector<Row>, SqlError> query_rows(std::string_view sql);
    // Prepared for this use only.
    [[nodiscard]] std::expected<Statement, SqlError> prepare(std::string_view sql);
    // Prepared once per connection and kept; reset when the scope ends.
    [[nodiscard]] std::expected<StatementScope, SqlError> cached(std::string_view sql);

    std::uint64_t changes() const;
    std::int64_t last_insert_rowid() const;

    // Plain transaction: "BEGIN" at depth 0, a savepoint deeper.
    [[nodiscard]] std::expected<void, SqlError> begin();
    // "BEGIN IMMEDIATE"; refused inside a transaction or on a broken state, nothing sent.
    [[nodiscard]] std::expected<void, SqlError> begin_immediate();
    [[nodiscard]] std::expected<void, SqlError> commit();
    [[nodiscard]] std::expected<void, SqlError> rollback();
    int transaction_depth() const { return depth_; }
    bool transaction_broken() const { return broken_; }
    // Inside a transaction by the bookkeeping or by the engine's own state.
    bool in_transaction() const;

    // Runs `part` in a plain transaction: committed on success, rolled back on failure.
    template <class F>
    auto transaction(F&& part) -> decltype(part()) {
        if (auto begun = begin(); !begun) return std::unexpected(begun.error());
        auto result = part();
        if (result) {
            if (auto done = commit(); !done) {
                (void)rollback();
                return std::unexpected(done.error());
            }
        } else {
            if (auto undone = rollback(); !undone) return std::unexpected(undone.error());
        }
        return result;
    }

    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    SqlError last_error(int rc) const;
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Statement> cache_;
    int depth_ = 0;
    bool broken_ = false;
};

}  // namespace corvana_sqlite
