#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "corvana/client/node_io.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_binary::Node;
using corvana_core::SendError;
using corvana_runtime::Task;

namespace {

constexpr std::string_view ack_target = "Client/Ack";
// Acknowledgements written together in one transport message.
constexpr std::size_t burst_size = 4;
// Room for a flood of offline stanzas; a full queue only holds up the dispatch that adds to it.
constexpr std::size_t ack_queue_capacity = 512;
constexpr std::chrono::seconds permit_stall_warning{10};
constexpr std::chrono::seconds repair_entry_lifetime{60};

// Waits until the entry is cancelled by a newer repair of the same message.
Task<void> until_cancelled(std::shared_ptr<std::atomic<bool>> cancelled,
                           std::shared_ptr<corvana_runtime::Notify> signal) {
    for (;;) {
        corvana_runtime::Notify::Waiter waiter(*signal);
        if (cancelled->load(std::memory_order_acquire)) co_return;
        co_await waiter.wait();
    }
}

}  // namespace

struct Client::RepairEntry {
    std::atomic<bool> armed{false};
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    // Woken when the entry is armed or cancelled.
    std::shared_ptr<corvana_runtime::Notify> signal = std::make_shared<corvana_runtime::Notify>();
};

std::size_t Client::RepairKeyHash::operator()(const RepairKey& key) const {
    const std::size_t a = std::hash<std::string>{}(key.recipient);
    const std::size_t b = std::hash<std::string>{}(key.message_id);
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

// ---- acknowledgements ----

std::expected<std::vector<std::uint8_t>, corvana_core::StanzaResponseError> Client::ack_node_for(
    const Node& node) const {
    const auto device = persistence_->device();
    return corvana_core::ack::build_node(node, device->pn, true);
}

Task<void> Client::acknowledge_node(SharedNode node) {
    auto hold = ack_gate_->try_enter();
    // A closed gate means the connection is being replaced: the server delivers it again.
    if (!hold) co_return;
    std::optional<AckQueue::Sender> queue;
    {
        std::lock_guard lock(ack_queue_mutex_);
        if (!ack_queue_) {
            auto [sender, receiver] = AckQueue::make(ack_queue_capacity);
            ack_queue_.emplace(std::move(sender));
            runtime_.spawn_detached(ack_burst_task(weak_from_this(), std::move(receiver)));
        }
        queue = *ack_queue_;
    }
    AckItem item{std::move(node), std::move(*hold)};
    auto queued = co_await queue->send(std::move(item));
    (void)queued;  // a closed queue drops the item, and with it its hold
}

Task<void> Client::ack_burst_task(std::weak_ptr<Client> weak, AckQueue::Receiver queue) {
    for (;;) {
        auto first = co_await queue.receive();
        if (!first) co_return;
        // Held only for one burst, so the client can go while the task waits.
        auto self = weak.lock();
        if (!self) co_return;

        std::vector<AckItem> burst;
        burst.push_back(std::move(*first));
        while (burst.size() < burst_size) {
            auto more = queue.try_receive();
            if (!more) break;
            burst.push_back(std::move(*more));
        }
        // Stanzas of a connection that is gone are delivered again on the next one.
        if (self->expected_disconnect_.load(std::memory_order_acquire) ||
            !self->connected_.load(std::memory_order_acquire))
            continue;

        std::vector<std::vector<std::uint8_t>> frames;
        frames.reserve(burst.size());
        for (auto& item : burst) {
            auto ack = self->ack_node_for(*item.node);
            if (!ack) {
                log::warn(ack_target, "Failed to encode ack: {}", ack.error().to_string());
                item.hold.release();
                continue;
            }
            frames.push_back(std::move(*ack));
        }
        if (frames.empty()) continue;
        auto sent = co_await self->send_frames(std::move(frames));
        if (!sent) {
            if (!node_io::is_disconnect(sent.error()))
                log::warn(ack_target, "Failed to send ack burst: {}", sent.error().to_string());
        } else {
            for (const auto& outcome : *sent) {
                if (!outcome && !node_io::is_disconnect(outcome.error()))
                    log::warn(ack_target, "Failed to send ack: {}", outcome.error().to_string());
            }
        }
        // The holds of the burst end here.
    }
}

Task<std::expected<void, SendError>> Client::send_receipt_ack(const Node& node) {
    auto ack = ack_node_for(node);
    if (!ack) {
        log::warn(ack_target, "Failed to encode ack: {}", ack.error().to_string());
        co_return std::unexpected(SendError{SendError::Internal{corvana_runtime::AnyError(ack.error())}});
    }
    auto sent = co_await send_frame(std::move(*ack));
    co_return sent;
}

Task<void> Client::send_transport_ack(const Node& node) {
    auto ack = ack_node_for(node);
    if (!ack) {
        log::warn(ack_target, "Failed to encode transport ack: {}", ack.error().to_string());
        co_return;
    }
    auto sent = co_await send_frame(std::move(*ack));
    if (!sent && !node_io::is_disconnect(sent.error()))
        log::warn(ack_target, "Failed to send transport ack for undecryptable message: {}",
                  sent.error().to_string());
}

void Client::spawn_transport_ack(std::vector<std::uint8_t> frame) {
    auto run = [](std::shared_ptr<Client> self, std::vector<std::uint8_t> bytes,
                  TaskTracker::Token token) -> Task<void> {
        auto sent = co_await self->send_frame(std::move(bytes));
        if (!sent && !node_io::is_disconnect(sent.error()))
            log::warn("corvana::client::node_io", "Failed to send node transport ack: {}",
                      sent.error().debug_string());
        (void)token;
    };
    runtime_.spawn_detached(run(shared_from_this(), std::move(frame), transport_ack_tasks_->token()));
}

void Client::spawn_transport_ack_for(Node node) {
    auto run = [](std::shared_ptr<Client> self, Node stanza, TaskTracker::Token token) -> Task<void> {
        co_await self->send_transport_ack(stanza);
        (void)token;
    };
    runtime_.spawn_detached(run(shared_from_this(), std::move(node), transport_ack_tasks_->token()));
}

// ---- the message-processing permit ----

Task<corvana_runtime::Semaphore::Permit> Client::acquire_message_permit() {
    for (;;) {
        MessagePermits current;
        {
            std::lock_guard lock(permits_mutex_);
            current = permits_;
        }
        auto permit = current.semaphore->try_acquire(1);
        if (!permit && permit.error() == corvana_runtime::AcquireError::NoPermits) {
            auto acquire = current.semaphore->acquire(1);
            auto timer = runtime_.sleep(permit_stall_warning);
            auto first = co_await (std::move(acquire) || std::move(timer));
            if (first.index() == 0) {
                permit = std::move(std::get<0>(first));
            } else {
                log::warn("corvana::client::node_io",
                          "Message-processing permit not acquired after {} (drain_active={}); a "
                          "stanza worker or drain flush may be stalled",
                          corvana_runtime::debug_duration(permit_stall_warning),
                          drain_active_.load(std::memory_order_acquire));
                auto later = current.semaphore->acquire(1);
                permit = co_await std::move(later);
            }
        }
        // A closed semaphore was replaced; a permit of a replaced one goes back as it is dropped.
        if (!permit) continue;
        {
            std::lock_guard lock(permits_mutex_);
            if (permits_.generation == current.generation) co_return std::move(*permit);
        }
    }
}

void Client::set_message_permits(std::size_t permits) {
    std::shared_ptr<corvana_runtime::Semaphore> old;
    {
        std::lock_guard lock(permits_mutex_);
        old = std::exchange(permits_.semaphore, std::make_shared<corvana_runtime::Semaphore>(permits));
        ++permits_.generation;
    }
    // Whoever still waits on the old one starts over on the new one at once.
    old->close();
}

std::uint64_t Client::message_permit_generation() const {
    std::lock_guard lock(permits_mutex_);
    return permits_.generation;
}

// ---- sent messages and their repairs ----

void Client::track_sent_message(const corvana_binary::Jid& recipient, std::string_view message_id) {
    (void)response_waiters_->take(message_id);
    RepairKey key{recipient.to_string(), std::string(message_id)};
    std::shared_ptr<RepairEntry> entry;
    {
        std::lock_guard lock(repair_mutex_);
        auto& slot = repair_entries_[key];
        if (!slot) slot = std::make_shared<RepairEntry>();
        if (slot->armed.exchange(true, std::memory_order_acq_rel)) return;
        entry = slot;
    }
    entry->signal->notify_waiters();
    runtime_.spawn_detached(expire_repair_entry(weak_from_this(), runtime_, std::move(key), std::move(entry)));
}

Task<void> Client::expire_repair_entry(std::weak_ptr<Client> weak, corvana_runtime::Runtime& runtime,
                                       RepairKey key, std::shared_ptr<RepairEntry> entry) {
    {
        auto timer = runtime.sleep(repair_entry_lifetime);
        auto cancelled = until_cancelled(entry->cancelled, entry->signal);
        co_await (std::move(timer) || std::move(cancelled));
    }
    auto self = weak.lock();
    if (!self) co_return;
    std::lock_guard lock(self->repair_mutex_);
    auto it = self->repair_entries_.find(key);
    if (it != self->repair_entries_.end() && it->second == entry) self->repair_entries_.erase(it);
}

void Client::check_ack_phash(const Node& node, ResponseWaiter::PhashCheck check) {
    const auto phash = node.attr_text("phash");
    if (!phash || *phash == check.expected_phash) return;
    if (check.generation && *check.generation != connection_generation()) return;
    if (!check.resend) return;
    std::shared_ptr<RepairEntry> entry;
    if (check.supersede) {
        RepairKey key{check.group.to_string(), node.attr_text("id").value_or(std::string())};
        std::shared_ptr<RepairEntry> earlier;
        {
            std::lock_guard lock(repair_mutex_);
            auto& slot = repair_entries_[key];
            earlier = std::exchange(slot, std::make_shared<RepairEntry>());
            slot->armed.store(true, std::memory_order_release);
            entry = slot;
        }
        if (earlier) {
            earlier->cancelled->store(true, std::memory_order_release);
            earlier->signal->notify_waiters();
        }
        runtime_.spawn_detached(expire_repair_entry(weak_from_this(), runtime_, std::move(key), entry));
    }
    runtime_.spawn_detached(group_resend_task(std::move(check.resend), std::move(entry)));
}

Task<void> Client::group_resend_task(std::function<Task<void>()> resend,
                                     std::shared_ptr<RepairEntry> entry) {
    if (!entry) {
        co_await resend();
        co_return;
    }
    auto send = resend();
    auto cancelled = until_cancelled(entry->cancelled, entry->signal);
    co_await (std::move(send) || std::move(cancelled));
}

}  // namespace corvana
