#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

// The expanded app-state sync keys of this run, so that each key is expanded once. Holds at most
// 32 keys and forgets the one inserted longest ago first, however recently it was read. It has no
// lock of its own: the app-state sync holds its lock around both operations.
namespace corvana_core::appstate {

namespace detail {
// Byte-for-byte order of ids, so a lookup takes a view without copying it.
struct ByteLess {
    using is_transparent = void;
    bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};
}  // namespace detail

template <class Keys>
struct KeyMap {
    static constexpr std::size_t capacity = 32;

    std::map<std::vector<std::uint8_t>, std::shared_ptr<const Keys>, detail::ByteLess> by_id;
    std::deque<std::vector<std::uint8_t>> order;  // insertion order, oldest first
};

// The keys stored under `id`, shared, or none.
template <class Keys>
std::shared_ptr<const Keys> key_map_get(const KeyMap<Keys>& cache,
                                        std::span<const std::uint8_t> id) {
    // An empty cache answers without touching the id.
    if (cache.by_id.empty()) return nullptr;
    auto it = cache.by_id.find(id);
    return it == cache.by_id.end() ? nullptr : it->second;
}

// Stores `keys` under `id`. A known id keeps its place in the eviction order.
template <class Keys>
void key_map_insert(KeyMap<Keys>& cache, std::span<const std::uint8_t> id,
                    std::shared_ptr<const Keys> keys) {
    std::vector<std::uint8_t> key(id.begin(), id.end());
    if (auto it = cache.by_id.find(key); it != cache.by_id.end()) {
        it->second = std::move(keys);
        return;
    }
    cache.by_id.emplace(key, std::move(keys));
    cache.order.push_back(std::move(key));
    while (cache.order.size() > KeyMap<Keys>::capacity) {
        cache.by_id.erase(cache.order.front());
        cache.order.pop_front();
    }
}

}  // namespace corvana_core::appstate
