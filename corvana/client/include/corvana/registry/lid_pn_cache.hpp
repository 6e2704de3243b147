#pragma once

// The client's LID and phone-number mappings: each mapping once, reachable by LID and by phone
// number, read without a lock. The two main indexes may live in an external cache store handed
// over by the embedder, so their lookups are asynchronous. Writers hold the mutation lock across
// their read-decide-write sequence. Beside the two indexes: the migrated index (which phone
// numbers had their state moved to their current LID), the contact-hash index for device
// notifications, a write tracker, and the device topology that learns every added mapping.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana/registry/device_topology.hpp"
#include "corvana/typed_cache.hpp"
#include "corvana_core/signal_cache/write_tracker.hpp"
#include "corvana_json/lid_pn_json.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {
using LearningSource = corvana_json::LearningSource;
struct LidPnMappingEntry;
}  // namespace corvana_core

namespace corvana {

// One mapping as the client holds it.
struct LidPnEntry {
    std::shared_ptr<const std::string> lid;
    std::shared_ptr<const std::string> phone_number;
    std::int64_t created_at = 0;  // Unix seconds; 0 for the sources that carry no time
    corvana_core::LearningSource learning_source{};
};

// A shared entry's record in an external store.
template <>
struct CacheRecord<std::shared_ptr<const LidPnEntry>> {
    static std::expected<std::string, std::string> encode(
        const std::shared_ptr<const LidPnEntry>& entry);
    static std::expected<std::shared_ptr<const LidPnEntry>, std::string> decode(
        std::string_view text);
};

class LidPnCache {
  public:
    using SharedEntry = std::shared_ptr<const LidPnEntry>;
    using MutationGuard = corvana_runtime::Mutex::Guard;
    using UpdateGuard = MutationGuard;

    // Size and lifetime of all four indexes; `store`, when given, holds the two main indexes
    // ("lid_pn_by_lid", "lid_pn_by_pn"). The write tracker records only when the cache is local
    // and never drops entries by itself (unbounded, no time to live).
    explicit LidPnCache(std::optional<std::uint64_t> capacity = std::nullopt,
                        std::optional<std::chrono::nanoseconds> time_to_live = std::nullopt,
                        std::shared_ptr<DeviceTopology> topology = nullptr,
                        std::shared_ptr<CacheStoreBackend> store = nullptr);

    // Set once; later calls change nothing.
    void attach_topology(std::shared_ptr<DeviceTopology> topology);

    corvana_runtime::Task<MutationGuard> mutation_lock() { return mutation_lock_.lock(); }
    bool updates_locked() const { return mutation_lock_.is_locked(); }

    // The LID user of a phone-number user, and the other way round; none when unknown.
    corvana_runtime::Task<std::optional<std::string>> get_lid_for_phone(std::string phone_user) const;
    corvana_runtime::Task<std::optional<std::string>> get_phone_for_lid(std::string lid_user) const;
    // Copies of whole entries.
    corvana_runtime::Task<std::optional<LidPnEntry>> peek_phone(std::string phone_user) const;
    corvana_runtime::Task<std::optional<LidPnEntry>> peek_lid(std::string lid_user) const;

    // The pair is current in both directions and the phone number's state was moved to it.
    corvana_runtime::Task<bool> get_entry(std::string phone_user, std::string lid_user) const;
    // Whether the migrated index holds exactly this LID for the phone number.
    corvana_runtime::Task<bool> load_from_store(std::string phone_user, std::string lid_user) const;
    // Notes that the phone number's state now lives under this LID.
    corvana_runtime::Task<void> persist_entry(std::string phone_user, std::string lid_user);

    // Stores the entry (callers hold the mutation lock): the LID index always takes it, the
    // phone index unless its entry for the number is newer (an equal time counts as newer).
    // Records the change in the device topology when asked and not suppressed.
    corvana_runtime::Task<void> add_mapping(LidPnEntry entry, bool notify_topology = true);

    // Loads stored mappings under the mutation lock with one topology change for all of them.
    corvana_runtime::Task<void> warm_up(std::vector<corvana_core::LidPnMappingEntry> rows);

    // The maintenance sweep of the local indexes: LID, phone number, then contact hashes.
    void evict_expired();

    // While the count is above zero, added mappings change no topology.
    void suppress_topology_changes() { suppression_.fetch_add(1, std::memory_order_acq_rel); }
    void resume_topology_changes() { suppression_.fetch_sub(1, std::memory_order_acq_rel); }
    std::uint32_t topology_suppression() const {
        return suppression_.load(std::memory_order_acquire);
    }

    // The three-byte contact hash of a user text, and the LID filed under one.
    static std::uint32_t contact_hash(std::string_view user);
    std::optional<std::string> lid_for_contact_hash(std::uint32_t hash) const;

    const corvana_core::WriteTracker& write_tracker() const { return tracker_; }
    bool tracks_writes() const { return tracking_; }
    bool is_external() const { return by_lid_.is_external(); }

  private:
    std::shared_ptr<DeviceTopology> topology() const;

    TypedCache<std::string, SharedEntry> by_lid_;
    TypedCache<std::string, SharedEntry> by_pn_;
    TypedCache<std::uint32_t, std::string> contact_hashes_;
    TypedCache<std::string, std::string> migrated_;
    corvana_runtime::Mutex mutation_lock_;
    corvana_core::WriteTracker tracker_;
    bool tracking_ = false;
    mutable std::mutex topology_mutex_;
    std::shared_ptr<DeviceTopology> topology_;
    std::atomic<std::uint32_t> suppression_{0};
};

}  // namespace corvana
