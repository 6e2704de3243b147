#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana/sessions/sessions.hpp"
#include "corvana_core/device/signal_keys.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "corvana_core/prekeys/prekeys.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_core/signal_cache/store_adapter.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/address.hpp"
#include "corvana_signal/protocol/session.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
namespace core_prekeys = corvana_core::prekeys;
using corvana_binary::Jid;
using corvana_core::IqError;
using corvana_runtime::Task;
using sessions::SessionError;

namespace {

constexpr std::string_view prekeys_target = "corvana::prekeys";
constexpr std::uint16_t unregistered_code = 406;

// The key fetch as a typed request: the answer is read against the account identities.
struct KeyFetchSpec {
    corvana_core::InfoQuery query;
    std::shared_ptr<const core_prekeys::KnownAccountKeys> known;

    corvana_core::InfoQuery build_iq() const { return query; }
    std::expected<core_prekeys::PreKeyFetchResult, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const {
        return core_prekeys::parse_prekey_bundles(answer.as_ref(), *known);
    }
};

// The Signal layer's view of the client's device record and store.
class PersistenceSnapshots final : public corvana_core::DeviceSnapshotSource {
  public:
    explicit PersistenceSnapshots(std::shared_ptr<PersistenceManager> persistence)
        : persistence_(std::move(persistence)) {}
    Task<Snapshot> device_snapshot() override {
        co_return Snapshot{persistence_->device(), persistence_->backend()};
    }

  private:
    std::shared_ptr<PersistenceManager> persistence_;
};

struct AccountLoads {
    Client* client = nullptr;
    std::vector<Jid> companions;
    std::vector<std::optional<std::array<std::uint8_t, 32>>> keys;
};

Task<void> load_one_account(std::shared_ptr<AccountLoads> loads, std::size_t index) {
    Jid companion = loads->companions[index];
    auto key = co_await loads->client->load_account_identity(std::move(companion));
    loads->keys[index] = key;
}

bool is_unregistered(const IqError& error) {
    const auto* server = std::get_if<IqError::ServerError>(&error.kind);
    return server && server->code == unregistered_code;
}

// Keeps its own hold on the client while the change is handled.
Task<void> identity_change_task(std::shared_ptr<Client> client, Jid device) {
    co_await client->handle_local_identity_change(std::move(device));
}

}  // namespace

Task<std::optional<std::array<std::uint8_t, 32>>> Client::load_account_identity(Jid companion) {
    const Jid primary = companion.with_device(0);
    auto store = persistence_->backend();
    const auto address = corvana_signal::ProtocolAddress::from_jid(primary);
    auto identity = co_await signal_cache_->get_identity(address, *store);
    if (!identity) {
        log::debug(prekeys_target, "ADV fallback: failed to load account identity for {}: {}",
                   primary.to_string(), identity.error().to_string());
        co_return std::nullopt;
    }
    if (!*identity || (*identity)->size() != 32) co_return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy_n((*identity)->begin(), 32, key.begin());
    co_return key;
}

Task<std::expected<core_prekeys::PreKeyFetchResult, IqError>> Client::fetch_prekey_bundles(
    std::vector<Jid> devices, core_prekeys::PreKeyFetchReason reason) {
    auto loads = std::make_shared<AccountLoads>();
    loads->client = this;
    for (const Jid& device : devices) {
        if (device.device != 0) loads->companions.push_back(device);
    }
    loads->keys.resize(loads->companions.size());
    std::function<Task<void>(std::size_t)> job = [loads](std::size_t index) {
        return load_one_account(loads, index);
    };
    co_await sessions::for_each_bounded(loads->companions.size(), sessions::max_concurrent_checks,
                                        std::move(job));
    auto known = std::make_shared<core_prekeys::KnownAccountKeys>();
    for (std::size_t i = 0; i < loads->companions.size(); ++i) {
        if (loads->keys[i]) known->insert_or_assign(loads->companions[i], *loads->keys[i]);
    }

    core_prekeys::PreKeyFetchRequest request{std::move(devices), std::move(reason)};
    KeyFetchSpec spec{core_prekeys::build_key_fetch_iq(request), std::move(known)};
    auto fetched = co_await execute_iq(std::move(spec));
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    // A companion whose device identity nobody could check is not trusted with a session.
    for (const Jid& unchecked : fetched->unchecked) fetched->bundles.erase(unchecked);
    for (const auto& [device, bundle] : fetched->bundles) {
        log::debug(prekeys_target, "Successfully parsed pre-key bundle for {}", device.to_string());
    }
    co_return std::move(*fetched);
}

