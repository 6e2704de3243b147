#pragma once

// The client's hold on its device record and its store: the current `Device` as one shared
// snapshot behind a read-write lock, and the `Backend` every store operation runs through.
// Changes apply in order under the write lock and mark the record dirty for the next flush.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "corvana_core/device/device.hpp"
#include "corvana_core/store/backend.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

class PersistenceManager {
public:
    PersistenceManager(corvana_core::Device device, std::shared_ptr<corvana_core::Backend> backend,
                       std::shared_ptr<const corvana_runtime::TimeProvider> clock = {});

    // The current record; readers keep it as long as they like, it never changes in place.
    std::shared_ptr<const corvana_core::Device> device() const;
    std::shared_ptr<corvana_core::Backend> backend() const;

    // Applies the change to a copy of the record and publishes the copy. Never fails.
    corvana_runtime::Task<void> update_device(corvana_core::DeviceChange change);
    void apply(corvana_core::DeviceChange change);
    // --- h30k: a change given as code that edits a copy of the record ---
    corvana_runtime::Task<void> modify_device(std::function<void(corvana_core::Device&)> edit);
    // --- end h30k ---

    bool is_dirty() const { return dirty_.load(std::memory_order_acquire); }
    // Saves the record when it changed since the last save; on failure it stays dirty.
    corvana_runtime::Task<corvana_core::StoreResult<void>> flush();

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const corvana_core::Device> device_;
    std::shared_ptr<corvana_core::Backend> backend_;
    std::shared_ptr<const corvana_runtime::TimeProvider> clock_;
    std::atomic<bool> dirty_{false};
    std::atomic<std::uint64_t> version_{0};
};

}  // namespace corvana
