#pragma once

// The call-control handle of one client: it forwards call records, call keys and raw payloads to
// the resident call session's command queue, applies small state changes to the
// participant-orientation attachment, holds at most one call key while no session is attached,
// and admits every queued item against a memory budget.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_core/voip_control/call_records.hpp"
#include "corvana_core/voip_control/group_snapshot.hpp"

namespace corvana_core::voip_control {

using voip::Bytes;
using voip::CallRecord;
using voip::RegistryUpdate;

// A single-slot, bounded or unbounded queue that many tasks share. Its length is read without
// locking and may be stale by the time it is used.
template <class T>
class CallQueue {
  public:
    enum class Kind : std::uint8_t { SingleSlot, Bounded, Unbounded };

    static std::shared_ptr<CallQueue> single_slot() { return std::make_shared<CallQueue>(Kind::SingleSlot, 1); }
    static std::shared_ptr<CallQueue> bounded(std::size_t capacity) {
        return std::make_shared<CallQueue>(Kind::Bounded, capacity);
    }
    static std::shared_ptr<CallQueue> unbounded() { return std::make_shared<CallQueue>(Kind::Unbounded, 0); }

    CallQueue(Kind kind, std::size_t capacity) : kind_(kind), capacity_(capacity) {}

    Kind kind() const { return kind_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t len() const { return len_.load(std::memory_order_relaxed); }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Gives the item back when the queue is full or closed.
    std::optional<T> try_push(T item) {
        std::lock_guard lock(mutex_);
        if (closed_ || full()) return item;
        items_.push_back(std::move(item));
        len_.store(items_.size(), std::memory_order_relaxed);
        return std::nullopt;
    }
    struct Pushed {
        bool queued = false;         // false: the queue is closed
        std::optional<T> displaced;  // the oldest entry, pushed out of a full queue
    };
    Pushed push_displacing(T item) {
        std::lock_guard lock(mutex_);
        if (closed_) return {};
        Pushed pushed{true, std::nullopt};
        if (full()) {
            pushed.displaced = std::move(items_.front());
            items_.pop_front();
        }
        items_.push_back(std::move(item));
        len_.store(items_.size(), std::memory_order_relaxed);
        return pushed;
    }
    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        len_.store(items_.size(), std::memory_order_relaxed);
        return item;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

  private:
    bool full() const {
        if (kind_ == Kind::Unbounded) return false;
        return items_.size() >= (kind_ == Kind::SingleSlot ? 1 : capacity_);
    }

    const Kind kind_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::atomic<std::size_t> len_{0};
    bool closed_ = false;
};

// A group command for the resident session.
struct SessionCommand {
    struct Record {  // form 0
        std::unique_ptr<CallRecord> record;
    };
    struct KeyWithRecord {  // form 1
        Bytes key;
        std::uint32_t generation = 0;
        std::unique_ptr<CallRecord> record;
    };
    struct Key {  // form 2
        std::uint64_t declared_size = 0;
        Bytes key;
        std::uint32_t generation = 0;
    };
    struct Payload {  // form 3
        std::uint64_t declared_size = 0;
        Bytes bytes;
    };
    std::variant<Record, KeyWithRecord, Key, Payload> form;

