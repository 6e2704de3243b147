#include "corvana/handlers/message_intake.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/log.hpp"

namespace corvana {

namespace {

namespace log = corvana_runtime::log;
constexpr std::string_view log_target = "MessageQueue";
using corvana_binary::Jid;
using corvana_runtime::ChannelError;

PortableCacheConfig<ChatQueue> queue_table(std::uint64_t capacity) {
    PortableCacheConfig<ChatQueue> config;
    config.max_capacity = std::max<std::uint64_t>(capacity, 1);
    // Queued stanzas and intakes at work each hold the enqueue lock.
    config.evict_guard = [](const ChatQueue& queue) { return queue.enqueue_lock.use_count() < 2; };
    return config;
}

constexpr std::string_view receive_target = "corvana::message::receive";
// Longer than this per stanza is reported.
constexpr std::int64_t max_message_delay_ms = 20'000;

void drop_queued(ChatQueueChannel::Receiver& receiver) {
    for (;;) {
        auto item = receiver.try_receive();
        if (!item) return;
    }
}

// False when the worker is stale and must end.
corvana_runtime::Task<bool> process_one(ChatWorker& worker, QueuedStanza item) {
    if (worker.current_generation() != worker.generation) {
        log::debug(log_target,
                   "Stale worker exiting; remaining messages will be redelivered by server");
        co_return false;
    }
    const auto& clock = worker.clock ? *worker.clock : corvana_runtime::time::provider();
    const auto started = clock.now();
    if (worker.current_generation() != worker.generation) {
        log::debug(receive_target,
                   "Connection torn down before classification; leaving the stanza for redelivery");
    } else {
        auto run = worker.process(std::move(item.stanza));
        co_await std::move(run);
    }
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    if (elapsed_ms > max_message_delay_ms)
        log::warn(log_target, "Message processing took {:.1f}s (MAX_MESSAGE_DELAY is {}s)",
                  static_cast<double>(elapsed_ms) / 1000.0, max_message_delay_ms / 1000);
    // The in-flight mark goes only once the stanza is done.
    item.in_flight.reset();
    co_return true;
}

}  // namespace

std::pair<ChatQueueChannel::Sender, ChatQueueChannel::Receiver> make_chat_queue() {
    return ChatQueueChannel::make(std::numeric_limits<std::size_t>::max() / 2);
}

MessageIntake::MessageIntake(std::uint64_t capacity, SpawnChatQueue spawn)
    : spawn_(std::move(spawn)), queues_(queue_table(capacity)) {}

corvana_runtime::Task<ChatQueue> MessageIntake::find_queue(Jid chat, SharedLock enqueue_lock,
                                                           SharedLock worker_lock) {
    auto make = [this, chat, enqueue_lock, worker_lock]() -> corvana_runtime::Task<ChatQueue> {
        ChatQueue queue;
        queue.enqueue_lock =
            enqueue_lock ? enqueue_lock : std::make_shared<corvana_runtime::Mutex>();
        queue.worker_lock = worker_lock ? worker_lock : std::make_shared<corvana_runtime::Mutex>();
        queue.sender = std::make_shared<ChatQueueChannel::Sender>(
            spawn_(chat, queue.enqueue_lock, queue.worker_lock));
        co_return queue;
    };
    auto found = queues_.get_or_insert_with(std::move(chat), std::move(make));
    ChatQueue queue = co_await std::move(found);
    co_return queue;
}

corvana_runtime::Task<bool> MessageIntake::handle_message_stanza(
    std::shared_ptr<const corvana_binary::Node> stanza, std::shared_ptr<std::atomic<bool>> failed) {
    std::optional<Jid> from;
    {
        corvana_binary::AttrParser attrs(*stanza);
        from = attrs.jid("from", true);
    }
    if (!from) {
        log::warn(log_target, "Message stanza missing required 'from' attribute");
        co_return false;
    }
    // All devices of a contact share one queue.
    Jid chat = (from->device != 0 || from->agent != 0) ? from->to_non_ad() : std::move(*from);

    auto found = find_queue(chat, nullptr, nullptr);
    ChatQueue queue = co_await std::move(found);
    auto held = co_await queue.enqueue_lock->lock();

    auto offered = queue.sender->try_send(QueuedStanza{stanza, queue.enqueue_lock});
    if (!offered && offered.error().error == ChannelError::Closed) {
        // The worker has ended: hand the stanza to a queue that takes it.
        QueuedStanza item = std::move(offered.error().value);
        std::optional<ChatQueue> target = queues_.get(chat);
        if (!target || target->sender == queue.sender) {
            queues_.invalidate(chat);
            // The same two locks: the new worker starts only after the old one has ended.
            auto replaced = find_queue(chat, queue.enqueue_lock, queue.worker_lock);
            ChatQueue fresh = co_await std::move(replaced);
            target.emplace(std::move(fresh));
        }
        offered = target->sender->try_send(std::move(item));
    }
    if (!offered) {
        log::warn(log_target, "Failed to enqueue message for processing: {}",
                  corvana_runtime::to_string(offered.error().error));
        if (failed) failed->store(true, std::memory_order_release);
    }
    co_return true;
}

corvana_runtime::Task<void> run_chat_worker(ChatWorker worker) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto working = co_await worker.worker_lock->lock();
    bool idle = false;
    for (;;) {
        // The queue is polled before any timer.
        auto ready = worker.receiver.try_receive();
        if (!ready && ready.error() == ChannelError::Closed) co_return;
        if (!ready) {
            auto next = worker.receiver.receive();
            auto quiet = worker.runtime.sleep(worker.idle);
            auto first = co_await (std::move(next) || std::move(quiet));
            if (first.index() == 1) {
                idle = true;
                break;
            }
            ready = std::move(std::get<0>(first));
            if (!ready) co_return;  // closed: every sender is gone
        }
        const bool go_on = co_await process_one(worker, std::move(*ready));
        if (!go_on) {
            drop_queued(worker.receiver);
            co_return;
        }
    }
    if (!idle) co_return;
    // Idle hand-over: later stanzas go to a new queue, whose worker waits for this one.
    worker.receiver.close();
    for (;;) {
        auto item = worker.receiver.try_receive();
        if (!item) break;
        const bool go_on = co_await process_one(worker, std::move(*item));
        if (!go_on) {
            drop_queued(worker.receiver);
            break;
        }
    }
}

}  // namespace corvana
