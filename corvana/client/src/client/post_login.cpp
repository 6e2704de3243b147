#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana/client.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_core/errors/app_state.hpp"
#include "corvana_core/iq/account.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/timeout.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_core::AppStateCollection;
using corvana_runtime::Task;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view post_login_target = "corvana::client::node_io";
constexpr std::string_view app_state_target = "Client/AppState";
constexpr std::chrono::seconds critical_sync_limit{180};
constexpr std::chrono::seconds app_state_key_wait{10};
constexpr std::uint64_t critical_sync_limit_seconds = 180;

// The active setting: an empty <active/> in "passive"; the answer must echo it.
struct ActiveSpec {
    corvana_core::InfoQuery build_iq() const {
        return corvana_core::InfoQuery::set(
            "passive", corvana_binary::Jid("", corvana_binary::JidServer::Pn),
            corvana_binary::NodeContent{
                corvana_binary::NodeContent::Nodes{corvana_binary::NodeBuilder("active").build()}});
    }
    std::expected<bool, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const {
        auto checked = corvana_core::presence::check_active_response(false, answer.as_ref());
        if (!checked) return std::unexpected(std::move(checked.error()));
        return true;
    }
};

void log_cancelled() {
    log::debug(post_login_target, "Post-login task cancelled: connection generation changed");
}

std::string bool_text(bool value) {
    return value ? "true" : "false";
}

// App-state step of one login (the initial sync is owed, or the push name must come from it).
Task<void> run_app_state_step(std::shared_ptr<Client> self, std::uint64_t generation,
                              bool needs_push_name) {
    const auto changed = [&] { return self->connection_generation() != generation; };
    const bool armed = self->bootstrap_gate_armed();
    log::debug(app_state_target, "Starting Initial App State Sync (flag_set={}, needs_pushname={})",
               bool_text(armed), bool_text(needs_push_name));

    const std::uint64_t now = lifecycle::monotonic_nanos();
    const std::uint64_t limit_ns =
        static_cast<std::uint64_t>(std::chrono::nanoseconds(critical_sync_limit).count());
    const std::uint64_t deadline = now > std::numeric_limits<std::uint64_t>::max() - limit_ns
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : now + limit_ns;
    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto watchdog =
        self->runtime().spawn(Client::critical_sync_watchdog(self, settled, generation));

    auto& hooks = *self->hooks().post_login;
    {
        corvana_runtime::Notify::Waiter key_arrival(self->app_state_key_notice());
        if (!hooks.has_app_state_key(*self)) {
            log::debug(app_state_target, "Waiting up to {}s for the auto-shared app state key...",
                       app_state_key_wait.count());
            auto waited = co_await corvana_runtime::runtime::timeout(
                self->runtime(), app_state_key_wait, key_arrival.wait());
            (void)waited;
            if (changed()) {
                log_cancelled();
                co_return;
            }
        }
    }
    if (changed()) {
        log_cancelled();
        co_return;
    }

    std::vector<AppStateCollection> critical{AppStateCollection::CriticalBlock,
                                             AppStateCollection::CriticalUnblockLow};
    auto batch = co_await hooks.sync_collections_batched(*self, critical, deadline, generation);

    if (settled->exchange(true, std::memory_order_acq_rel)) {
        log::debug(app_state_target,
                   "Critical app state sync answered after the watchdog fired; leaving the "
                   "reconnect to it");
        co_return;
    }
    watchdog.abort();

    AppStateSyncSummary summary;
    if (!batch) {
        self->log_task_failure("critical app state sync", batch.error());
        summary.retryable = critical;
    } else {
        summary = std::move(*batch);
    }
    const bool has_fatal = !summary.fatal.empty();
    std::vector<AppStateCollection> remaining = summary.retryable;
    remaining.insert(remaining.end(), summary.skipped.begin(), summary.skipped.end());
    const bool incomplete = has_fatal || !remaining.empty();
    if (incomplete) {
        log::warn(app_state_target,
                  "Critical app state sync incomplete (fatal={} retryable={} skipped={}); "
                  "connecting anyway",
                  corvana_core::debug_string(summary.fatal),
                  corvana_core::debug_string(summary.retryable),
                  corvana_core::debug_string(summary.skipped));
        // Still owed: the next login runs the step again.
        self->settle_bootstrap_gate(generation, true);
    }

    if (changed()) co_return;
    co_await hooks.resubscribe_presences(*self);
    if (changed()) co_return;
    co_await self->dispatch_connected_if_current(generation);
    if (changed()) co_return;
    if (incomplete) hooks.emit_app_state_sync_result(*self, summary, self->connected_event_sent());
    hooks.run_non_critical_app_state_sync(self, generation, std::move(remaining), has_fatal);
}