    std::uint64_t estimated_size() const;
    const CallRecord* record() const;
    std::optional<std::uint32_t> generation() const;
};

// The resident session's side: its command queue and the record it shares with the handle.
struct SessionCompanion {
    std::atomic<std::uint64_t> peak_command_size{0};  // the largest estimated command ever queued
    std::function<void()> wake;
};

struct SessionAttachment {
    std::shared_ptr<CallQueue<SessionCommand>> queue;
    std::shared_ptr<SessionCompanion> companion;
};

// A local change for the participant-orientation attachment: a kind and at most one value.
struct OrientationUpdate {
    std::uint8_t kind = 0;
    std::variant<std::monostate, std::uint8_t, std::pair<corvana_binary::Jid, std::uint8_t>, std::uint64_t,
                 std::uint32_t>
        payload;
};

struct OrientationMap {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint8_t> by_participant;  // address text to orientation
};

struct OrientationAttachment {
    std::shared_ptr<CallQueue<OrientationUpdate>> updates;
    std::shared_ptr<CallQueue<std::uint8_t>> signals;
    std::shared_ptr<OrientationMap> map;
};

struct CallEvent {
    Bytes payload;
};

// What the call handlers hand to the handle. Tags 9 to 12 are group commands; 0 to 7 and 13 local
// changes; 8 an event.
struct ControlInput {
    std::uint8_t tag = 0;
    bool flag = false;
    std::uint8_t byte = 0;
    std::optional<corvana_binary::Jid> address;
    std::uint64_t u64 = 0;
    std::uint32_t u32 = 0;  // the key generation of tags 10 and 11
    Bytes bytes;            // key bytes, the payload of tag 12, the event of tag 8
    std::optional<CallRecord> record;
};

// Tags 9 to 12 as session commands (copies of the record and the bytes); none for other tags.
std::optional<SessionCommand> to_session_command(const ControlInput& input);

// Whether an item of `estimated` bytes plus `allowance` fits the share of 1 MiB that one slot of
// a queue of capacity `n` may take.
bool admits(std::uint64_t estimated, std::uint64_t allowance, std::size_t n);
inline constexpr std::uint64_t command_slot_allowance = 40;

// Queues a command for the session: refused over the budget, the oldest displaced when the queue
// is full (a command for the same call or an older key generation is pushed back instead).
bool enqueue_session_command(CallQueue<SessionCommand>& queue, SessionCompanion& companion, SessionCommand command);

class CallControl {
  public:
    struct Runner {
        std::function<void()> on_done;
        std::shared_ptr<void> runner;
    };

    explicit CallControl(std::shared_ptr<voip::LockedStatus> state = std::make_shared<voip::LockedStatus>(),
                         std::shared_ptr<CallQueue<RegistryUpdate>> updates = CallQueue<RegistryUpdate>::bounded(64),
                         std::shared_ptr<CallQueue<CallEvent>> events = CallQueue<CallEvent>::bounded(64));
    ~CallControl();
    CallControl(const CallControl&) = delete;
    CallControl& operator=(const CallControl&) = delete;

    void attach_session(SessionAttachment session);
    void attach_orientation(OrientationAttachment orientation);
    void set_runner(Runner runner);

    bool submit_direct(ControlInput input);
    bool submit(ControlInput input);
    bool submit_record(CallRecord record);
    bool install_key(std::uint32_t generation, Bytes key, std::optional<CallRecord> record);
    bool would_admit(const CallRecord& record, bool strict);
    bool has_pending_key();
    std::uint64_t footprint();
    bool push_update(RegistryUpdate update);
    voip::ResidentStatus snapshot();
    std::shared_ptr<CallQueue<RegistryUpdate>> subscribe();
    // The event channel's receiving side, until shutdown takes it.
    std::shared_ptr<CallQueue<CallEvent>> events();
    void shutdown(int reason);

  private:
    struct PendingKey {
        Bytes key;
        std::uint32_t generation = 0;
    };
    bool apply_local(const ControlInput& input);

    std::shared_ptr<CallQueue<CallEvent>> event_sender_;
    std::mutex control_mutex_;
    std::optional<Runner> runner_;
    std::optional<PendingKey> pending_key_;
    std::optional<OrientationAttachment> orientation_;
    std::optional<SessionAttachment> session_;
    std::mutex state_mutex_;
    std::shared_ptr<voip::LockedStatus> state_;
    std::mutex update_mutex_;
    std::shared_ptr<CallQueue<RegistryUpdate>> updates_;
    std::mutex receiver_mutex_;
    std::shared_ptr<CallQueue<CallEvent>> event_receiver_;
};

}  // namespace corvana_core::voip_control
