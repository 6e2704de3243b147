#pragma once

// The call frame of the SQLite store: permits, the pools, read transactions, retried writes and
// the post-commit barrier. Every step runs on the runtime's blocking pool.

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvana_runtime/log.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"

namespace corvana_sqlite_storage {

namespace detail {

using Permit = corvana_runtime::Semaphore::Permit;

template <class R>
struct JobOutcome {
    std::expected<R, JobFailure> result;
    std::optional<Permit> permit;  // what the job handed back unreleased
};

// Tasks are made first and awaited by name throughout: g++ 12 mishandles temporaries that need
// destruction inside a co_await expression.
//
// Runs `body(permit)` as one job on the blocking pool. The body releases the permit where its
// path says so; an exception releases it and closes the body's connection (the pooled connection
// sees the unwinding).
template <class R, class Body>
corvana_runtime::Task<JobOutcome<R>> run_job(corvana_runtime::Runtime& runtime, std::optional<Permit> permit,
                                             Body body) {
    struct Slot {
        std::optional<R> result;
        std::optional<JobFailure> failure;
        std::optional<Permit> permit;
        std::optional<Body> body;
    };
    auto slot = std::make_shared<Slot>();
    slot->permit = std::move(permit);
    slot->body.emplace(std::move(body));
    std::function<void()> job = [slot] {
        try {
            slot->result.emplace((*slot->body)(slot->permit));
        } catch (const std::exception& e) {
            slot->failure = JobFailure{e.what()};
            slot->permit.reset();
        } catch (...) {
            slot->failure = JobFailure{"unknown exception"};
            slot->permit.reset();
        }
        slot->body.reset();
    };
    auto running = runtime.spawn_blocking(std::move(job));
    co_await std::move(running);
    JobOutcome<R> outcome{std::unexpected(slot->failure.value_or(JobFailure{"the job did not run"})),
                          std::move(slot->permit)};
    if (slot->result) outcome.result = std::move(*slot->result);
    co_return outcome;
}

inline StoreError database_error(corvana_runtime::AnyError source) {
    return StoreError{StoreError::Database{std::move(source)}};
}
inline StoreError connection_error(corvana_runtime::AnyError source) {
    return StoreError{StoreError::Connection{std::move(source)}};
}

// Keeps what a write returned beside the barrier's failure.
template <class T>
void attach_value(CommitBarrierError& error, const T& value) {
    if constexpr (std::is_integral_v<T>) {
        error.value = static_cast<std::int64_t>(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        error.bytes = value;
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::uint8_t>>>) {
        error.bytes = value;
    }
}

template <class T>
StoreError with_value(StoreError barrier_failure, const T& value) {
    if (auto* database = std::get_if<StoreError::Database>(&barrier_failure.kind)) {
        if (const auto* wrapped = database->error.get<CommitBarrierError>()) {
            CommitBarrierError copy = *wrapped;
            attach_value(copy, value);
            return database_error(corvana_runtime::AnyError(std::move(copy)));
        }
    }
    return barrier_failure;
}

}  // namespace detail

template <class T>
corvana_runtime::Task<StoreResult<T>> SqliteStore::with_transaction(Step<T> step) {
    std::shared_ptr<ConnectionPool> pool = read_pool_ ? read_pool_ : pool_;
    std::shared_ptr<corvana_runtime::Semaphore> permits;
    bool transaction = false;
    if (read_pool_) {
        permits = read_pool_permits_;
        transaction = true;
    } else if (pool_->max_size() > 1) {
        permits = pool_permits_;
        transaction = read_in_transaction_;
    }
    std::optional<detail::Permit> permit;
    if (permits) {
        auto taken = co_await permits->acquire();
        if (!taken) co_return std::unexpected(detail::database_error(PermitError{}));
        permit.emplace(std::move(*taken));
    }
    auto body = [pool, step = std::move(step), transaction](std::optional<detail::Permit>& held) -> StoreResult<T> {
        StoreResult<T> result = [&]() -> StoreResult<T> {
            auto connection = pool->get();
            if (!connection) return std::unexpected(detail::connection_error(connection.error()));
            corvana_sqlite::Connection& db = **connection;
            if (!transaction) return step(db);
            if (auto begun = db.begin(); !begun) return std::unexpected(detail::database_error(begun.error()));
            auto value = step(db);
            if (value) {
                if (auto committed = db.commit(); !committed) {
                    (void)db.rollback();
                    return std::unexpected(detail::database_error(committed.error()));
                }
                return value;
            }
            auto undone = db.rollback();
            if (!undone && undone.error().kind != corvana_sqlite::SqlErrorKind::TransactionState)
                return std::unexpected(detail::database_error(undone.error()));
            return value;
        }();
        held.reset();
        return result;
    };
    auto job = detail::run_job<StoreResult<T>>(*runtime_, std::move(permit), std::move(body));
    auto outcome = co_await std::move(job);
    if (!outcome.result) co_return std::unexpected(detail::database_error(outcome.result.error()));
    co_return std::move(*outcome.result);
}

template <class T>
corvana_runtime::Task<StoreResult<T>> SqliteStore::with_read(ReadStep<T> step) {
    auto taken = co_await pool_permits_->acquire();
    if (!taken) co_return std::unexpected(detail::database_error(PermitError{}));
    std::optional<detail::Permit> permit(std::move(*taken));
    auto body = [step = std::move(step)](std::optional<detail::Permit>& held) -> StoreResult<T> {
        StoreResult<T> result = step();
        held.reset();
        return result;
    };
    auto job = detail::run_job<StoreResult<T>>(*runtime_, std::move(permit), std::move(body));
    auto outcome = co_await std::move(job);
    if (!outcome.result) co_return std::unexpected(detail::database_error(outcome.result.error()));
    co_return std::move(*outcome.result);
}

template <class T>
corvana_runtime::Task<StoreResult<T>> SqliteStore::with_write_retry(std::string_view label, AttemptStep<T> step,
                                                                    bool barrier) {
    struct Attempt {
        std::optional<std::expected<T, corvana_sqlite::SqlError>> ran;
        std::optional<PoolError> checkout;
    };
    auto shared_step = std::make_shared<const AttemptStep<T>>(std::move(step));
    for (std::uint32_t attempt = 0; attempt <= 5; ++attempt) {
        auto taken = co_await pool_permits_->acquire();
        if (!taken) co_return std::unexpected(detail::database_error(PermitError{}));
        std::optional<detail::Permit> permit(std::move(*taken));
        auto body = [pool = pool_, shared_step](std::optional<detail::Permit>&) -> Attempt {
            auto connection = pool->get();
            if (!connection) return Attempt{std::nullopt, connection.error()};
            return Attempt{(*shared_step)(**connection), std::nullopt};
        };
        auto job = detail::run_job<Attempt>(*runtime_, std::move(permit), std::move(body));
        auto outcome = co_await std::move(job);
        if (!outcome.result) co_return std::unexpected(detail::database_error(outcome.result.error()));
        Attempt& result = *outcome.result;
        if (result.checkout) {
            outcome.permit.reset();
            co_return std::unexpected(detail::connection_error(*result.checkout));
        }
        if (*result.ran) {
            if (barrier) {
                auto durable = co_await await_commit_barrier();
                outcome.permit.reset();
                if (!durable) {
                    if constexpr (std::is_void_v<T>) {
                        co_return std::unexpected(durable.error());
                    } else {
                        co_return std::unexpected(detail::with_value(durable.error(), **result.ran));
                    }
                }
            }
            outcome.permit.reset();
            if constexpr (std::is_void_v<T>) {
                co_return StoreResult<T>{};
            } else {
                co_return std::move(**result.ran);
            }
        }
        corvana_sqlite::SqlError failure = result.ran->error();
        outcome.permit.reset();
        if (!failure.is_busy_or_locked() || attempt == 5)
            co_return std::unexpected(detail::database_error(std::move(failure)));
        const std::uint64_t delay = std::uint64_t{10} << std::min<std::uint32_t>(attempt, 4);
        if (attempt != 0) {
            corvana_runtime::log::warn(log_target, "{} busy/locked, retry {}/{} in {}ms: {}", label, attempt + 1, 6,
                                       delay, failure.to_string());
        }
        co_await retry_delay(delay);
    }
    co_return std::unexpected(detail::database_error(JobFailure{"retries ended"}));
}

}  // namespace corvana_sqlite_storage
