#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_sqlite {

// How a failed statement is classified; busy and locked conditions fall under `Other` and are
// told apart by their result codes.
enum class SqlErrorKind : std::uint8_t {
    UniqueViolation,      // also a primary key
    ForeignKeyViolation,
    NotNullViolation,
    CheckViolation,
    Other,
    NotFound,             // a row that had to be there was not
    Read,                 // a column could not be read as asked
    TransactionState,     // already in a transaction, or its state is broken
};

// A failure of the database engine or of reading its answer: the engine's result codes and its
// message text.
struct SqlError {
    SqlErrorKind kind = SqlErrorKind::Other;
    int code = 0;           // the primary result code
    int extended_code = 0;  // the extended result code
    std::string message;

    // From the connection's last failure with result `rc`.
    static SqlError from_code(int rc, std::string message);
    static SqlError not_found() { return {SqlErrorKind::NotFound, 0, 0, "Record not found"}; }
    static SqlError read(std::string message) { return {SqlErrorKind::Read, 0, 0, std::move(message)}; }
    static SqlError transaction_state(std::string message) {
        return {SqlErrorKind::TransactionState, 0, 0, std::move(message)};
    }

    // The database is busy (another connection holds a lock) or a table is locked: SQLITE_BUSY or
    // SQLITE_LOCKED and their extended codes, of no classified kind.
    bool is_busy_or_locked() const;

    std::string to_string() const { return message; }
    // SqlError { kind: Other, code: 5, extended_code: 5, message: "database is locked" }
    std::string debug_string() const;
    friend bool operator==(const SqlError&, const SqlError&) = default;
};

std::string_view to_string(SqlErrorKind kind);

}  // namespace corvana_sqlite

template <>
struct fmt::formatter<corvana_sqlite::SqlError>
    : corvana_runtime::ErrorFormatter<corvana_sqlite::SqlError> {};
