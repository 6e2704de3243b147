#include "corvana/client/response_waiter.hpp"

#include <utility>

namespace corvana {

std::uint64_t ResponseWaiterTable::next_sequence() {
    // 0 is never issued, so a registration can tell "no entry" apart.
    sequence_ = (sequence_ == 0 || sequence_ == ~std::uint64_t{0}) ? 1 : sequence_ + 1;
    return sequence_;
}

bool ResponseWaiterTable::insert(std::string id, ResponseWaiter waiter) {
    return insert_numbered(std::move(id), std::move(waiter)).has_value();
}

std::optional<std::uint64_t> ResponseWaiterTable::insert_numbered(std::string id,
                                                                  ResponseWaiter waiter) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it != map_.end()) return std::nullopt;
    const std::uint64_t sequence = next_sequence();
    map_.emplace(std::move(id), Entry{std::move(waiter), sequence});
    return sequence;
}

bool ResponseWaiterTable::remove_numbered(std::string_view id, std::uint64_t sequence) {
    // The waiter is dropped outside the lock: dropping a sender wakes its receiver.
    std::optional<Entry> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = map_.find(id);
        if (it == map_.end() || it->second.sequence != sequence) return false;
        removed.emplace(std::move(it->second));
        map_.erase(it);
    }
    return true;
}

std::optional<ResponseWaiter> ResponseWaiterTable::take(std::string_view id) {
    std::optional<ResponseWaiter> out;
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return out;
    out.emplace(std::move(it->second.waiter));
    map_.erase(it);
    return out;
}

std::optional<ResponseWaiter::Streaming> ResponseWaiterTable::take_streaming(std::string_view id) {
    std::optional<ResponseWaiter::Streaming> out;
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return out;
    auto* streaming = std::get_if<ResponseWaiter::Streaming>(&it->second.waiter.kind);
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
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(map_);
        streaming_.store(0, std::memory_order_release);
    }
}

}  // namespace corvana
