#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Two helpers of the Signal cache: a shared set of address texts whose non-emptiness other tasks
// read without its lock, and the bounded list of candidates a batch is picked from.
namespace corvana_core::signal_cache {

using SharedText = std::shared_ptr<const std::string>;

struct TextLess {
    using is_transparent = void;
    static std::string_view view(std::string_view s) { return s; }
    static std::string_view view(const SharedText& s) { return *s; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return view(a) < view(b);
    }
};

struct AddressSet {
    std::mutex mutex;
    std::set<SharedText, TextLess> texts;
    // Whether `texts` holds anything, for readers that do not take the lock.
    std::atomic<bool> non_empty{false};
};

// Removes `address` when present; in every case publishes whether the set still holds any.
void remove_address_entry(AddressSet& set, std::string_view address);

// Up to `limit` addresses, preferred ones first.
struct CandidateList {
    std::vector<SharedText> entries;
    std::size_t preferred = 0;
    std::size_t limit = 0;
};

// Offers one candidate. A full list gives up its non-preferred entries, in order, to later
// preferred ones. True once the list holds `limit` preferred entries: the caller stops scanning.
bool offer_candidate(CandidateList& list, SharedText candidate, bool preferred);

}  // namespace corvana_core::signal_cache
