#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_sqlite/connection.hpp"

namespace corvana_sqlite_storage {

enum class Synchronous : std::uint8_t { Off, Normal, Full };

// Runs first on every new connection; its failure fails the connection.
using ConnectionInit = std::function<std::expected<void, corvana_sqlite::SqlError>(corvana_sqlite::Connection&)>;

// What every new connection of the store's pools is prepared with.
struct ConnectionOptions {
    std::uint32_t cache_size_kib = 512;
    std::optional<std::uint64_t> mmap_size;
    std::uint64_t busy_timeout_ms = 30000;
    Synchronous synchronous = Synchronous::Normal;
    std::shared_ptr<const ConnectionInit> connection_init;

    // ConnectionOptions { cache_size_kib: 512, mmap_size: None, busy_timeout_ms: 30000,
    // synchronous: Normal, connection_init: false }
    std::string debug_string() const;
};

// A busy time-out in whole milliseconds: rounded down, at most 2147483647, and a non-zero
// duration below one millisecond becomes 1.
std::uint64_t busy_timeout_ms(std::chrono::nanoseconds duration);

// The PRAGMA statements of a new connection, in the order they run.
std::vector<std::string> preparation_statements(const ConnectionOptions& options, bool read_only);

// Runs the init hook, then the PRAGMAs; the first failure ends it.
std::expected<void, corvana_sqlite::SqlError> prepare_connection(corvana_sqlite::Connection& connection,
                                                                  const ConnectionOptions& options,
                                                                  bool read_only);

}  // namespace corvana_sqlite_storage
