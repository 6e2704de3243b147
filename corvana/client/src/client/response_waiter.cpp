#include "corvana/client/response_waiter.hpp"

#include <utility>

namespace corvana {

bool ResponseWaiterTable::insert(std::string id, ResponseWaiter waiter) {
    std::lock_guard lock(mutex_);
    return map_.try_emplace(std::move(id), std::move(waiter)).second;
}

std::optional<ResponseWaiter> ResponseWaiterTable::take(std::string_view id) {
    std::optional<ResponseWaiter> out;
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return out;
    out.emplace(std::move(it->second));
    map_.erase(it);
    return out;
}

std::optional<ResponseWaiter::Streaming> ResponseWaiterTable::take_streaming(std::string_view id) {
    std::optional<ResponseWaiter::Streaming> out;
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return out;
    auto* streaming = std::get_if<ResponseWaiter::Streaming>(&it->second.kind);
    if (!streaming) return out;
    out.emplace(std::move(*streaming));
    map_.erase(it);
    return out;
}

bool ResponseWaiterTable::contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return map_.find(id) != map_.end();
}

std::size_t ResponseWaiterTable::size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

void ResponseWaiterTable::clear() {
    // Released outside the lock: dropping a sender wakes its receiver.
    std::unordered_map<std::string, ResponseWaiter, Hash, std::equal_to<>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(map_);
        streaming_.store(0, std::memory_order_release);
    }
}

}  // namespace corvana
