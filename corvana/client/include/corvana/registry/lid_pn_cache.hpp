#pragma once

// The client's LID and phone-number mappings in memory: each mapping once, reachable by LID and by
// phone number, read without a lock. Writers hold the update lock across their read-decide-write
// sequence. Beside the two indexes: the phone-to-LID text index (which mappings are settled in the
// store and migrated), the contact-hash index for device notifications, a write tracker, and the
// device topology that learns every added mapping.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvana/portable_cache.hpp"
#include "corvana/registry/device_topology.hpp"
#include "corvana_core/signal_cache/write_tracker.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {
enum class LearningSource : std::uint8_t;
}  // namespace corvana_core

namespace corvana {

// One mapping as the client holds it.
struct LidPnEntry {
    std::shared_ptr<const std::string> lid;
    std::shared_ptr<const std::string> phone_number;
    std::int64_t created_at = 0;  // Unix seconds; 0 for the sources that carry no time
    corvana_core::LearningSource learning_source{};
};

class LidPnCache {
  public:
    using SharedEntry = std::shared_ptr<const LidPnEntry>;
    using UpdateGuard = corvana_runtime::Mutex::Guard;

    // Size and lifetime of all four indexes; the write tracker records only when the cache never
    // drops entries by itself (unbounded, no time to live).
    explicit LidPnCache(std::optional<std::uint64_t> capacity = std::nullopt,
                        std::optional<std::chrono::nanoseconds> time_to_live = std::nullopt,
                        std::shared_ptr<DeviceTopology> topology = nullptr);

    // Set once; later calls change nothing.
    void attach_topology(std::shared_ptr<DeviceTopology> topology);

    // Writers of mappings hold it across their read-decide-write sequence; taken before the
    // device topology's lock.
    corvana_runtime::Task<UpdateGuard> mutation_lock() { return update_lock_.lock(); }
    bool updates_locked() const { return update_lock_.is_locked(); }

    // The LID user of a phone-number user, and the other way round; none when unknown. The
    // lookups are tasks: the indexes may live in an external cache store.
    corvana_runtime::Task<std::optional<std::string>> get_lid_for_phone(std::string phone_user) const;
    corvana_runtime::Task<std::optional<std::string>> get_phone_for_lid(std::string lid_user) const;
    // Copies of whole entries.
    corvana_runtime::Task<std::optional<LidPnEntry>> peek_phone(std::string phone_user) const;
    corvana_runtime::Task<std::optional<LidPnEntry>> peek_lid(std::string lid_user) const;

    // The pair is current in both directions and already settled in the store.
    corvana_runtime::Task<bool> get_entry(std::string phone_user, std::string lid_user) const;
    // Whether the pair is settled (stored and migrated); `persist_entry` notes that it is.
    corvana_runtime::Task<bool> load_from_store(std::string phone_user, std::string lid_user) const;
    corvana_runtime::Task<void> persist_entry(std::string phone_user, std::string lid_user);

    // Stores the entry: the LID index always takes it, the phone index unless its entry for the
    // number is newer. Callers hold the mutation lock.
    corvana_runtime::Task<void> add_mapping(LidPnEntry entry, bool notify_topology = true);

    // The three-byte contact hash of a user text, and the LID filed under one.
    static std::uint32_t contact_hash(std::string_view user);
    std::optional<std::string> lid_for_contact_hash(std::uint32_t hash) const;

    const corvana_core::WriteTracker& write_tracker() const { return tracker_; }
    bool tracks_writes() const { return tracking_; }

  private:
    using TextCache = PortableCache<std::string, std::string>;
    using EntryCache = PortableCache<std::string, SharedEntry>;

    corvana_runtime::Mutex update_lock_;
    EntryCache by_lid_;
    EntryCache by_pn_;
    TextCache pn_to_lid_text_;
    PortableCache<std::uint32_t, std::string> contact_hashes_;
    corvana_core::WriteTracker tracker_;
    bool tracking_ = false;
    mutable std::mutex topology_mutex_;
    std::shared_ptr<DeviceTopology> topology_;
};

}  // namespace corvana
