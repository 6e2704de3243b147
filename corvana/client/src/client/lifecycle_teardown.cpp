#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client/lifecycle.hpp"
#include "corvana_core/iq/account.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::Task;

namespace {

constexpr std::string_view commit_target = "corvana::message::commit_batch";
constexpr std::chrono::seconds drain_settle_limit{5};

enum class DrainSettlement : std::uint8_t { KeepSignalState, DropSignalState };

// Commits what the drain holds, then writes the Signal cache out. The Signal state goes only
// when messages that advanced it stay uncommitted; a failed flush keeps it.
Task<DrainSettlement> settle_drain(std::shared_ptr<Client> client,
                                   std::shared_ptr<corvana_core::SignalCache> cache) {
    auto inbound = client->hooks().inbound;
    auto committed = co_await inbound->commit_drain(*client);
    if (!committed || inbound->drain_has_entries(*client)) co_return DrainSettlement::DropSignalState;
    auto backend = client->persistence()->backend();
    auto flushed = co_await cache->flush(*backend);
    if (!flushed) {
        log::error(lifecycle::log_target,
                   "cleanup_connection_state: signal cache flush failed, keeping cache to avoid "
                   "dropping Signal state: {}",
                   flushed.error());
    }
    co_return DrainSettlement::KeepSignalState;
}

}  // namespace

Task<void> Client::close_transport_with_timeout(
    std::shared_ptr<corvana_transport::Transport> transport) {
    if (!transport) co_return;
    auto raced = co_await (transport->disconnect() || runtime_.sleep(lifecycle::transport_close_limit));
    if (raced.index() == 1) {
        log::warn(lifecycle::log_target,
                  "Transport close did not finish in {}; abandoning the socket",
                  corvana_runtime::debug_duration(lifecycle::transport_close_limit));
    }
}

Task<bool> Client::is_current_transport(std::shared_ptr<corvana_transport::Transport> transport) {
    if (!transport) co_return false;
    auto guard = co_await transport_lock_.lock();
    co_return transport_ && transport_ == transport;
}

std::shared_ptr<corvana_core::NoiseSocket> Client::installed_noise_socket() {
    std::lock_guard lock(noise_socket_mutex_);
    return noise_socket_;
}

void Client::drop_repair_entries() {
    decltype(repair_entries_) old;
    {
        std::lock_guard lock(repair_mutex_);
        old.swap(repair_entries_);
    }
}

Task<void> Client::logout() {
    auto_reconnect_->store(false, std::memory_order_release);
    const auto own = own_pn();
    if (connected_.load(std::memory_order_acquire) && own) {
        std::string id = generate_request_id();
        auto query = corvana_core::devices::build_remove_companion_iq({*own});
        auto sent = co_await send_iq(std::move(id), std::move(query));
        if (!sent) log::warn(lifecycle::log_target, "Failed to send logout IQ: {}", sent.error());
    }
    auto info = std::make_shared<corvana_core::event::LoggedOutInfo>();
    info->reason =
        corvana_core::ConnectFailureReason(corvana_core::ConnectFailureReason::Kind::LoggedOut);
    info->on_connect = false;
    event_bus_->dispatch(corvana_core::ClientEvent{corvana_core::event::LoggedOut{std::move(info)}});
    co_await disconnect();
}

Task<void> Client::teardown_connection() {
    co_await cleanup_connection_state();
    // An outstanding pairing code does not outlive its connection.
    auto guard = co_await pair_code_state_->lock.lock();
    pair_code_state_->state.value = PairCodeState::Idle{};
}

// Settles the messages that were decrypted but not yet committed: commit them and keep the
// Signal state they advanced, or, when that cannot be done, drop the state with them, since the
// server redelivers messages it never saw acknowledged.
Task<void> Client::settle_inbound_drain() {
    auto self = weak_from_this().lock();
    if (!self) {
        log::error(lifecycle::log_target,
                   "cleanup_connection_state: self_weak upgrade failed; dropping uncommitted drain "
                   "entries and their unflushed Signal state");
        co_await signal_cache_->reset();
        co_return;
    }
    auto settled = settle_drain(self, signal_cache_);
    auto raced = co_await (std::move(settled) || runtime_.sleep(drain_settle_limit));
    if (raced.index() == 1) {
        log::warn(commit_target,
                  "Timed out settling the inbound drain during teardown; dropping the dirty Signal "
                  "cache so no rowless ratchet advance can persist");
        co_await signal_cache_->reset();
        co_return;
    }
    if (std::get<0>(raced) == DrainSettlement::DropSignalState) {
        log::warn(commit_target,
                  "cleanup_connection_state: dropping unflushed Signal state for uncommitted drain "
                  "entries; the server redelivers them");
        co_await signal_cache_->reset();
    }
}

Task<void> Client::cleanup_connection_state() {
    const std::uint64_t generation = connection_generation_->fetch_add(1, std::memory_order_acq_rel);

    // Tasks of the old connection see the new generation, then the fired signal, before anything
    // they use goes away.
    signal_connection_shutdown();

    logged_in_.store(false, std::memory_order_release);
    connected_event_sent_.store(false, std::memory_order_release);
    connected_.store(false, std::memory_order_release);
    hooks_.features->clear_call_state(*this);

    std::shared_ptr<corvana_transport::Transport> transport;
    {
        auto guard = co_await transport_lock_.lock();
        transport = std::exchange(transport_, nullptr);
    }
    {
        auto guard = co_await transport_events_lock_.lock();
        transport_events_.reset();
    }
    std::shared_ptr<corvana_core::NoiseSocket> socket;
    {
        std::lock_guard lock(noise_socket_mutex_);
        socket = std::exchange(noise_socket_, nullptr);
    }
    socket.reset();
    if (transport) {
        co_await close_transport_with_timeout(transport);
        transport.reset();
    }

    co_await settle_inbound_drain();
    {
        auto offline_guard = co_await offline_sync_lock_.lock();
        connection_stats_->last_received.store(0, std::memory_order_release);
        connection_stats_->last_keepalive_probe.store(0, std::memory_order_release);
        hooks_.signal->offline_sync_progress(*this, generation);
        set_offline_sync_done(false);  // --- h29s
        hooks_.signal->drop_buffered_offline_receipts(*this);
        const std::size_t dropped = hooks_.inbound->drop_drain_rest(*this);
        if (dropped > 0) {
            log::debug(commit_target, "Dropping {} uncommitted inbound messages; the server will redeliver them",
                       dropped);
            log::warn(lifecycle::log_target,
                      "cleanup_connection_state: dropping unflushed Signal state along with late "
                      "uncommitted drain entries");
            co_await signal_cache_->reset();
        }
    }
    hooks_.inbound->reset_work_gauge(*this);
    co_await hooks_.app_state->reset_sync_requests(*this);
    hooks_.features->clear_media_connection(*this);
}

}  // namespace corvana
