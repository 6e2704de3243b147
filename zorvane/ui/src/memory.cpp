#include "zorvane_ui/memory.hpp"

#include <algorithm>
#include <bit>

namespace zorvane_ui {
namespace {

// A window's worth of widgets, so the first frames do not rehash again and again.
constexpr std::size_t initial_buckets = 512;

}  // namespace

std::size_t IdMemory::KeyHash::operator()(const Key& key) const noexcept {
    // Ids are mixed already; the type's address only needs spreading over the high bits.
    const auto type = static_cast<std::uint64_t>(std::bit_cast<std::uintptr_t>(key.type));
    return static_cast<std::size_t>(key.id.value() ^ (type * 0x9e3779b97f4a7c15ULL));
}

IdMemory::IdMemory() {
    entries_.reserve(initial_buckets);
}

IdMemory::~IdMemory() = default;
IdMemory::IdMemory(IdMemory&&) noexcept = default;
IdMemory& IdMemory::operator=(IdMemory&&) noexcept = default;

void IdMemory::begin_frame(ViewportId viewport) {
    clock_of(viewport);
    open_.push_back(viewport);
    follow_innermost_frame();
}

void IdMemory::end_frame() {
    if (open_.empty()) return;  // an end without a begin has nothing to sweep
    const ViewportId viewport = open_.back();
    open_.pop_back();
    Clock& clock = clock_of(viewport);
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& entry = item.second;
        return !entry.persistent && entry.owner == viewport && entry.frame != clock.frame;
    });
    ++clock.frame;
    follow_innermost_frame();
}

void IdMemory::forget_viewport(ViewportId viewport) {
    std::erase_if(entries_, [&](const auto& item) {
        return !item.second.persistent && item.second.owner == viewport;
    });
    // A viewport whose frame is still open keeps counting; the others start afresh if they
    // come back.
    if (std::find(open_.begin(), open_.end(), viewport) == open_.end()) {
        std::erase_if(clocks_, [&](const Clock& clock) { return clock.viewport == viewport; });
        follow_innermost_frame();
    }
}

void IdMemory::clear() {
    entries_.clear();
}

IdMemory::Entry* IdMemory::find(const Key& key) {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

const IdMemory::Entry* IdMemory::find(const Key& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

IdMemory::Entry& IdMemory::emplace(const Key& key, std::unique_ptr<memory_detail::Slot> slot) {
    Entry& entry = entries_[key];
    entry.slot = std::move(slot);
    return entry;
}

void IdMemory::erase(const Key& key) {
    entries_.erase(key);
}

IdMemory::Clock& IdMemory::clock_of(ViewportId viewport) {
    const auto found = std::find_if(clocks_.begin(), clocks_.end(),
                                    [&](const Clock& clock) { return clock.viewport == viewport; });
    if (found != clocks_.end()) return *found;
    return clocks_.emplace_back(Clock{viewport, 0});
}

void IdMemory::follow_innermost_frame() {
    current_viewport_ = open_.empty() ? ViewportId::root() : open_.back();
    current_frame_ = clock_of(current_viewport_).frame;
}

}  // namespace zorvane_ui
