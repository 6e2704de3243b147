#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvana/client/response_waiter.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_runtime/oneshot.hpp"

namespace corvana {

// Which node a waiter wants: its tag, and the exact text of each listed attribute.
struct NodeFilter {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrs;

    NodeFilter& attr(std::string key, std::string value) {
        attrs.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    bool matches(const corvana_binary::Node& node) const;
};

// Tasks waiting for a node to pass by (received or sent). The count always equals the list's
// length, so the hot paths skip the lock while nobody waits.
class NodeWaiterList {
public:
    // Registers a waiter; it stops waiting by dropping the receiver.
    corvana_runtime::OneShot<SharedNode>::Receiver add(NodeFilter filter);
    // Hands the node to every matching waiter and drops the waiters that stopped waiting.
    void notify(const SharedNode& node);
    // Drops every waiter; their receivers see the channel closed.
    void clear();
    std::size_t count() const { return count_.load(std::memory_order_acquire); }

private:
    struct Entry {
        NodeFilter filter;
        corvana_runtime::OneShot<SharedNode>::Sender sender;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::atomic<std::size_t> count_{0};
};

}  // namespace corvana
