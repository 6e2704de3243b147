#include "corvana/client/persistence.hpp"

#include <utility>

namespace corvana {

PersistenceManager::PersistenceManager(corvana_core::Device device,
                                       std::shared_ptr<corvana_core::Backend> backend,
                                       std::shared_ptr<const corvana_runtime::TimeProvider> clock)
    : device_(std::make_shared<const corvana_core::Device>(std::move(device))),
      backend_(std::move(backend)),
      clock_(std::move(clock)) {}

std::shared_ptr<const corvana_core::Device> PersistenceManager::device() const {
    std::shared_lock lock(mutex_);
    return device_;
}

std::shared_ptr<corvana_core::Backend> PersistenceManager::backend() const {
    std::shared_lock lock(mutex_);
    return backend_;
}

void PersistenceManager::apply(corvana_core::DeviceChange change) {
    std::unique_lock lock(mutex_);
    auto next = std::make_shared<corvana_core::Device>(*device_);
    if (clock_) {
        corvana_core::DeviceChange::apply(*next, std::move(change), *clock_);
    } else {
        corvana_core::DeviceChange::apply(*next, std::move(change));
    }
    device_ = std::move(next);
    version_.fetch_add(1, std::memory_order_acq_rel);
    dirty_.store(true, std::memory_order_release);
}

corvana_runtime::Task<void> PersistenceManager::update_device(corvana_core::DeviceChange change) {
    apply(std::move(change));
    co_return;
}

// --- h30k ---
corvana_runtime::Task<void> PersistenceManager::modify_device(
    std::function<void(corvana_core::Device&)> edit) {
    {
        std::unique_lock lock(mutex_);
        auto next = std::make_shared<corvana_core::Device>(*device_);
        edit(*next);
        device_ = std::move(next);
        version_.fetch_add(1, std::memory_order_acq_rel);
        dirty_.store(true, std::memory_order_release);
    }
    co_return;
}
// --- end h30k ---

corvana_runtime::Task<corvana_core::StoreResult<void>> PersistenceManager::flush() {
    if (!dirty_.load(std::memory_order_acquire)) co_return corvana_core::StoreResult<void>{};
    // A change that lands while the save runs keeps the record dirty for the next flush.
    const std::uint64_t saving = version_.load(std::memory_order_acquire);
    dirty_.store(false, std::memory_order_release);
    auto snapshot = device();
    auto store = backend();
    auto saved = co_await store->save_device_data(*snapshot);
    if (!saved || version_.load(std::memory_order_acquire) != saving) {
        dirty_.store(true, std::memory_order_release);
    }
    co_return saved;
}

}  // namespace corvana
