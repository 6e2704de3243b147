#include "corvana/client/persistence.hpp"

#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvana/client.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
namespace asio = corvana_runtime::asio;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_core::Device;
using corvana_core::StoreResult;
using corvana_runtime::Task;

namespace {

constexpr std::string_view target = PersistenceManager::log_target;

// Completes when the signal fires, at once when it already has.
Task<void> wait_for_shutdown(std::shared_ptr<ShutdownSignal> shutdown) {
    auto waiter = shutdown->event.waiter();
    if (shutdown->has_fired()) co_return;
    co_await waiter.wait();
}

// Which of the saver's wake-ups came first.
enum class Wake : std::uint8_t { Change, Interval, Shutdown };

Task<Wake> wait_for_wake(std::shared_ptr<corvana_runtime::Notify> notify,
                         corvana_runtime::Runtime& runtime, std::chrono::nanoseconds interval,
                         std::shared_ptr<ShutdownSignal> shutdown) {
    // Registered before the manager is let go, so a change made meanwhile is not missed.
    auto listener = notify->waiter();
    if (!shutdown) {
        auto raced = co_await (listener.wait() || runtime.sleep(interval));
        co_return raced.index() == 0 ? Wake::Change : Wake::Interval;
    }
    auto raced = co_await (listener.wait() || runtime.sleep(interval) ||
                           wait_for_shutdown(std::move(shutdown)));
    switch (raced.index()) {
        case 0:
            co_return Wake::Change;
        case 1:
            co_return Wake::Interval;
        default:
            co_return Wake::Shutdown;
    }
}

}  // namespace

PersistenceManager::PersistenceManager(Device device,
                                       std::shared_ptr<corvana_core::Backend> backend,
                                       std::shared_ptr<const corvana_runtime::TimeProvider> clock)
    : backend_(std::move(backend)),
      clock_(std::move(clock)),
      device_(std::move(device)),
      snapshot_(std::make_shared<const Device>(device_)) {}

Task<StoreResult<std::shared_ptr<PersistenceManager>>> PersistenceManager::create(
    std::shared_ptr<corvana_core::Backend> backend,
    std::shared_ptr<const corvana_runtime::TimeProvider> clock) {
    log::debug(target, "PersistenceManager: Ensuring device row exists.");
    auto exists = co_await backend->device_exists();
    if (!exists) co_return std::unexpected(exists.error());
    if (!*exists) {
        log::debug(target, "PersistenceManager: No device row found. Creating new device row.");
        auto created = co_await backend->create_new_device();
        if (!created) co_return std::unexpected(created.error());
        log::debug(target, "PersistenceManager: Created device row with id={}", *created);
    }
    log::debug(target, "PersistenceManager: Attempting to load device data via Backend.");
    auto loaded = co_await backend->load_device_data();
    if (!loaded) co_return std::unexpected(loaded.error());
    std::optional<Device> record = std::move(*loaded);
    if (!record) {
        log::debug(target,
                   "PersistenceManager: No data yet; initializing default Device in memory.");
        record.emplace(Device::generate());
    } else {
        log::debug(target, "PersistenceManager: Loaded existing device data. Initializing Device.");
    }
    co_return std::make_shared<PersistenceManager>(std::move(*record), std::move(backend),
                                                   std::move(clock));
}

std::shared_ptr<const Device> PersistenceManager::get_device_snapshot() const {
    std::shared_lock lock(snapshot_mutex_);
    return snapshot_;
}

void PersistenceManager::apply_locked(const DeviceEdit& change) {
    change(device_);
    auto published = std::make_shared<const Device>(device_);
    {
        std::unique_lock lock(snapshot_mutex_);
        snapshot_.swap(published);
    }
    // Only after the copy is out: a flush that takes the flag then saves this very copy.
    dirty_->store(true, std::memory_order_release);
}

Task<void> PersistenceManager::modify_device(DeviceEdit change) {
    {
        auto writing = co_await device_lock_.write();
        apply_locked(change);
    }
    save_notify_->notify_one();
}

namespace {

PersistenceManager::DeviceEdit command_edit(
    corvana_core::DeviceChange change, std::shared_ptr<const corvana_runtime::TimeProvider> clock) {
    return [clock = std::move(clock), change = std::move(change)](Device& device) {
        if (clock) {
            corvana_core::DeviceChange::apply(device, change, *clock);
        } else {
            corvana_core::DeviceChange::apply(device, change);
        }
    };
}

}  // namespace

Task<void> PersistenceManager::update_device(corvana_core::DeviceChange change) {
    DeviceEdit edit = command_edit(std::move(change), clock_);
    auto modified = modify_device(std::move(edit));
    co_await std::move(modified);
}

bool PersistenceManager::apply(corvana_core::DeviceChange change) {
    auto writing = device_lock_.try_write();
    if (!writing) return false;
    apply_locked(command_edit(std::move(change), clock_));
    writing.reset();
    save_notify_->notify_one();
    return true;
}

