#include "corvana_sqlite_storage/connection_options.hpp"

#include <fmt/format.h>

namespace corvana_sqlite_storage {

namespace {
std::string_view name_of(Synchronous value) {
    switch (value) {
        case Synchronous::Off: return "OFF";
        case Synchronous::Normal: return "NORMAL";
        case Synchronous::Full: return "FULL";
    }
    return "NORMAL";
}
std::string_view debug_name_of(Synchronous value) {
    switch (value) {
        case Synchronous::Off: return "Off";
        case Synchronous::Normal: return "Normal";
        case Synchronous::Full: return "Full";
    }
    return "Normal";
}
}  // namespace

std::string ConnectionOptions::debug_string() const {
    return fmt::format(
        "ConnectionOptions {{ cache_size_kib: {}, mmap_size: {}, busy_timeout_ms: {}, synchronous: {}, "
        "connection_init: {} }}",
        cache_size_kib, mmap_size ? fmt::format("Some({})", *mmap_size) : std::string("None"), busy_timeout_ms,
        debug_name_of(synchronous), connection_init ? "true" : "false");
}

std::uint64_t busy_timeout_ms(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (ms == 0) return 1;
    return static_cast<std::uint64_t>(std::min<std::int64_t>(ms, 2147483647));
}

std::vector<std::string> preparation_statements(const ConnectionOptions& options, bool read_only) {
    std::vector<std::string> statements{
        fmt::format("PRAGMA busy_timeout = {};", options.busy_timeout_ms),
        fmt::format("PRAGMA synchronous = {};", name_of(options.synchronous)),
        fmt::format("PRAGMA cache_size = -{};", options.cache_size_kib),
        "PRAGMA temp_store = memory;",
        "PRAGMA foreign_keys = ON;",
        "PRAGMA journal_size_limit = 33554432;",
    };
    if (options.mmap_size && *options.mmap_size != 0)
        statements.push_back(fmt::format("PRAGMA mmap_size = {};", *options.mmap_size));
    if (read_only) statements.emplace_back("PRAGMA query_only = 1;");
    return statements;
}

std::expected<void, corvana_sqlite::SqlError> prepare_connection(corvana_sqlite::Connection& connection,
                                                                  const ConnectionOptions& options,
                                                                  bool read_only) {
    if (options.connection_init) {
        if (auto ready = (*options.connection_init)(connection); !ready) return ready;
    }
    for (const auto& statement : preparation_statements(options, read_only)) {
        if (auto done = connection.execute(statement); !done) return std::unexpected(done.error());
    }
    return {};
}

}  // namespace corvana_sqlite_storage
