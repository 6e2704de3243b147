#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana_sqlite/error.hpp"

struct sqlite3_stmt;

namespace corvana_sqlite {

// One prepared statement. Move-only. Parameters are 1-based, columns 0-based, as in SQLite.
class Statement {
public:
    Statement() = default;

    [[nodiscard]] std::expected<void, SqlError> bind(int index, std::int64_t value);
    [[nodiscard]] std::expected<void, SqlError> bind(int index, std::int32_t value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    [[nodiscard]] std::expected<void, SqlError> bind(int index, bool value) {
        return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
    }
    [[nodiscard]] std::expected<void, SqlError> bind(int index, std::string_view text);
    [[nodiscard]] std::expected<void, SqlError> bind(int index, const char* text) {
        return bind(index, std::string_view(text));
    }
    [[nodiscard]] std::expected<void, SqlError> bind(int index, std::span<const std::uint8_t> blob);
    [[nodiscard]] std::expected<void, SqlError> bind_null(int index);
    template <class T>
    [[nodiscard]] std::expected<void, SqlError> bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }
    [[nodiscard]] std::expected<void, SqlError> bind(int index, const std::vector<std::uint8_t>& blob) {
        return bind(index, std::span<const std::uint8_t>(blob));
    }
    [[nodiscard]] std::expected<void, SqlError> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }

    // True while a row is ready; false once the statement is done.
    [[nodiscard]] std::expected<bool, SqlError> step();
    // Runs a statement to its end, ignoring rows.
    [[nodiscard]] std::expected<void, SqlError> run();
    void reset();

    int column_count() const;
    std::string_view column_name(int column) const;
    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    std::string_view text(int column) const;  // valid until the next step
    std::span<const std::uint8_t> blob(int column) const;

    // Readers that refuse a NULL, as the store's rows need.
    std::expected<std::int64_t, SqlError> read_int64(int column) const;
    std::expected<std::int32_t, SqlError> read_int32(int column) const;
    std::expected<bool, SqlError> read_bool(int column) const;
    std::expected<std::string, SqlError> read_text(int column) const;
    std::expected<std::vector<std::uint8_t>, SqlError> read_blob(int column) const;

    explicit operator bool() const { return stmt_ != nullptr; }

private:
    friend class Connection;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    SqlError last_error(int rc) const;

    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Resets a cached statement and clears its bindings when the scope ends, so the cache never keeps
// a half-read statement or a bound secret.
class StatementScope {
public:
    explicit StatementScope(Statement& statement) : statement_(&statement) {}
    StatementScope(StatementScope&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    StatementScope& operator=(StatementScope&&) = delete;
    ~StatementScope();
    Statement* operator->() const { return statement_; }
    Statement& operator*() const { return *statement_; }

private:
    Statement* statement_;
};

}  // namespace corvana_sqlite
