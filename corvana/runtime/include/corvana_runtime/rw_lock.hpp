#pragma once

#include <cstddef>
#include <optional>

#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/semaphore.hpp"

namespace corvana_runtime {

// A read-write lock for tasks: many readers or one writer. Requests are served in arrival
// order across readers and writers, so a waiting writer holds back readers that come after it
// and is never starved. Safe from any thread.
class RwLock {
public:
    class ReadGuard {
    public:
        // Owns nothing; what Asio fills results with.
        ReadGuard() = default;
        ReadGuard(ReadGuard&&) noexcept = default;
        ReadGuard& operator=(ReadGuard&&) noexcept = default;

    private:
        friend class RwLock;
        explicit ReadGuard(Semaphore::Permit permit) : permit_(std::move(permit)) {}
        Semaphore::Permit permit_;
    };

    class WriteGuard {
    public:
        // Owns nothing; what Asio fills results with.
        WriteGuard() = default;
        WriteGuard(WriteGuard&&) noexcept = default;
        WriteGuard& operator=(WriteGuard&&) noexcept = default;

    private:
        friend class RwLock;
        explicit WriteGuard(Semaphore::Permit permit) : permit_(std::move(permit)) {}
        Semaphore::Permit permit_;
    };

    // How many readers may hold the lock at once.
    static constexpr std::size_t max_readers = std::size_t{1} << 29;

    RwLock() = default;

    Task<ReadGuard> read();
    Task<WriteGuard> write();
    std::optional<ReadGuard> try_read();
    std::optional<WriteGuard> try_write();

private:
    Semaphore semaphore_{max_readers};
};

}  // namespace corvana_runtime
