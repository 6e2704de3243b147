#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "../saturating.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana/sessions/offline_sync.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/signal.hpp"
#include "corvana_runtime/timeout.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;

namespace {

constexpr std::string_view offline_target = "Client/OfflineSync";
constexpr std::string_view drain_target = "corvana::message::commit_batch";
constexpr std::chrono::seconds offline_wait_limit{60};
constexpr std::chrono::seconds drain_finisher_poll{1};
// Live mode processes this many messages at once; the drain one at a time.
constexpr std::size_t live_permits = 64;

std::int32_t capped_count(std::uint64_t processed) {
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(processed, std::numeric_limits<std::int32_t>::max()));
}

// Counts a running finishing of offline sync for `finish_checkout`'s pending marker.
struct FinishingMark {
    // Takes over a count the starter already added.
    explicit FinishingMark(std::atomic<std::uint32_t>& count) : count_(&count) {}
    FinishingMark(FinishingMark&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    FinishingMark(const FinishingMark&) = delete;
    FinishingMark& operator=(const FinishingMark&) = delete;
    FinishingMark& operator=(FinishingMark&&) = delete;
    ~FinishingMark() {
        if (count_) count_->fetch_sub(1, std::memory_order_acq_rel);
    }

  private:
    std::atomic<std::uint32_t>* count_;
};

}  // namespace

void schedule_offline_sync_completion(Client& client, std::uint64_t generation) {
    // The coalesced flush is the completion step: one task per generation, flags word
    // generation * 4 plus its bits.
    client.request_signal_flush(generation);
}

Task<void> Client::wait_for_offline_sync() {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::uint64_t generation = connection_generation();
    std::shared_ptr<ShutdownSignal> shutdown = connection_shutdown_signal();
    {
        corvana_runtime::Notify::Waiter listener(offline_sync_notice_);
        if (offline_sync_done()) co_return;
        corvana_runtime::Notify::Waiter ended_listener(shutdown->event);
        auto finished = listener.wait();
        auto ended = corvana_runtime::runtime::wait_for_signal(&ended_listener, shutdown->fired);
        auto timer = runtime_.sleep(offline_wait_limit);
        auto first = co_await (std::move(finished) || std::move(ended) || std::move(timer));
        // The end of the phase and the end of the connection both win over a timer that came
        // due in the same turn.
        if (first.index() == 0 || listener.is_notified()) co_return;
        if (first.index() == 1 || shutdown->has_fired()) {
            log::debug(offline_target,
                       "Offline sync wait ended with its connection (generation {} -> {}); leaving "
                       "the sync uncompleted",
                       generation, connection_generation());
            co_return;
        }
    }
    if (connection_generation() != generation || expects_disconnect()) {
        log::debug(offline_target,
                   "Offline sync timeout ignored: connection generation changed or disconnected");
        co_return;
    }
    const std::uint64_t processed = offline_sync_->processed();
    log::warn(offline_target,
              "Offline sync timed out after {} (processed {} of {} items); marking sync complete",
              corvana_runtime::debug_duration(offline_wait_limit), processed,
              offline_sync_->expected());
    co_await complete_offline_sync(generation, capped_count(processed));

    // The tail commit finishes the sync on its own; wait for it, within bounds.
    const std::uint64_t deadline = saturating_add(
        lifecycle::monotonic_nanos(),
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(offline_wait_limit).count()));
    for (;;) {
        corvana_runtime::Notify::Waiter listener(offline_sync_notice_);
        if (offline_sync_done() || connection_generation() != generation || expects_disconnect())
            co_return;
        if (lifecycle::monotonic_nanos() >= deadline) {
            log::warn(offline_target,
                      "Drain finisher still running {} after the offline sync timeout; proceeding "
                      "without it",
                      corvana_runtime::debug_duration(offline_wait_limit));
            co_return;
        }
        auto woken = listener.wait();
        co_await corvana_runtime::runtime::timeout(runtime_, drain_finisher_poll, std::move(woken));
    }
}

