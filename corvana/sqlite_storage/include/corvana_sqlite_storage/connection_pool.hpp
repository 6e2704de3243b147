#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvana_sqlite/connection.hpp"

namespace corvana_sqlite_storage {

// No connection came within the pool's wait: "timed out waiting for connection", with ": " and
// the last error met while opening one when there was such an error.
struct PoolError {
    std::optional<std::string> last_error;
    std::string to_string() const;
    friend bool operator==(const PoolError&, const PoolError&) = default;
};

class ConnectionPool;

// A connection taken from a pool; given back when it goes. One given back inside a transaction,
// with a broken transaction state, while an exception unwinds, or after `discard` is closed.
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    corvana_sqlite::Connection& operator*() { return *connection_; }
    corvana_sqlite::Connection* operator->() { return connection_.get(); }
    void discard() { discard_ = true; }

private:
    friend class ConnectionPool;
    PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<corvana_sqlite::Connection> connection)
        : pool_(std::move(pool)), connection_(std::move(connection)), exceptions_(std::uncaught_exceptions()) {}

    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<corvana_sqlite::Connection> connection_;
    int exceptions_;
    bool discard_ = false;
};

// A bounded pool of prepared connections to one database. Connections open when needed; a
// checkout waits at most the pool's wait for one. Safe from any thread; blocks, so it belongs on
// the blocking pool.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    using Factory = std::function<std::expected<corvana_sqlite::Connection, corvana_sqlite::SqlError>()>;

    static std::shared_ptr<ConnectionPool> create(Factory factory, std::size_t max_size,
                                                  std::chrono::milliseconds wait);

    std::expected<PooledConnection, PoolError> get();
    // Opens the first connection now, so the pool's opening fails with the connection's own error.
    std::expected<void, corvana_sqlite::SqlError> establish();

    std::size_t max_size() const { return max_size_; }
    std::chrono::milliseconds wait() const { return wait_; }
    // Connections held at this moment, idle and handed out.
    std::size_t size() const;
    // Connections opened over the pool's life.
    std::size_t opened() const;

    ConnectionPool(Factory factory, std::size_t max_size, std::chrono::milliseconds wait)
        : factory_(std::move(factory)), max_size_(max_size < 1 ? 1 : max_size), wait_(wait) {}

private:
    friend class PooledConnection;
    void give_back(std::unique_ptr<corvana_sqlite::Connection> connection, bool keep);

    Factory factory_;
    std::size_t max_size_;
    std::chrono::milliseconds wait_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<corvana_sqlite::Connection>> idle_;
    std::size_t total_ = 0;
    std::size_t opened_ = 0;
    std::optional<std::string> last_error_;
};

}  // namespace corvana_sqlite_storage
