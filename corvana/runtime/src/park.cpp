#include "park.hpp"

#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace corvana_runtime::detail {

// Knows every task suspended on a primitive whose executor belongs to this execution context.
// When the context is destroyed those tasks must be destroyed with it, while the context can
// still take the unwinding that destroying a suspended task posts to it.
class ParkService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit ParkService(asio::execution_context& context) : service(context) {}

    void add(ParkNode& node) {
        std::lock_guard lock(mutex_);
        node.service_prev = nullptr;
        node.service_next = head_;
        if (head_) head_->service_prev = &node;
        head_ = &node;
    }

    void remove(ParkNode& node) {
        std::lock_guard lock(mutex_);
        if (node.service_prev) {
            node.service_prev->service_next = node.service_next;
        } else {
            head_ = node.service_next;
        }
        if (node.service_next) node.service_next->service_prev = node.service_prev;
        node.service_prev = node.service_next = nullptr;
    }

private:
    void shutdown() override {
        std::vector<std::shared_ptr<ParkNode>> nodes;
        {
            std::lock_guard lock(mutex_);
            for (auto* node = head_; node; node = node->service_next) {
                nodes.push_back(node->shared_from_this());
            }
        }
        for (auto& node : nodes) {
            Resume resume;
            {
                std::lock_guard lock(node->owner->mutex);
                if (node->phase != ParkNode::Phase::Suspended || node->service != this) continue;
                remove(*node);
                node->service = nullptr;
                node->phase = ParkNode::Phase::Idle;
                resume = std::move(node->resume);
                node->resume = nullptr;
            }
            // Dropping the resumption destroys the suspended task; its own clean-up hands the
            // node back to the primitive.
            resume = nullptr;
        }
    }

    std::mutex mutex_;
    ParkNode* head_ = nullptr;
};

asio::execution_context::id ParkService::id;

namespace {

using Settled = ParkNode::Settled;
using Phase = ParkNode::Phase;

// Under the owner's mutex: takes the suspended task's resumption out of the node.
Resume take_resume(ParkNode& node) {
    if (node.service) node.service->remove(node);
    node.service = nullptr;
    node.phase = Phase::Resuming;
    Resume resume = std::move(node.resume);
    node.resume = nullptr;
    return resume;
}

// Runs on the waiting task's executor, just before the task resumes: only now does it take
// what it was granted.
std::pair<boost::system::error_code, ParkResult> finish(ParkNode& node) {
    std::lock_guard lock(node.owner->mutex);
    node.phase = Phase::Idle;
    if (node.cancelled) {
        node.cancelled = false;
        return {asio::error::operation_aborted, ParkResult::Granted};
    }
    if (node.settled == Settled::Closed) return {{}, ParkResult::Closed};
    node.settled = Settled::Taken;
    return {{}, ParkResult::Granted};
}

template <class Handler>
Resume make_resume(Handler handler, std::shared_ptr<ParkNode> node) {
    return [handler = std::move(handler), node = std::move(node)]() mutable {
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), node = std::move(node)]() mutable {
            auto [error, result] = finish(*node);
            std::move(handler)(error, result);
        });
    };
}

// Installed in the waiting operation's cancellation slot.
struct ParkCancel {
    std::shared_ptr<ParkNode> node;

    void operator()(asio::cancellation_type type) {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                     asio::cancellation_type::total)) == asio::cancellation_type::none) {
            return;
        }
        Wakes wakes;
        {
            std::lock_guard lock(node->owner->mutex);
            if (node->phase == Phase::Suspended) {
                node->cancelled = true;
                Resume resume = take_resume(*node);
                node->owner->on_cancel(*node, wakes);
                wakes.push_back(std::move(resume));
            } else if (node->phase == Phase::Resuming && !node->cancelled &&
                       node->settled == Settled::Granted) {
                // Granted, but the task has not resumed yet: it gives the grant back.
                node->cancelled = true;
                node->owner->on_cancel(*node, wakes);
            }
        }
        run(wakes);
    }
};

struct InitiatePark {
    std::shared_ptr<ParkNode> node;

    template <class Handler>
    void operator()(Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto& service = asio::use_service<ParkService>(
            asio::query(asio::get_associated_executor(handler), asio::execution::context));
        Wakes wakes;
        {
            std::lock_guard lock(node->owner->mutex);
            if (node->settled == Settled::None) {
                node->phase = Phase::Suspended;
                node->resume = make_resume(std::move(handler), node);
                node->service = &service;
                service.add(*node);
                if (slot.is_connected()) slot.template emplace<ParkCancel>(ParkCancel{node});
                return;
            }
            node->phase = Phase::Resuming;
            wakes.push_back(make_resume(std::move(handler), node));
        }
        run(wakes);
    }
};

}  // namespace

void WaitList::push_back(ParkNode& node) {
    node.prev = tail_;
    node.next = nullptr;
    if (tail_) {
        tail_->next = &node;
    } else {
        head_ = &node;
    }
    tail_ = &node;
    node.linked = true;
}

void WaitList::erase(ParkNode& node) {
    if (!node.linked) return;
    if (node.prev) {
        node.prev->next = node.next;
    } else {
        head_ = node.next;
    }
    if (node.next) {
        node.next->prev = node.prev;
    } else {
        tail_ = node.prev;
    }
    node.prev = node.next = nullptr;
    node.linked = false;
}

ParkNode* WaitList::pop_front() {
    ParkNode* node = head_;
    if (node) erase(*node);
    return node;
}

void settle(ParkNode& node, ParkNode::Settled how, Wakes& wakes) {
    node.settled = how;
    if (node.phase == Phase::Suspended) wakes.push_back(take_resume(node));
}

void run(Wakes& wakes) {
    for (auto& wake : wakes) {
        if (wake) wake();
    }
    wakes.clear();
}

Task<ParkResult> park(std::shared_ptr<ParkNode> node) {
    return asio::async_initiate<const asio::use_awaitable_t<>&,
                                void(boost::system::error_code, ParkResult)>(
        InitiatePark{std::move(node)}, asio::use_awaitable);
}

ParkScope::~ParkScope() {
    if (!node_) return;
    Wakes wakes;
    {
        std::lock_guard lock(node_->owner->mutex);
        node_->owner->on_cancel(*node_, wakes);
    }
    run(wakes);
}

}  // namespace corvana_runtime::detail