Task<void> Client::complete_offline_sync(std::uint64_t generation, std::int32_t count) {
    if (connection_generation() != generation) {
        log::debug(offline_target, "Ignoring a completion for generation {} on a newer connection",
                   generation);
        co_return;
    }
    offline_sync_->mark_idle();

    const std::uint64_t marker =
        generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
    std::uint64_t seen = offline_sync_completed_.load(std::memory_order_acquire);
    do {
        // Completed before, by the "ib" handler, the stall watchdog or a timed-out wait.
        if (seen >= marker) co_return;
    } while (
        !offline_sync_completed_.compare_exchange_weak(seen, marker, std::memory_order_acq_rel));

    auto self = weak_from_this().lock();
    if (!self) {
        log::error(sessions::log_target,
                   "complete_offline_sync: self_weak upgrade failed; dropping the drain tail and "
                   "switching to live mode");
        drop_drain_tail();
        auto guard = co_await offline_sync_lock_.lock();
        finish_offline_sync(count, 2, generation);
        co_return;
    }
    offline_sync_finishing_.fetch_add(1, std::memory_order_acq_rel);
    // The task takes the mark over; it is released when the task ends, however it ends.
    auto handle = runtime_.spawn(offline_sync_tail_commit(std::move(self), generation, count));
    (void)handle;
}

Task<void> Client::offline_sync_tail_commit(std::shared_ptr<Client> self, std::uint64_t generation,
                                            std::int32_t count) {
    FinishingMark mark(self->offline_sync_finishing_);
    const bool durable = co_await self->commit_end_of_drain();
    {
        auto guard = co_await self->offline_sync_lock_.lock();
        if (self->connection_generation() == generation) {
            self->finish_offline_sync(count, durable ? 1 : 0, generation);
        } else {
            log::debug(sessions::log_target,
                       "finish_offline_sync: connection generation changed during the tail commit; "
                       "leaving the new connection's state alone");
        }
    }
    self.reset();
}

void Client::finish_offline_sync(std::int32_t count, std::uint8_t durability,
                                 std::uint64_t generation) {
    if (connection_generation() != generation) {
        log::debug(offline_target,
                   "finish_offline_sync: generation {} is no longer current; nothing to finish",
                   generation);
        return;
    }
    if (offline_sync_done_->exchange(true, std::memory_order_acq_rel)) {
        log::debug(offline_target,
                   "finish_offline_sync: offline sync of generation {} already finished",
                   generation);
        return;
    }
    if (durability == 0) {
        log::warn(offline_target,
                  "finish_offline_sync: tail commit not durable; dropping buffered offline "
                  "receipts so the server redelivers");
        hooks_.signal->drop_buffered_offline_receipts(*this);
    }
    set_message_permits(live_permits);
    event_bus_->dispatch(
        corvana_core::ClientEvent{corvana_core::event::OfflineSyncCompleted{count}});
    offline_sync_notice_.notify_waiters();
}

Task<bool> Client::commit_end_of_drain() {
    auto committed = co_await hooks_.inbound->commit_drain(*this);
    if (committed) co_return true;
    log::warn(drain_target,
              "End-of-drain commit failed; staying in drain mode (single permit) until a durable "
              "flush completes the live transition");
    co_return false;
}

void Client::drop_drain_tail() {
    const std::size_t dropped = hooks_.inbound->drop_drain_rest(*this);
    if (dropped == 0) return;
    log::warn(drain_target,
              "Dropping {} uncommitted inbound messages on forced drain exit; the server will "
              "redeliver them",
              dropped);
}

Task<std::expected<void, sessions::SessionError>> Client::ensure_sessions_after_offline_sync(
    std::vector<Jid> devices) {
    if (devices.empty()) co_return std::expected<void, sessions::SessionError>{};
    co_await wait_for_offline_sync();
    std::vector<Jid> resolved;
    resolved.reserve(devices.size());
    for (Jid& device : devices) {
        if (device.server == JidServer::Pn) {
            auto finding = lid_pn_cache_->get_lid_for_phone(std::string(device.user.view()));
            auto lid = co_await std::move(finding);
            if (lid) {
                resolved.emplace_back(*lid, JidServer::Lid, 0, device.device, 0);
                continue;
            }
        }
        resolved.push_back(std::move(device));
    }
    auto established = co_await establish_sessions(std::move(resolved));
    co_return established;
}

}  // namespace corvana
