#include "corvana_core/signal_cache/address_sets.hpp"

#include <utility>

namespace corvana_core::signal_cache {

void remove_address_entry(AddressSet& set, std::string_view address) {
    std::lock_guard lock(set.mutex);
    if (auto it = set.texts.find(address); it != set.texts.end()) set.texts.erase(it);
    set.non_empty.store(!set.texts.empty(), std::memory_order_release);
}

bool offer_candidate(CandidateList& list, SharedText candidate, bool preferred) {
    if (list.preferred == list.limit) return true;
    if (list.entries.size() == list.limit) {
        if (!preferred) return false;
        list.entries[list.preferred] = std::move(candidate);
        ++list.preferred;
    } else {
        if (list.entries.empty()) list.entries.reserve(list.limit);
        list.entries.push_back(std::move(candidate));
        if (preferred) {
            std::swap(list.entries.back(), list.entries[list.preferred]);
            ++list.preferred;
        }
    }
    return list.preferred == list.limit;
}

}  // namespace corvana_core::signal_cache
