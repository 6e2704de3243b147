#include "corvana_sqlite/error.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_sqlite {

SqlError SqlError::from_code(int rc, std::string message) {
    SqlErrorKind kind = SqlErrorKind::Other;
    switch (rc) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_ROWID:
            kind = SqlErrorKind::UniqueViolation;
            break;
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            kind = SqlErrorKind::ForeignKeyViolation;
            break;
        case SQLITE_CONSTRAINT_NOTNULL:
            kind = SqlErrorKind::NotNullViolation;
            break;
        case SQLITE_CONSTRAINT_CHECK:
            kind = SqlErrorKind::CheckViolation;
            break;
        default:
            break;
    }
    return {kind, rc & 0xff, rc, std::move(message)};
}

bool SqlError::is_busy_or_locked() const {
    return kind == SqlErrorKind::Other && (code == SQLITE_BUSY || code == SQLITE_LOCKED);
}

std::string SqlError::debug_string() const {
    return fmt::format("SqlError {{ kind: {}, code: {}, extended_code: {}, message: {} }}",
                       corvana_sqlite::to_string(kind), code, extended_code,
                       corvana_runtime::debug_quoted(message));
}

std::string_view to_string(SqlErrorKind kind) {
    switch (kind) {
        case SqlErrorKind::UniqueViolation: return "UniqueViolation";
        case SqlErrorKind::ForeignKeyViolation: return "ForeignKeyViolation";
        case SqlErrorKind::NotNullViolation: return "NotNullViolation";
        case SqlErrorKind::CheckViolation: return "CheckViolation";
        case SqlErrorKind::Other: return "Other";
        case SqlErrorKind::NotFound: return "NotFound";
        case SqlErrorKind::Read: return "Read";
        case SqlErrorKind::TransactionState: return "TransactionState";
    }
    return "Other";
}

}  // namespace corvana_sqlite
