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

corvana_runtime::Task<void> process_one(ChatWorker& worker, QueuedStanza item) {
    auto run = worker.process(std::move(item.stanza));
    co_await std::move(run);
    // The in-flight mark goes only once the stanza is done.
    item.in_flight.reset();
}

void drop_queued(ChatQueueChannel::Receiver& receiver) {
    for (;;) {
        auto item = receiver.try_receive();
        if (!item) return;
    }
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
        queue.enqueue_lock = enqueue_lock ? enqueue_lock : std::make_shared<corvana_runtime::Mutex>();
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
    std::shared_ptr<const corvana_binary::Node> stanza, bool& failed) {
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
        failed = true;
    }
    co_return true;
}

corvana_runtime::Task<void> run_chat_worker(ChatWorker worker) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto working = co_await worker.worker_lock->lock();
    for (;;) {
        auto next = worker.receiver.receive();
        auto quiet = worker.runtime.sleep(worker.idle);
        auto first = co_await (std::move(next) || std::move(quiet));
        if (first.index() == 1) break;
        auto received = std::move(std::get<0>(first));
        if (!received) co_return;  // closed: every sender is gone
        if (worker.current_generation() != worker.generation) {
            drop_queued(worker.receiver);
            co_return;
        }
        co_await process_one(worker, std::move(*received));
    }
    // Idle: no new stanza joins; finish what is queued.
    worker.receiver.close();
    for (;;) {
        auto item = worker.receiver.try_receive();
        if (!item) break;
        if (worker.current_generation() != worker.generation) {
            drop_queued(worker.receiver);
            co_return;
        }
        co_await process_one(worker, std::move(*item));
    }
}

}  // namespace corvana