Task<void> PersistenceManager::save_to_backend(std::shared_ptr<corvana_core::Backend> backend,
                                               std::shared_ptr<const Device> snapshot,
                                               corvana_runtime::OneShot<SaveResult>::Sender done) {
    auto saved = co_await backend->save_device_data(*snapshot);
    (void)done.set_value(std::move(saved));
}

Task<std::optional<StoreResult<void>>> PersistenceManager::finish_pending_save(
    std::optional<PendingSave>& slot) {
    if (!slot) co_return std::nullopt;
    auto received = co_await slot->receive();
    slot.reset();
    SaveResult outcome = received
                             ? std::move(*received)
                             : SaveResult(std::unexpected(corvana_core::StoreError{
                                   corvana_core::StoreError::Validation{"device save abandoned"}}));
    if (!outcome) dirty_->store(true, std::memory_order_release);
    co_return outcome;
}

Task<StoreResult<void>> PersistenceManager::flush() {
    auto slot_guard = co_await save_slot_lock_.lock();
    auto earlier = co_await finish_pending_save(save_slot_);
    if (earlier && !*earlier) co_return std::move(*earlier);
    if (!dirty_->load(std::memory_order_acquire)) co_return StoreResult<void>{};

    std::shared_ptr<const Device> snapshot;
    {
        // Under the read side no change is half applied: its copy is out before its flag is set.
        auto reading = co_await device_lock_.read();
        if (!dirty_->exchange(false, std::memory_order_acq_rel)) co_return StoreResult<void>{};
        snapshot = get_device_snapshot();
    }

    // The save runs as a task of its own: a caller that gives up waiting leaves it in the slot
    // for the next flush to finish, so no outcome is lost.
    auto [sender, receiver] = corvana_runtime::OneShot<SaveResult>::make();
    save_slot_.emplace(std::move(receiver));
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, save_to_backend(backend_, std::move(snapshot), std::move(sender)),
                   [](std::exception_ptr error) {
                       if (error) log::error(target, "Device save task failed unexpectedly");
                   });
    auto outcome = co_await finish_pending_save(save_slot_);
    co_return std::move(*outcome);
}

corvana_runtime::AbortHandle PersistenceManager::start_background_saver(
    const std::shared_ptr<PersistenceManager>& manager, corvana_runtime::Runtime& runtime,
    std::chrono::nanoseconds interval, std::shared_ptr<ShutdownSignal> shutdown) {
    std::weak_ptr<PersistenceManager> weak = manager;
    log::debug(target, "Background saver started (interval {})",
               corvana_runtime::debug_duration(interval));
    return runtime.spawn(
        run_background_saver(interval, std::move(weak), runtime, std::move(shutdown)));
}

Task<void> PersistenceManager::run_background_saver(std::chrono::nanoseconds interval,
                                                    std::weak_ptr<PersistenceManager> weak,
                                                    corvana_runtime::Runtime& runtime,
                                                    std::shared_ptr<ShutdownSignal> shutdown) {
    std::uint32_t failures = 0;
    bool present = false;
    if (auto manager = weak.lock()) {
        present = true;
        auto first = co_await manager->flush();
        if (!first) {
            log::error(target, "Background saver: initial flush failed: {}", first.error());
            failures = 1;
        }
    }
    while (present) {
        std::shared_ptr<corvana_runtime::Notify> notify;
        if (auto manager = weak.lock()) notify = manager->save_notify_;
        if (!notify) break;
        const Wake wake = co_await wait_for_wake(std::move(notify), runtime, interval, shutdown);

        auto manager = weak.lock();
        if (!manager) break;
        auto flushed = co_await manager->flush();
        if (wake == Wake::Shutdown) {
            if (!flushed) {
                log::error(target, "Background saver: final flush on shutdown failed: {}",
                           flushed.error());
            } else {
                log::debug(target, "Background saver received shutdown; final flush complete.");
            }
            co_return;
        }
        if (flushed) {
            failures = 0;
            continue;
        }
        ++failures;
        if (failures >= saver_failure_limit) {
            manager->saver_halted_->store(true, std::memory_order_release);
            log::error(target,
                       "Background saver: {} consecutive flush failures, halting to prevent silent "
                       "data loss. Last error: {}",
                       failures, flushed.error());
            co_return;
        }
        log::error(target, "Background saver flush failed ({}/{}): {}", failures,
                   saver_failure_limit, flushed.error());
    }
    log::debug(target, "PersistenceManager dropped, exiting background saver.");
}

corvana_core::StoreTask<std::vector<corvana_core::SenderKeyDeviceStatus>>
PersistenceManager::get_sender_key_devices(std::string group) {
    auto devices = co_await backend_->get_sender_key_devices(std::move(group));
    co_return devices;
}

corvana_core::StoreTask<void> PersistenceManager::set_sender_key_status(
    std::string group, std::vector<corvana_core::SenderKeyDeviceStatus> entries) {
    auto stored = co_await backend_->set_sender_key_status(std::move(group), std::move(entries));
    co_return stored;
}

}  // namespace corvana
