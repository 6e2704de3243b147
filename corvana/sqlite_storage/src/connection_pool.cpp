#include "corvana_sqlite_storage/connection_pool.hpp"

#include <exception>
#include <thread>

namespace corvana_sqlite_storage {

std::string PoolError::to_string() const {
    std::string text = "timed out waiting for connection";
    if (last_error) text += ": " + *last_error;
    return text;
}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)),
      connection_(std::move(other.connection_)),
      exceptions_(other.exceptions_),
      discard_(other.discard_) {}

PooledConnection::~PooledConnection() {
    if (!pool_ || !connection_) return;
    const bool unwinding = std::uncaught_exceptions() > exceptions_;
    const bool keep = !discard_ && !unwinding && !connection_->in_transaction() && !connection_->transaction_broken();
    pool_->give_back(std::move(connection_), keep);
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(Factory factory, std::size_t max_size,
                                                       std::chrono::milliseconds wait) {
    return std::make_shared<ConnectionPool>(std::move(factory), max_size, wait);
}

std::expected<void, corvana_sqlite::SqlError> ConnectionPool::establish() {
    {
        std::lock_guard lock(mutex_);
        if (total_ > 0) return {};
        ++total_;
    }
    auto made = factory_();
    std::lock_guard lock(mutex_);
    if (!made) {
        --total_;
        last_error_ = made.error().to_string();
        return std::unexpected(made.error());
    }
    ++opened_;
    idle_.push_back(std::make_unique<corvana_sqlite::Connection>(std::move(*made)));
    available_.notify_one();
    return {};
}

std::expected<PooledConnection, PoolError> ConnectionPool::get() {
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return PooledConnection(shared_from_this(), std::move(connection));
        }
        if (total_ < max_size_) {
            ++total_;
            lock.unlock();
            auto made = factory_();
            lock.lock();
            if (made) {
                ++opened_;
                return PooledConnection(shared_from_this(),
                                        std::make_unique<corvana_sqlite::Connection>(std::move(*made)));
            }
            --total_;
            last_error_ = made.error().to_string();
            available_.notify_one();
            // A connection that failed to open is tried again after a pause, within the wait.
            const auto pause = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
            available_.wait_until(lock, pause);
        } else if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
                   total_ >= max_size_) {
            return std::unexpected(PoolError{last_error_});
        }
        if (std::chrono::steady_clock::now() >= deadline && idle_.empty())
            return std::unexpected(PoolError{last_error_});
    }
}

void ConnectionPool::give_back(std::unique_ptr<corvana_sqlite::Connection> connection, bool keep) {
    std::unique_ptr<corvana_sqlite::Connection> closing;
    {
        std::lock_guard lock(mutex_);
        if (keep) {
            idle_.push_back(std::move(connection));
        } else {
            closing = std::move(connection);
            --total_;
        }
        available_.notify_one();
    }
}

std::size_t ConnectionPool::size() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t ConnectionPool::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace corvana_sqlite_storage