Task<void> run_presence_step(std::shared_ptr<Client> self, std::uint64_t generation) {
    auto& hooks = *self->hooks().post_login;
    auto device = self->persistence()->device();
    if (!device->push_name.empty()) {
        auto sent = co_await hooks.send_presence(*self);
        if (!sent) {
            log::warn(post_login_target, "Failed to send initial presence: {}",
                      sent.error().debug_string());
        } else if (*sent) {
            log::debug(post_login_target, "Initial presence sent successfully.");
        }
    }
    co_await hooks.resubscribe_presences(*self);
    if (self->connection_generation() != generation) {
        log_cancelled();
        co_return;
    }
    co_await self->dispatch_connected_if_current(generation);
}

}  // namespace

void Client::start_post_login(std::uint64_t generation, std::optional<corvana_binary::Jid> lid) {
    runtime_.spawn_detached(post_login_init(shared_from_this(), std::move(lid), generation));
}

Task<void> Client::post_login_init(std::shared_ptr<Client> self,
                                   std::optional<corvana_binary::Jid> lid,
                                   std::uint64_t generation) {
    const auto changed = [&] { return self->connection_generation() != generation; };
    const auto connected = [&] { return self->is_connected(); };
    auto& persistence = *self->persistence();

    {
        auto device = persistence.device();
        if (lid && (!device->lid || *device->lid != *lid)) {
            log::debug(post_login_target, "Updating LID from server to '{}'", lid->to_string());
            // Named: g++ 12 mishandles a braced temporary holding a string inside a co_await.
            corvana_core::DeviceChange change{corvana_core::DeviceChange::SetLid{*lid}};
            co_await persistence.update_device(std::move(change));
        }
    }
    if (persistence.device()->pn) {
        co_await persistence.update_device(
            corvana_core::DeviceChange{corvana_core::DeviceChange::IncrementLoginCounter{}});
    }
    log::debug(post_login_target, "Starting post-login initialization sequence (gen={})...",
               generation);

    const bool needs_push_name = persistence.device()->push_name.empty();
    if (needs_push_name) {
        log::debug(post_login_target,
                   "Push name is empty - will be set from app state sync (setting_pushName)");
    }
    if (!connected()) {
        log::debug(post_login_target,
                   "Skipping post-login init: connection closed (likely pairing phase reconnect)");
        co_return;
    }
    if (changed()) co_return log_cancelled();

    auto& hooks = *self->hooks().post_login;
    co_await hooks.send_unified_session(*self);

    if (changed()) co_return log_cancelled();
    if (!connected()) {
        log::debug(post_login_target, "Skipping passive tasks: connection closed");
        co_return;
    }
    if (changed()) co_return log_cancelled();

    self->runtime().spawn_detached(post_login_keys(self, generation));

    if (changed()) co_return log_cancelled();
    if (!connected()) {
        log::debug(post_login_target, "Skipping active IQ: connection closed");
        co_return;
    }

    auto active = co_await self->execute_iq(ActiveSpec{});
    if (!active && !self->background_quiet()) {
        log::warn(post_login_target, "Failed to send post-connect active IQ: {}",
                  active.error().debug_string());
    }

    co_await self->wait_for_offline_sync();
    if (changed()) co_return log_cancelled();
    if (changed()) co_return log_cancelled();

    if (!connected()) {
        log::debug(post_login_target, "Skipping presence: connection closed");
        co_return;
    }

    self->runtime().spawn_detached(background_init_queries(self, generation));

    if (changed()) co_return log_cancelled();

    if (self->bootstrap_gate_armed() || needs_push_name) {
        co_await run_app_state_step(self, generation, needs_push_name);
        co_return;
    }
    co_await run_presence_step(self, generation);
}

Task<void> Client::critical_sync_watchdog(std::shared_ptr<Client> self,
                                          std::shared_ptr<std::atomic<bool>> settled,
                                          std::uint64_t generation) {
    co_await self->runtime().sleep(critical_sync_limit);
    if (self->connection_generation() != generation) co_return;
    if (!settled->exchange(true, std::memory_order_acq_rel)) {
        log::warn(app_state_target,
                  "Critical app state sync produced no answer within {}s. Reconnecting to retry.",
                  critical_sync_limit_seconds);
        co_await self->reconnect_after_expected_disconnect();
    } else {
        log::debug(app_state_target, "Critical sync timeout fired but the sync already settled");
    }
}

}  // namespace corvana
