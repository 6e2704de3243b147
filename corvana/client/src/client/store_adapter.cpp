#include "corvana/client/store_adapter.hpp"

#include <memory>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/sessions/offline_sync.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/mutex.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_core::DrainError;
using corvana_runtime::Task;

SharedLock ClientStoreAdapter::create_lock() {
    return std::make_shared<corvana_runtime::Mutex>();
}

Task<SharedLock> ClientStoreAdapter::session_lock(std::string address_text) {
    auto found = client_.store_locks().session_lock(std::move(address_text));
    SharedLock lock = co_await std::move(found);
    co_return lock;
}

Task<GroupLockGuard> ClientStoreAdapter::group_lock(corvana_binary::Jid group) {
    auto held = client_.store_locks().group_lock(std::move(group));
    GroupLockGuard guard = co_await std::move(held);
    co_return guard;
}

Task<std::expected<void, corvana_runtime::Error>> ClientStoreAdapter::flush_signal_cache() {
    // Only the handles are copied; no lock of the manager is held while the store works.
    auto store = client_.persistence()->backend();
    auto cache = client_.signal_cache();
    auto flushed = co_await cache->flush(*store);
    if (!flushed) {
        co_return std::unexpected(
            corvana_runtime::Error::with_source(std::string(flush_failed_text), flushed.error()));
    }
    co_return std::expected<void, corvana_runtime::Error>{};
}

Task<std::expected<void, DrainError>> ClientStoreAdapter::flush_and_commit_drain() {
    if (!client_.drain_active()) {
        auto flushed = co_await flush_signal_cache();
        if (!flushed) {
            co_return std::unexpected(DrainError{
                DrainError::Storage{corvana_runtime::AnyError(std::move(flushed.error()))}});
        }
        co_return std::expected<void, DrainError>{};
    }
    // In a drain the Signal state is written only together with the messages that advanced it.
    auto inbound = client_.hooks().inbound;
    if (client_.client_shutdown_signal()->has_fired() || !inbound) {
        co_return std::unexpected(DrainError{DrainError::DrainShuttingDown{}});
    }
    const bool durable = co_await client_.commit_end_of_drain();
    if (!durable) co_return std::unexpected(DrainError{DrainError::DrainCommitFailed{}});
    co_return std::expected<void, DrainError>{};
}

Task<void> ClientStoreAdapter::flush_then_release(std::string label,
                                                  std::optional<std::string> detail) {
    auto flushed = co_await flush_and_commit_drain();
    if (flushed) co_return;
    if (detail) {
        log::error(log_target, "Failed to flush signal cache ({} {}): {}", label, *detail,
                   flushed.error().to_string());
    } else {
        log::error(log_target, "Failed to flush signal cache ({}): {}", label,
                   flushed.error().to_string());
    }
}

Task<std::expected<void, corvana_runtime::Error>> ClientStoreAdapter::finish_checkout() {
    auto cache = client_.signal_cache();
    // Checkpointed records carry state the store must have before anything else is sent.
    auto checkpointed = [&cache] {
        return cache->sessions_checkpointed() || cache->sender_keys_checkpointed();
    };
    bool flush_now = checkpointed();
    if (!flush_now && client_.offline_sync_finishing()) {
        // --- h29s: an offline-sync tail commit is writing; decide once it is through.
        { auto gate = co_await client_.offline_sync_lock().lock(); }
        flush_now = checkpointed();
    }
    if (flush_now) {
        auto flushed = co_await flush_and_commit_drain();
        if (!flushed)
            co_return std::unexpected(corvana_runtime::Error::from(std::move(flushed.error())));
        co_return std::expected<void, corvana_runtime::Error>{};
    }
    // Returns queued under contention are applied by the next holder of the session table, the
    // completion step included.
    schedule_offline_sync_completion(client_, client_.connection_generation());
    co_return std::expected<void, corvana_runtime::Error>{};
}

}  // namespace corvana
