#include "corvana/registry/device_topology.hpp"

#include <algorithm>

#include "corvana_core/devices/key_hash.hpp"

namespace corvana {

void DeviceTopology::record_change(const std::vector<std::uint64_t>& keys) {
    std::lock_guard lock(log_mutex_);
    const std::uint64_t next = generation_.load(std::memory_order_acquire) + 1;
    if (!keys.empty()) {
        total_keys_ += keys.size();
        entries_.push_back(Entry{next, keys});
        while (total_keys_ > key_budget && !entries_.empty()) {
            total_keys_ -= entries_.front().keys.size();
            evicted_through_ = entries_.front().generation;
            entries_.pop_front();
        }
    }
    generation_.store(next, std::memory_order_release);
}

void DeviceTopology::bump(std::span<const std::string_view> users) {
    record_change(keys_of(users));
}

void DeviceTopology::bump(std::span<const std::string> users) {
    std::vector<std::string_view> views(users.begin(), users.end());
    record_change(keys_of(views));
}

void DeviceTopology::record_change(std::string_view first, std::string_view second) {
    record_change(keys_of({first, second}));
}

namespace {

bool share_a_key(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return true;
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

}  // namespace

bool DeviceTopology::unchanged_since(std::uint64_t since,
                                     std::span<const std::uint64_t> keys) const {
    std::lock_guard lock(log_mutex_);
    if (since < evicted_through_) return false;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->generation <= since) break;
        if (share_a_key(it->keys, keys)) return false;
    }
    return true;
}

std::vector<std::uint64_t> DeviceTopology::keys_of(std::span<const std::string_view> users) {
    std::vector<std::uint64_t> keys;
    keys.reserve(users.size());
    for (auto user : users) keys.push_back(corvana_core::device_topology::key_hash(user));
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::size_t DeviceTopology::entry_count() const {
    std::lock_guard lock(log_mutex_);
    return entries_.size();
}

std::uint64_t DeviceTopology::total_keys() const {
    std::lock_guard lock(log_mutex_);
    return total_keys_;
}

std::uint64_t DeviceTopology::evicted_through() const {
    std::lock_guard lock(log_mutex_);
    return evicted_through_;
}

}  // namespace corvana
