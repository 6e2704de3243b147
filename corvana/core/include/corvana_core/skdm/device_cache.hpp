#pragma once

#include <cstdint>
#include <memory>

#include "corvana_binary/jid.hpp"

namespace corvana_core::skdm {

// The outcome of a lookup in the cache of a group's sender-key device lists; the values index
// the cache's outcome counters.
enum class CacheOutcome : std::uint8_t {
    Fresh = 0,          // the cached list may be used
    Missing = 1,        // no cached entry
    FirstInput = 2,     // the first shared input is another record now
    SecondInput = 3,    // the second shared input is another record now
    Generation = 4,     // the generation moved on
    Group = 5,          // the entry belongs to another group
};

// What a cached device list was computed from. The inputs are held weakly: the entry must not
// keep them alive, and only their identity counts (the same record, not an equal one).
template <class First, class Second>
struct CacheEntry {
    std::weak_ptr<const First> first_input;
    std::weak_ptr<const Second> second_input;
    std::uint64_t generation = 0;
    corvana_binary::Jid group;
};

namespace detail {
// Same control block: an expired record never matches a new one that reuses its address.
template <class T>
bool same_record(const std::weak_ptr<const T>& held, const std::shared_ptr<const T>& current) {
    return !held.owner_before(current) && !current.owner_before(held);
}
}  // namespace detail

// Why the entry no longer fits the current inputs, the first difference in field order; Fresh
// when none.
template <class First, class Second>
CacheOutcome cache_entry_stale_reason(const CacheEntry<First, Second>& entry,
                                      const std::shared_ptr<const First>& first_input,
                                      const std::shared_ptr<const Second>& second_input,
                                      std::uint64_t generation, const corvana_binary::Jid& group) {
    if (!detail::same_record(entry.first_input, first_input)) return CacheOutcome::FirstInput;
    if (!detail::same_record(entry.second_input, second_input)) return CacheOutcome::SecondInput;
    if (entry.generation != generation) return CacheOutcome::Generation;
    if (!(entry.group == group)) return CacheOutcome::Group;
    return CacheOutcome::Fresh;
}

}  // namespace corvana_core::skdm
