#pragma once

// How the primitives suspend a task: a wait is a node in a primitive's queue. The primitive
// decides the node under its own lock (`settle`); the task resumes on its own executor and only
// then takes what it was granted, so a cancellation that comes first can still give it back.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime::detail {

class ParkOwner;
class ParkService;

enum class ParkResult : std::uint8_t { Granted, Closed };

using Resume = std::move_only_function<void()>;
// Resumptions collected under a primitive's lock, run after it is released.
using Wakes = std::vector<Resume>;

struct ParkNode : std::enable_shared_from_this<ParkNode> {
    enum class Settled : std::uint8_t {
        None,     // still waiting
        Granted,  // decided in the waiter's favour, not yet taken
        Closed,   // the primitive was closed
        Taken,    // the waiter resumed with its grant
    };
    enum class Phase : std::uint8_t {
        Idle,       // no task suspended on the node
        Suspended,  // a task waits; `resume` holds it
        Resuming,   // its resumption is posted
    };

    explicit ParkNode(std::shared_ptr<ParkOwner> owner) : owner(std::move(owner)) {}
    virtual ~ParkNode() = default;

    const std::shared_ptr<ParkOwner> owner;

    // Guarded by owner->mutex.
    ParkNode* prev = nullptr;
    ParkNode* next = nullptr;
    bool linked = false;
    Settled settled = Settled::None;
    Phase phase = Phase::Idle;
    bool cancelled = false;
    Resume resume;
    ParkService* service = nullptr;

    // Guarded by the service's mutex.
    ParkNode* service_prev = nullptr;
    ParkNode* service_next = nullptr;
};

// A primitive's state: its lock and what happens to a wait that is cancelled.
class ParkOwner {
public:
    virtual ~ParkOwner() = default;

    // Called under `mutex` when the task waiting on `node` is cancelled, or leaves without
    // having taken its grant. Gives back what was granted; must be idempotent.
    virtual void on_cancel(ParkNode& node, Wakes& wakes) = 0;

    std::mutex mutex;
};

// An intrusive FIFO of nodes, guarded by the owner's mutex.
class WaitList {
public:
    bool empty() const { return head_ == nullptr; }
    ParkNode* front() const { return head_; }
    void push_back(ParkNode& node);
    void erase(ParkNode& node);
    ParkNode* pop_front();

private:
    ParkNode* head_ = nullptr;
    ParkNode* tail_ = nullptr;
};

// Under the owner's mutex, with the node already out of the owner's queue: decides the wait
// and, when a task is suspended on it, queues its resumption.
void settle(ParkNode& node, ParkNode::Settled how, Wakes& wakes);
// Runs the collected resumptions; call with no lock held.
void run(Wakes& wakes);

// Suspends the calling task until `node` is settled. Throws operation_aborted (boost::system)
// when the wait is cancelled first.
Task<ParkResult> park(std::shared_ptr<ParkNode> node);

// Hands the node back to its owner (`on_cancel`) when the waiting task leaves early: by an
// exception, or because its frame is destroyed with the runtime.
class ParkScope {
public:
    explicit ParkScope(std::shared_ptr<ParkNode> node) : node_(std::move(node)) {}
    ParkScope(const ParkScope&) = delete;
    ParkScope& operator=(const ParkScope&) = delete;
    ~ParkScope();

private:
    std::shared_ptr<ParkNode> node_;
};

}  // namespace corvana_runtime::detail
