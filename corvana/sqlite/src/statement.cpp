#include "corvana_sqlite/statement.hpp"

#include <sqlite3.h>

#include <limits>

namespace corvana_sqlite {

namespace {
constexpr std::string_view null_read = "Unexpected null for non-null column";
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

SqlError Statement::last_error(int rc) const {
    sqlite3* db = sqlite3_db_handle(stmt_.get());
    const int extended = sqlite3_extended_errcode(db);
    if ((extended & 0xff) == (rc & 0xff)) return SqlError::from_code(extended, sqlite3_errmsg(db));
    return SqlError::from_code(rc, sqlite3_errstr(rc));
}

std::expected<void, SqlError> Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

std::expected<void, SqlError> Statement::bind(int index, std::string_view text) {
    const int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

std::expected<void, SqlError> Statement::bind(int index, std::span<const std::uint8_t> blob) {
    // An empty blob is still a blob, never NULL.
    static constexpr std::uint8_t empty = 0;
    const void* data = blob.empty() ? &empty : blob.data();
    const int rc = sqlite3_bind_blob64(stmt_.get(), index, data, blob.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

std::expected<void, SqlError> Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

std::expected<bool, SqlError> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(last_error(rc));
}

std::expected<void, SqlError> Statement::run() {
    for (;;) {
        auto more = step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::string_view Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_.get(), column);
    return name ? std::string_view(name) : std::string_view();
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string_view Statement::text(int column) const {
    const auto* data = sqlite3_column_text(stmt_.get(), column);
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    if (data == nullptr) return {};
    return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), column));
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    if (data == nullptr) return {};
    return {data, static_cast<std::size_t>(size)};
}

std::expected<std::int64_t, SqlError> Statement::read_int64(int column) const {
    switch (sqlite3_column_type(stmt_.get(), column)) {
        case SQLITE_NULL: return std::unexpected(SqlError::read(std::string(null_read)));
        case SQLITE_INTEGER: return int64(column);
        default:
            return std::unexpected(SqlError::read("Invalid column type: expected an integer"));
    }
}

std::expected<std::int32_t, SqlError> Statement::read_int32(int column) const {
    auto value = read_int64(column);
    if (!value) return std::unexpected(value.error());
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(SqlError::read("Integer out of range for a 32-bit column"));
    return static_cast<std::int32_t>(*value);
}

std::expected<bool, SqlError> Statement::read_bool(int column) const {
    auto value = read_int64(column);
    if (!value) return std::unexpected(value.error());
    return *value != 0;
}

std::expected<std::string, SqlError> Statement::read_text(int column) const {
    switch (sqlite3_column_type(stmt_.get(), column)) {
        case SQLITE_NULL: return std::unexpected(SqlError::read(std::string(null_read)));
        case SQLITE_TEXT: return std::string(text(column));
        default: return std::unexpected(SqlError::read("Invalid column type: expected text"));
    }
}

std::expected<std::vector<std::uint8_t>, SqlError> Statement::read_blob(int column) const {
    switch (sqlite3_column_type(stmt_.get(), column)) {
        case SQLITE_NULL: return std::unexpected(SqlError::read(std::string(null_read)));
        case SQLITE_BLOB: {
            auto bytes = blob(column);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        default: return std::unexpected(SqlError::read("Invalid column type: expected a blob"));
    }
}

StatementScope::~StatementScope() {
    if (statement_ != nullptr) statement_->reset();
}

}  // namespace corvana_sqlite
