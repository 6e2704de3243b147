#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The call-control state of one connection, which the call signalling owns and which does not
// outlive the connection.
namespace corvana_core::call_control {

template <class Record, class Entry>
struct CallControlState {
    std::mutex calls_mutex;
    std::unordered_map<std::string, Record> calls;
    std::mutex entries_mutex;
    std::vector<Entry> entries;
    std::mutex call_ids_mutex;
    std::unordered_set<std::string> call_ids;
};

// Empties all three structures, one lock at a time. Call records are dropped only after the
// calls lock is released: dropping one can wake tasks or close channels that take registry locks
// themselves. A record type with `clear_buffer()` has that buffer released under the lock first.
template <class Record, class Entry>
void clear_on_disconnect(CallControlState<Record, Entry>& state) {
    {
        std::lock_guard lock(state.call_ids_mutex);
        state.call_ids.clear();
    }
    {
        std::lock_guard lock(state.entries_mutex);
        state.entries.clear();
    }
    std::vector<Record> dropped;
    {
        std::lock_guard lock(state.calls_mutex);
        dropped.reserve(state.calls.size());
        for (auto& [id, record] : state.calls) {
            if constexpr (requires { record.clear_buffer(); }) record.clear_buffer();
            dropped.push_back(std::move(record));
        }
        state.calls.clear();
    }
    dropped.clear();
}

}  // namespace corvana_core::call_control
