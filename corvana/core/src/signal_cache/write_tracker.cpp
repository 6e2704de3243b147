#include "corvana_core/signal_cache/write_tracker.hpp"

#include <limits>

#include "corvana_core/devices/key_hash.hpp"

namespace corvana_core {

namespace {
constexpr std::uint64_t max_sequence = std::numeric_limits<std::uint64_t>::max();
}

bool WriteTracker::advance_locked() {
    if (state_.writes_in_progress == 0) state_.run_start = state_.next_sequence;
    ++state_.writes_in_progress;
    if (state_.next_sequence == max_sequence) return false;
    ++state_.next_sequence;
    return state_.next_sequence != max_sequence;
}

void WriteTracker::begin_write(std::string_view user_text) {
    begin_write(std::span<const std::string_view>(&user_text, 1));
}

void WriteTracker::begin_write(std::span<const std::string_view> user_texts) {
    std::lock_guard lock(mutex_);
    if (!advance_locked()) return;
    for (const auto text : user_texts) {
        if (state_.records.size() == capacity) {
            const auto dropped = state_.records.front().first;
            state_.records.pop_front();
            state_.oldest_covered = dropped == max_sequence ? max_sequence : dropped + 1;
        }
        state_.records.emplace_back(state_.next_sequence, device_topology::key_hash(text));
    }
}

void WriteTracker::end_write() {
    std::lock_guard lock(mutex_);
    if (state_.writes_in_progress != 0) --state_.writes_in_progress;
}

void WriteTracker::invalidate_all() {
    std::lock_guard lock(mutex_);
    if (!advance_locked()) return;
    state_.oldest_covered = state_.next_sequence;
    state_.records.clear();
}

std::optional<std::uint64_t> WriteTracker::snapshot() const {
    std::lock_guard lock(mutex_);
    if (state_.next_sequence == max_sequence) return std::nullopt;
    if (state_.writes_in_progress != 0) return state_.run_start;
    return state_.next_sequence;
}

bool WriteTracker::changed_since(std::uint64_t since,
                                 std::initializer_list<std::uint64_t> users) const {
    std::lock_guard lock(mutex_);
    if (state_.next_sequence == max_sequence || since < state_.oldest_covered) return true;
    for (auto it = state_.records.rbegin(); it != state_.records.rend() && it->first > since; ++it)
        for (const auto user : users)
            if (it->second == user) return true;
    return false;
}

WriteTracker::State WriteTracker::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace corvana_core
