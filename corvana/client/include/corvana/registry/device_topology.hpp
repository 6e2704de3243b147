#pragma once

// Who changed when in other users' addressing state (device lists, LID mappings): an update lock
// that serialises the writers of device lists, a generation, and a bounded log of recent changes
// keyed by hashes of user texts. A slow reader notes the generation before its network query and
// checks, under the update lock, that nobody touched its users since.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class DeviceTopology {
  public:
    // The log keeps at most this many keys over all its entries.
    static constexpr std::uint64_t key_budget = 4096;

    struct Entry {
        std::uint64_t generation = 0;
        std::vector<std::uint64_t> keys;  // ascending, no duplicates, never empty
    };

    // Waits for the update lock; it is held across awaits.
    corvana_runtime::Task<corvana_runtime::Mutex::Guard> lock() { return update_lock_.lock(); }
    bool is_locked() const { return update_lock_.is_locked(); }

    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // One change touching `keys` (as `keys_of` builds them; may be empty, which only raises the
    // generation).
    void record_change(const std::vector<std::uint64_t>& keys);
    // The same for two user texts.
    void record_change(std::string_view first, std::string_view second);
    // One change touching these user texts; hashed before the log's lock is taken.
    void bump(std::span<const std::string_view> users);
    void bump(std::span<const std::string> users);
    void bump(std::initializer_list<std::string_view> users) {
        bump(std::span<const std::string_view>(users.begin(), users.size()));
    }

    // True when no change recorded after `since` touches any of `keys` (sorted, deduplicated);
    // false also when the log no longer reaches back to `since`.
    bool unchanged_since(std::uint64_t since, std::span<const std::uint64_t> keys) const;

    // The key hashes of user texts: hashed, sorted ascending, duplicates removed.
    static std::vector<std::uint64_t> keys_of(std::span<const std::string_view> users);
    static std::vector<std::uint64_t> keys_of(std::initializer_list<std::string_view> users) {
        return keys_of(std::span<const std::string_view>(users.begin(), users.size()));
    }

    // For checks.
    std::size_t entry_count() const;
    std::uint64_t total_keys() const;
    std::uint64_t evicted_through() const;

  private:
    corvana_runtime::Mutex update_lock_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex log_mutex_;
    std::deque<Entry> entries_;
    std::uint64_t total_keys_ = 0;
    std::uint64_t evicted_through_ = 0;
};

}  // namespace corvana
