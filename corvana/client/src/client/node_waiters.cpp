#include "corvana/client/node_waiters.hpp"

namespace corvana {

bool NodeFilter::matches(const corvana_binary::Node& node) const {
    if (node.tag != tag) return false;
    for (const auto& [key, value] : attrs) {
        const auto* found = node.attrs.find(key);
        if (!found || found->to_string() != value) return false;
    }
    return true;
}

corvana_runtime::OneShot<SharedNode>::Receiver NodeWaiterList::add(NodeFilter filter) {
    auto [sender, receiver] = corvana_runtime::OneShot<SharedNode>::make();
    count_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(filter), std::move(sender)});
    return std::move(receiver);
}

void NodeWaiterList::notify(const SharedNode& node) {
    std::vector<Entry> matched;
    {
        std::lock_guard lock(mutex_);
        std::size_t i = 0;
        while (i < entries_.size()) {
            Entry& entry = entries_[i];
            const bool closed = entry.sender.is_closed();
            if (!closed && !entry.filter.matches(*node)) {
                ++i;
                continue;
            }
            if (!closed) matched.push_back(std::move(entry));
            // The last entry takes this place, which is then looked at again.
            if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
            entries_.pop_back();
            count_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    // Delivered outside the lock; a waiter that stopped meanwhile simply loses it.
    for (auto& entry : matched) (void)entry.sender.set_value(node);
}

void NodeWaiterList::clear() {
    std::vector<Entry> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(entries_);
        count_.fetch_sub(old.size(), std::memory_order_acq_rel);
    }
}

}  // namespace corvana
