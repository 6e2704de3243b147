#pragma once

// The intake of incoming `message` stanzas: each goes onto a first-in, first-out queue of its
// chat, served by one worker per chat, so a chat's stanzas are processed one at a time in arrival
// order, chats in parallel, and the connection's reader never waits for processing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "corvana/portable_cache.hpp"
#include "corvana/store/store_locks.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

// One stanza on its way through a chat queue. `in_flight` is the chat's enqueue lock: while any
// stanza holds it, the chat's queue stays in the cache.
struct QueuedStanza {
    std::shared_ptr<const corvana_binary::Node> stanza;
    SharedLock in_flight;
};

using ChatQueueChannel = corvana_runtime::Channel<QueuedStanza>;

// What the cache keeps per chat; copies share the same sending end.
struct ChatQueue {
    // Held while a stanza is handed over or a dead queue replaced.
    SharedLock enqueue_lock;
    std::shared_ptr<ChatQueueChannel::Sender> sender;
    // Held by the chat's worker for its whole life: the next worker starts after it ends.
    SharedLock worker_lock;
};

// Makes a chat's queue and starts its worker, which must take `worker_lock` before anything
// else; gives the sending end.
using SpawnChatQueue = std::function<ChatQueueChannel::Sender(
    const corvana_binary::Jid& chat, SharedLock enqueue_lock, SharedLock worker_lock)>;

// A queue no sender will ever fill: closes only when its last sender goes.
std::pair<ChatQueueChannel::Sender, ChatQueueChannel::Receiver> make_chat_queue();

class MessageIntake {
  public:
    // `capacity`: the most chat queues kept idle (the largest value: no bound; below 1 counts
    // as 1).
    MessageIntake(std::uint64_t capacity, SpawnChatQueue spawn);

    // Queues the stanza on its chat's queue. False only when it has no usable "from"; when it
    // could not be queued, the caller's `failed` flag is set (the stanza must not be
    // acknowledged) and the result is still true.
    corvana_runtime::Task<bool> handle_message_stanza(
        std::shared_ptr<const corvana_binary::Node> stanza,
        std::shared_ptr<std::atomic<bool>> failed);

    PortableCache<corvana_binary::Jid, ChatQueue>& queues() { return queues_; }

  private:
    corvana_runtime::Task<ChatQueue> find_queue(corvana_binary::Jid chat, SharedLock enqueue_lock,
                                                SharedLock worker_lock);

    SpawnChatQueue spawn_;
    PortableCache<corvana_binary::Jid, ChatQueue> queues_;
};

// A chat worker: takes `worker_lock`, then processes one stanza at a time in queue order. After
// `idle` without a stanza it closes its queue, processes what is still in it and ends. Before each
// stanza it compares the connection generation with `generation`; on a difference it ends and
// drops what is queued, for the server to deliver again.
struct ChatWorker {
    corvana_runtime::Runtime& runtime;
    ChatQueueChannel::Receiver receiver;
    SharedLock worker_lock;
    std::uint64_t generation = 0;
    std::function<std::uint64_t()> current_generation;
    // The receive pipeline's work on one stanza.
    std::function<corvana_runtime::Task<void>(std::shared_ptr<const corvana_binary::Node>)> process;
    std::chrono::nanoseconds idle = std::chrono::seconds(60);
    // Measures each stanza's processing; absent: the process-wide time provider.
    std::shared_ptr<const corvana_runtime::TimeProvider> clock = nullptr;
};
corvana_runtime::Task<void> run_chat_worker(ChatWorker worker);

}  // namespace corvana