Task<std::expected<std::size_t, SessionError>> Client::establish_session_batch(
    std::vector<Jid> batch) {
    if (batch.empty()) co_return std::size_t{0};
    const std::size_t requested = batch.size();
    auto fetched =
        co_await fetch_prekey_bundles(batch, core_prekeys::PreKeyFetchReason::identity());
    if (!fetched) {
        if (is_unregistered(fetched.error())) {
            session_stats_.devices_rejected.fetch_add(requested, std::memory_order_relaxed);
            log::debug(sessions::log_target,
                       "Prekey fetch returned 406 for {} device(s); refreshing their device lists "
                       "before failing the send",
                       requested);
            co_await invalidate_device_lists(batch);
        } else {
            session_stats_.fetch_failures.fetch_add(requested, std::memory_order_relaxed);
        }
        co_return std::unexpected(SessionError{SessionError::Fetch{std::move(fetched.error())}});
    }

    const auto& rejected = fetched->rejected;
    session_stats_.devices_rejected.fetch_add(rejected.size(), std::memory_order_relaxed);
    std::vector<Jid> unregistered;
    std::optional<Jid> rejected_primary;
    for (const auto& [device, code] : rejected) {
        if (code != unregistered_code) continue;
        unregistered.push_back(device);
        if (device.device == 0 && !rejected_primary) rejected_primary = device;
    }
    if (!unregistered.empty()) {
        log::debug(sessions::log_target,
                   "prekey fetch rejected {} of {} device(s) as unregistered; refreshing their "
                   "device lists",
                   unregistered.size(), requested);
        co_await invalidate_device_lists(unregistered);
    }
    if (rejected_primary) {
        co_return std::unexpected(
            SessionError{SessionError::PrimaryRejected{*rejected_primary, unregistered_code}});
    }

    corvana_signal::SystemRng rng;
    auto stores = std::make_shared<corvana_core::SignalStoreAdapter>(
        std::make_shared<PersistenceSnapshots>(persistence_), signal_cache_);
    ClientStoreAdapter adapter(*this);
    std::size_t succeeded = 0;
    std::uint32_t missing = 0;
    std::uint32_t failed = 0;
    for (const Jid& device : batch) {
        auto found = fetched->bundles.find(device);
        if (found == fetched->bundles.end()) {
            ++missing;
            const bool was_rejected = std::any_of(rejected.begin(), rejected.end(),
                                                  [&](const auto& r) { return r.first == device; });
            if (!was_rejected)
                session_stats_.prekeys_missing.fetch_add(1, std::memory_order_relaxed);
            if (device.device == 0) {
                log::warn(sessions::log_target,
                          "Server did not return prekeys for primary phone {}", device.to_string());
            } else {
                log::debug(sessions::log_target, "Server did not return prekeys for {}",
                           device.to_string());
            }
            continue;
        }
        const auto address = corvana_signal::ProtocolAddress::from_jid(device);
        auto locking = adapter.session_lock(address.to_string());
        SharedLock lock = co_await std::move(locking);
        corvana_signal::SignalResult<bool> built;
        {
            auto guard = co_await lock->lock();
            built = co_await corvana_signal::session::process_prekey_bundle(
                address, stores, *stores, found->second, rng);
        }
        if (!built) {
            ++failed;
            session_stats_.sessions_failed.fetch_add(1, std::memory_order_relaxed);
            log::warn(sessions::log_target, "Failed to establish session with {}: {}",
                      device.to_string(), built.error().to_string());
            continue;
        }
        if (*built) runtime_.spawn_detached(identity_change_task(shared_from_this(), device));
        ++succeeded;
        log::debug(sessions::log_target, "Successfully established session with {}",
                   device.to_string());
    }
    if (missing > 0 || failed > 0) {
        log::debug(sessions::log_target,
                   "Session establishment: {} succeeded, {} missing prekeys, {} failed (of {} "
                   "requested)",
                   succeeded, missing, failed, requested);
    }
    if (succeeded > 0) {
        auto flushed = co_await adapter.flush_and_commit_drain();
        if (!flushed)
            co_return std::unexpected(
                SessionError{SessionError::Flush{std::move(flushed.error())}});
    }
    co_return succeeded;
}

}  // namespace corvana
