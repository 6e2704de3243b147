#include "corvana/client/offline_resume.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::Task;

namespace {

constexpr std::string_view target = "Client/OfflineResume";
constexpr std::int32_t batch_size = 200;
constexpr std::chrono::seconds stall_interval{60};
// Lets the stanzas of the current batch be processed before the next one is asked for.
constexpr std::chrono::milliseconds continuation_pause{100};

Task<void> until_fired(std::shared_ptr<ShutdownSignal> signal) {
    for (;;) {
        corvana_runtime::Notify::Waiter waiter(signal->event);
        if (signal->has_fired()) co_return;
        co_await waiter.wait();
    }
}

}  // namespace

corvana_binary::Node offline_batch_node(std::int32_t count) {
    using corvana_binary::NodeBuilder;
    return NodeBuilder("ib").child(NodeBuilder("offline_batch").attr_i32("count", count).build()).build();
}

Task<void> Client::offline_resume_start(std::uint64_t generation, std::uint64_t total) {
    OfflineResumeState& resume = *offline_resume_;
    resume.generation.store(generation, std::memory_order_release);
    resume.progress.store(0, std::memory_order_release);
    resume.active.store(true, std::memory_order_release);
    resume.armed.store(true, std::memory_order_release);
    log::info(target, "Resume armed: total={}, requesting first batch of {}", total, batch_size);
    spawn_offline_stall_watchdog(generation, stall_interval);
    co_await send_offline_batch_request(batch_size);
}

Task<bool> Client::send_offline_batch_request(std::int32_t count) {
    auto sent = co_await send_node(offline_batch_node(count));
    if (!sent) {
        log::warn(target, "Failed to send <ib><offline_batch count={}>: {}", count,
                  sent.error().to_string());
        co_return false;
    }
    co_return true;
}

void Client::note_offline_progress(std::uint64_t remaining) {
    OfflineResumeState& resume = *offline_resume_;
    const std::uint64_t generation = resume.generation.load(std::memory_order_acquire);
    if (!resume.active.load(std::memory_order_acquire) || generation != connection_generation())
        return;
    // Ended by the watchdog: what still comes is handled live, and asks for no more batches.
    std::uint64_t progress = resume.progress.load(std::memory_order_acquire);
    do {
        if (progress == OfflineResumeState::ended_by_watchdog) return;
    } while (!resume.progress.compare_exchange_weak(progress, progress + 1, std::memory_order_acq_rel));
    if (remaining == 0) return;
    bool armed = true;
    // Only the dispatch that wins the flag starts the next continuation.
    if (!resume.armed.compare_exchange_strong(armed, false, std::memory_order_acq_rel)) return;
    runtime_.spawn_detached(offline_continuation_task(shared_from_this(), generation));
}

Task<void> Client::offline_continuation_task(std::shared_ptr<Client> self, std::uint64_t generation) {
    co_await self->runtime_.sleep(continuation_pause);
    OfflineResumeState& resume = *self->offline_resume_;
    if (!resume.active_for(generation) || self->connection_generation() != generation ||
        self->offline_sync_done())
        co_return;
    log::debug(target, "Continuation batch (count={})", batch_size);
    co_await self->send_offline_batch_request(batch_size);
    // Re-armed whatever the outcome: the next offline stanza tries again.
    if (resume.active_for(generation)) resume.armed.store(true, std::memory_order_release);
}

void Client::spawn_offline_stall_watchdog(std::uint64_t generation, std::chrono::nanoseconds interval) {
    runtime_.spawn_detached(offline_stall_watchdog(weak_from_this(), runtime_,
                                                   connection_shutdown_signal(), generation, interval));
}

Task<void> Client::offline_stall_watchdog(std::weak_ptr<Client> weak, corvana_runtime::Runtime& runtime,
                                          std::shared_ptr<ShutdownSignal> shutdown,
                                          std::uint64_t generation, std::chrono::nanoseconds interval) {
    std::shared_ptr<OfflineResumeState> resume;
    {
        auto self = weak.lock();
        if (!self) co_return;
        resume = self->offline_resume_;
    }
    std::uint64_t seen = resume->progress.load(std::memory_order_acquire);
    for (;;) {
        auto timer = runtime.sleep(interval);
        auto ended = until_fired(shutdown);
        auto first = co_await (std::move(timer) || std::move(ended));
        if (first.index() == 1) co_return;

        auto self = weak.lock();
        if (!self) co_return;
        if (!resume->active_for(generation) || self->connection_generation() != generation ||
            self->offline_sync_done())
            co_return;
        const std::uint64_t now = resume->progress.load(std::memory_order_acquire);
        if (now != seen) {
            seen = now;
            continue;
        }
        // Claimed once: a stanza that counts in the meantime makes the claim fail.
        if (!resume->progress.compare_exchange_strong(seen, OfflineResumeState::ended_by_watchdog,
                                                      std::memory_order_acq_rel))
            continue;
        const std::uint64_t processed = self->offline_sync_->processed();
        log::warn(target, "No offline stanza for {}; completing the resume by timeout at {} item(s)",
                  corvana_runtime::debug_duration(interval), processed);
        const auto count = static_cast<std::int32_t>(
            std::min<std::uint64_t>(processed, std::numeric_limits<std::int32_t>::max()));
        co_await self->complete_offline_sync(generation, count);
        co_return;
    }
}

}  // namespace corvana
