#pragma once

// The client's hold on its device record and its store. Every change of the record goes through
// the manager: applied in order under the device lock, published at once as an immutable snapshot,
// marked dirty and saved later by a flush, usually the background saver's.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_core/device/device.hpp"
#include "corvana_core/store/backend.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/oneshot.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/rw_lock.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

struct ShutdownSignal;

class PersistenceManager {
  public:
    static constexpr std::string_view log_target = "corvana::store::persistence_manager";
    // The saver stops at this many consecutive failed flushes rather than fail on silently.
    static constexpr std::uint32_t saver_failure_limit = 10;

    using DeviceEdit = std::function<void(corvana_core::Device&)>;

    // A manager over a record already loaded; `clock` stamps version changes.
    PersistenceManager(corvana_core::Device device, std::shared_ptr<corvana_core::Backend> backend,
                       std::shared_ptr<const corvana_runtime::TimeProvider> clock = {});

    // Makes sure the store has a device row and loads it; an empty row gives a fresh device.
    // Fails with the first store error.
    static corvana_runtime::Task<corvana_core::StoreResult<std::shared_ptr<PersistenceManager>>>
    create(std::shared_ptr<corvana_core::Backend> backend,
           std::shared_ptr<const corvana_runtime::TimeProvider> clock = {});

    // The record as of the last completed change; it never changes in place.
    std::shared_ptr<const corvana_core::Device> get_device_snapshot() const;
    std::shared_ptr<const corvana_core::Device> device() const { return get_device_snapshot(); }
    std::shared_ptr<corvana_core::Backend> backend() const { return backend_; }

    // Applies the edit under the device lock, publishes the result and wakes the saver. Never
    // fails; a change that leaves every field as it was still counts as a change.
    corvana_runtime::Task<void> modify_device(DeviceEdit change);
    corvana_runtime::Task<void> update_device(corvana_core::DeviceChange change);
    // The same without waiting, for set-up outside any task: false, and nothing changed, while a
    // change or a flush holds the device lock.
    bool apply(corvana_core::DeviceChange change);

    bool is_dirty() const { return dirty_->load(std::memory_order_acquire); }
    // Set when the saver stopped after too many failures; explicit flushes still work.
    bool saver_halted() const { return saver_halted_->load(std::memory_order_acquire); }

    // Saves the record when it has unsaved changes. Flushes run one at a time; a save whose
    // flush was abandoned is finished, and reported, by the next flush first. A failed save leaves
    // the record dirty.
    corvana_runtime::Task<corvana_core::StoreResult<void>> flush();

    // Starts the saver task: it flushes at once, then after every change, every `interval`, and
    // a last time when `shutdown` fires. It holds the manager weakly and ends when it is gone.
    static corvana_runtime::AbortHandle start_background_saver(
        const std::shared_ptr<PersistenceManager>& manager, corvana_runtime::Runtime& runtime,
        std::chrono::nanoseconds interval, std::shared_ptr<ShutdownSignal> shutdown);

    // The store's sender-key bookkeeping, passed through unchanged.
    corvana_core::StoreTask<std::vector<corvana_core::SenderKeyDeviceStatus>>
    get_sender_key_devices(std::string group);
    corvana_core::StoreTask<void> set_sender_key_status(
        std::string group, std::vector<corvana_core::SenderKeyDeviceStatus> entries);

  private:
    // Under the device lock's write side.
    void apply_locked(const DeviceEdit& change);
    using SaveResult = corvana_core::StoreResult<void>;
    using PendingSave = corvana_runtime::OneShot<SaveResult>::Receiver;

    static corvana_runtime::Task<void> save_to_backend(
        std::shared_ptr<corvana_core::Backend> backend,
        std::shared_ptr<const corvana_core::Device> snapshot,
        corvana_runtime::OneShot<SaveResult>::Sender done);
    // Drives the save held in the slot to its end and empties the slot; none when it was empty.
    corvana_runtime::Task<std::optional<SaveResult>> finish_pending_save(
        std::optional<PendingSave>& slot);
    static corvana_runtime::Task<void> run_background_saver(
        std::chrono::nanoseconds interval, std::weak_ptr<PersistenceManager> weak,
        corvana_runtime::Runtime& runtime, std::shared_ptr<ShutdownSignal> shutdown);

    std::shared_ptr<corvana_core::Backend> backend_;
    std::shared_ptr<const corvana_runtime::TimeProvider> clock_;

    corvana_runtime::RwLock device_lock_;
    corvana_core::Device device_;  // guarded by device_lock_

    mutable std::shared_mutex snapshot_mutex_;
    std::shared_ptr<const corvana_core::Device> snapshot_;

    std::shared_ptr<std::atomic<bool>> dirty_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> saver_halted_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<corvana_runtime::Notify> save_notify_ =
        std::make_shared<corvana_runtime::Notify>();

    corvana_runtime::Mutex save_slot_lock_;
    std::optional<PendingSave> save_slot_;  // guarded by save_slot_lock_
};

}  // namespace corvana
