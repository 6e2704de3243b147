#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_sqlite/connection.hpp"
#include "corvana_sqlite/error.hpp"

namespace corvana_sqlite_storage {

struct Migration {
    std::string_view name;
    // The up script; migrations that depend on the service's server names build it at run time.
    std::string (*up)();
};

// The 32 migrations of "session.db", in the order they apply.
std::span<const Migration> migrations();

// The name of the bookkeeping table and the version a migration is recorded under.
inline constexpr std::string_view migrations_table = "__schema_migrations";
std::string migration_version(std::string_view name);

// A migration that failed: its name and the engine's failure.
struct MigrationError {
    std::string name;
    corvana_sqlite::SqlError error;
    std::string to_string() const { return "migration " + name + " failed: " + error.message; }
    friend bool operator==(const MigrationError&, const MigrationError&) = default;
};

// Creates the bookkeeping table when missing, then applies the first `limit` migrations that are
// not recorded, each in its own transaction with its bookkeeping row. Gives the names applied.
std::expected<std::vector<std::string>, MigrationError> run_pending_migrations(
    corvana_sqlite::Connection& connection, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace corvana_sqlite_storage
