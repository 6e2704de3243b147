#include "corvana/client/notices.hpp"

#include <utility>
#include <vector>

#include "corvana/client.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/timeout.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_core::AppStateCollection;
using corvana_runtime::Task;

namespace {

constexpr std::string_view ib_target = "corvana::handlers::ib";
constexpr std::string_view notice_app_state_target = "Client/AppState";

// The clean query of one dirty flag; the answer only has to be a result.
struct CleanSpec {
    corvana_core::dirty::DirtyBit bit;
    corvana_core::InfoQuery build_iq() const { return corvana_core::dirty::build_clean_iq({bit}); }
    std::expected<bool, corvana_runtime::Error> parse_response(const corvana_binary::Node&) const {
        return true;
    }
};

}  // namespace

std::optional<TaskScope::Outcome> TaskScope::ended(const Client& client,
                                                   std::uint64_t now_ns) const {
    if (client.connection_generation() != generation) return Outcome::Retired;
    if (deadline_ns && now_ns >= *deadline_ns) return Outcome::Expired;
    return std::nullopt;
}

std::string_view to_string(TaskScope::Outcome outcome) {
    return outcome == TaskScope::Outcome::Retired ? "Retired" : "Expired";
}

Task<void> ib::dirty_bit_task(std::shared_ptr<Client> client, corvana_core::dirty::DirtyBit entry,
                              TaskScope scope, bool wait_for_offline, bool resync) {
    auto& hooks = *client->hooks().post_login;
    if (wait_for_offline) co_await client->wait_for_offline_sync();
    if (client->background_quiet()) co_return;
    if (auto ended = scope.ended(*client, lifecycle::monotonic_nanos())) {
        log::debug(notice_app_state_target, "Dirty-bit task cancelled after the offline wait: {}",
                   to_string(*ended));
        co_return;
    }

    // Named: g++ 12 mishandles a temporary holding a short string inside a co_await expression.
    CleanSpec clean{entry};
    auto cleaned = co_await client->execute_iq(std::move(clean));
    if (!cleaned && !client->background_quiet()) {
        log::warn(ib_target, "Failed to send clean dirty bits IQ: {}",
                  cleaned.error().debug_string());
    }

    // A reconnect during the clean query must not cancel the re-sync it asked for.
    TaskScope rebound = scope;
    const std::uint64_t current = client->connection_generation();
    if (current != rebound.generation) {
        log::debug(notice_app_state_target, "Dirty-bit resync rebinding after the clean IQ");
        rebound.generation = current;
    }

    if (!resync || client->background_quiet()) co_return;
    log::info(ib_target, "syncd_app_state dirty -- re-syncing all app state collections");
    std::vector<AppStateCollection> all{
        AppStateCollection::CriticalBlock, AppStateCollection::CriticalUnblockLow,
        AppStateCollection::RegularLow, AppStateCollection::RegularHigh,
        AppStateCollection::Regular};
    auto outcome = co_await hooks.sync_collections_batched(
        *client, std::move(all), rebound.deadline_ns.value_or(~std::uint64_t{0}),
        rebound.generation);
    if (client->client_shutdown_signal()->has_fired()) co_return;
    const bool report =
        client->auto_reconnect() ||
        (!client->expects_disconnect() && (client->is_running() || client->is_connected()));
    if (!report) co_return;
    const bool scope_ended = rebound.ended(*client, lifecycle::monotonic_nanos()).has_value();
    hooks.report_app_state_sync_outcome(*client, outcome, scope_ended,
                                        "app state re-sync after dirty notification");
}

void Client::add_pending_device_sync(corvana_binary::Jid user) {
    std::lock_guard lock(pending_device_syncs_mutex_);
    for (const auto& pending : pending_device_syncs_)
        if (pending == user) return;
    pending_device_syncs_.push_back(std::move(user));
}

std::vector<corvana_binary::Jid> Client::pending_device_syncs() const {
    std::lock_guard lock(pending_device_syncs_mutex_);
    return pending_device_syncs_;
}

Task<void> Client::flush_pending_device_syncs(std::shared_ptr<Client> self,
                                              std::shared_ptr<ShutdownSignal> shutdown) {
    corvana_runtime::Notify::Waiter listener(shutdown->event);
    auto raced = co_await corvana_runtime::runtime::race_with_signal(
        self->runtime(), std::chrono::seconds(2), &listener, shutdown->fired);
    if (raced == corvana_runtime::runtime::RaceOutcome::Completed) co_return;

    std::vector<corvana_binary::Jid> users;
    {
        std::lock_guard lock(self->pending_device_syncs_mutex_);
        users.swap(self->pending_device_syncs_);
    }
    if (users.empty()) co_return;
    log::debug("corvana::usync", "Flushing pending device sync for {} users", users.size());
    for (const auto& user : users) {
        auto invalidating = self->invalidate_device_cache(std::string(user.user.view()));
        co_await std::move(invalidating);
    }
    auto fetching = self->get_user_devices(users);
    auto devices = co_await std::move(fetching);
    if (devices) {
        log::debug("corvana::usync", "Pending device sync completed: {} devices across {} users",
                   devices->size(), users.size());
        co_return;
    }
    log::warn("corvana::usync", "Pending device sync failed, re-enqueueing {} users: {}",
              users.size(), devices.error().to_string());
    for (auto& user : users) self->add_pending_device_sync(std::move(user));
}

namespace {

// Kept for the next connection's pre-intro; the saver writes it out.
Task<void> store_edge_routing(std::shared_ptr<PersistenceManager> persistence,
                              std::vector<std::uint8_t> info) {
    co_await persistence->modify_device(
        [&info](corvana_core::Device& device) { device.edge_routing_info = info; });
}

}  // namespace

void Client::start_dirty_bit_task(std::uint64_t generation, std::string type,
                                  std::optional<std::uint64_t> timestamp) {
    auto kind = corvana_core::dirty_type::from_name(type);
    const auto* known = std::get_if<corvana_core::DirtyType::Known>(&kind.value);
    using Known = corvana_core::DirtyType::Known;
    const bool wait_for_offline =
        known && (*known == Known::Groups || *known == Known::NewsletterMetadata);
    const bool resync = known && *known == Known::SyncdAppState;
    runtime_.spawn(ib::dirty_bit_task(shared_from_this(), {std::move(kind), timestamp},
                                      TaskScope{std::nullopt, generation}, wait_for_offline,
                                      resync));
}

void Client::start_store_edge_routing(std::vector<std::uint8_t> routing_info) {
    runtime_.spawn(store_edge_routing(persistence_, std::move(routing_info)));
}

void Client::start_flush_pending_device_syncs(std::shared_ptr<ShutdownSignal> shutdown) {
    runtime_.spawn(flush_pending_device_syncs(shared_from_this(), std::move(shutdown)));
}

}  // namespace corvana
