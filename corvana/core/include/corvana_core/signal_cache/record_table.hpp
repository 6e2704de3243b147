#pragma once

// The record table the Signal cache keeps three of (sessions, identities, sender keys): entries
// by shared address text, the hashes of the users they belong to, the marks a flush reads, and
// the short history of evictions and clears by which a reader that went to the store without the
// table's lock finds out that what it read may be stale.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "corvana_core/devices/key_hash.hpp"
#include "corvana_core/signal_cache/address_sets.hpp"

namespace corvana_core::signal_cache {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const SharedText& s) const { return (*this)(std::string_view(*s)); }
};
struct TextEq {
    using is_transparent = void;
    static std::string_view view(std::string_view s) { return s; }
    static std::string_view view(const SharedText& s) { return *s; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return view(a) == view(b);
    }
};

using TextSet = std::unordered_set<SharedText, TextHash, TextEq>;

inline constexpr std::size_t eviction_log_size = 64;

template <class Value>
struct RecordTable {
    // Oldest first: (sequence the eviction raised, key).
    std::deque<std::pair<std::uint64_t, SharedText>> eviction_log;
    std::unordered_map<SharedText, Value, TextHash, TextEq> entries;
    // Key hashes of the users of keys that entered `entries`; may name users no longer cached.
    std::unordered_set<std::uint64_t> user_index;
    std::uint64_t sequence = 0;
    std::uint64_t cleared_at = 0;
    TextSet dirty;

    const Value* find(std::string_view key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    Value* find(std::string_view key) {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    // The table's own shared text for `key`, made when it holds none.
    SharedText intern(std::string_view key) const {
        if (auto it = entries.find(key); it != entries.end()) return it->first;
        return std::make_shared<const std::string>(key);
    }
    bool may_have_user(std::string_view user_text) const {
        return user_index.contains(device_topology::key_hash(user_text));
    }
};

inline void erase_text(TextSet& set, std::string_view key) {
    if (auto it = set.find(key); it != set.end()) set.erase(it);
}

// Stores `value` under `key`; the value it replaced, or none for a new key (whose user joins the
// user index).
template <class Value>
std::optional<Value> insert(RecordTable<Value>& table, SharedText key, Value value) {
    if (auto it = table.entries.find(std::string_view(*key)); it != table.entries.end()) {
        return std::exchange(it->second, std::move(value));
    }
    table.user_index.insert(device_topology::address_key_hash(*key));
    table.entries.emplace(std::move(key), std::move(value));
    return std::nullopt;
}

template <class Value>
void rebuild_user_index(RecordTable<Value>& table) {
    table.user_index.clear();
    for (const auto& [key, value] : table.entries)
        table.user_index.insert(device_topology::address_key_hash(*key));
}

// Drops every entry; a clear of a non-empty table counts in the sequence and moves `cleared_at`.
template <class Value>
void clear_entries(RecordTable<Value>& table) {
    if (!table.entries.empty()) {
        ++table.sequence;
        table.cleared_at = table.sequence;
    }
    table.entries.clear();
    table.user_index.clear();
    table.dirty.clear();
}

inline std::size_t eviction_limit(std::size_t capacity) {
    const std::size_t slack = std::max<std::size_t>(capacity / 8, 16);
    return capacity > std::numeric_limits<std::size_t>::max() - slack
               ? std::numeric_limits<std::size_t>::max()
               : capacity + slack;
}

// Trims the table back to `capacity` once it holds more than the limit, sparing keys that are
// pinned; entries that hold nothing go first.
template <class Value, class Pinned, class Empty>
void evict(RecordTable<Value>& table, std::size_t capacity, std::size_t protected_count,
           Pinned&& pinned, Empty&& holds_nothing) {
    const std::size_t limit = eviction_limit(capacity);
    if (table.user_index.size() > limit && table.user_index.size() > table.entries.size())
        rebuild_user_index(table);
    const std::size_t n = table.entries.size();
    if (n <= limit || protected_count >= n) return;
    CandidateList victims;
    victims.limit = std::min(n - protected_count, n - capacity);
    for (const auto& [key, value] : table.entries) {
        if (table.dirty.contains(key) || pinned(key, value)) continue;
        if (offer_candidate(victims, key, holds_nothing(value))) break;
    }
    for (auto& key : victims.entries) {
        if (auto it = table.entries.find(std::string_view(*key)); it != table.entries.end())
            table.entries.erase(it);
        ++table.sequence;
        if (table.eviction_log.size() == eviction_log_size) table.eviction_log.pop_front();
        table.eviction_log.emplace_back(table.sequence, std::move(key));
    }
}

}  // namespace corvana_core::signal_cache

namespace corvana_core::cache {

// Whether a value read for `key` while the table was unlocked, after noting its sequence as
// `noted`, may be older than what the table dropped meanwhile: a clear since, more evictions
// since than the log keeps, or an eviction of the key itself since.
template <class Value>
bool recent_contains(const signal_cache::RecordTable<Value>& table, std::string_view key,
                     std::uint64_t noted) {
    if (noted < table.cleared_at) return true;
    if (table.sequence > noted && table.sequence - noted > signal_cache::eviction_log_size)
        return true;
    for (const auto& [sequence, evicted] : table.eviction_log)
        if (sequence > noted && *evicted == key) return true;
    return false;
}

}  // namespace corvana_core::cache
