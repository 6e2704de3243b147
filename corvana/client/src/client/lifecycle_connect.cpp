#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client/lifecycle.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::Task;
using corvana_transport::TransportConnection;

namespace {

// The version lookup raced against its limit; none when the limit came first.
using VersionOutcome =
    std::optional<std::expected<version::ResolvedAppVersion, version::AppVersionError>>;
using TransportOutcome =
    std::optional<std::expected<TransportConnection, corvana_transport::Error>>;

Task<VersionOutcome> bounded_version(Task<std::expected<version::ResolvedAppVersion,
                                                        version::AppVersionError>> lookup,
                                     corvana_runtime::Runtime& runtime) {
    auto raced = co_await (std::move(lookup) || runtime.sleep(lifecycle::connect_step_limit));
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(raced));
}

Task<TransportOutcome> bounded_transport(std::shared_ptr<corvana_transport::TransportFactory> factory,
                                         corvana_runtime::Runtime& runtime) {
    auto opening = factory->connect();
    auto raced = co_await (std::move(opening) || runtime.sleep(lifecycle::connect_step_limit));
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(raced));
}

// The time provider as the version lookup takes it; the provider outlives every connect.
std::shared_ptr<const corvana_runtime::TimeProvider> installed_clock() {
    return std::shared_ptr<const corvana_runtime::TimeProvider>(
        &corvana_runtime::time::provider(), [](const corvana_runtime::TimeProvider*) {});
}

}  // namespace

std::optional<ClientStateError> Client::check_connect_current(std::uint64_t epoch) const {
    if (client_shutdown_->has_fired()) return ClientStateError{ClientStateError::ShutDown{}};
    if (paused_.load(std::memory_order_acquire) ||
        connect_epoch_.load(std::memory_order_acquire) != epoch) {
        return ClientStateError{ClientStateError::Paused{}};
    }
    return std::nullopt;
}

Task<std::expected<Connection, ClientStateError>> Client::connect() {
    auto self = shared_from_this();
    if (connecting_.exchange(true, std::memory_order_acq_rel)) {
        co_return std::unexpected(ClientStateError{ClientStateError::AlreadyConnected{}});
    }
    // Whatever happens from here, the attempt is over when this returns or is dropped.
    struct ConnectingFlag {
        std::atomic<bool>& flag;
        ~ConnectingFlag() { flag.store(false, std::memory_order_release); }
    } connecting{connecting_};

    if (connected_.load(std::memory_order_acquire)) {
        co_return std::unexpected(ClientStateError{ClientStateError::AlreadyConnected{}});
    }
    clear_last_disconnect_cause();
    const std::uint64_t epoch = connect_epoch_.load(std::memory_order_acquire);
    logged_in_.store(false, std::memory_order_release);
    connected_event_sent_.store(false, std::memory_order_release);
    connected_.store(false, std::memory_order_release);
    expected_disconnect_.store(false, std::memory_order_release);
    // A teardown the client started itself closed the scope; this connection's follow-ups count.
    ack_gate_->reopen();

    {
        auto offline_guard = co_await offline_sync_lock_.lock();
        hooks_.signal->offline_sync_progress(*this, connection_generation());
        set_offline_sync_done(false);  // --- h29s
        hooks_.signal->drop_buffered_offline_receipts(*this);
        if (hooks_.inbound->drop_drain_rest(*this) > 0) {
            log::warn(lifecycle::log_target,
                      "connect: dropping unflushed Signal state along with late uncommitted drain "
                      "entries");
            co_await signal_cache_->reset();
        }
    }

    log::debug(lifecycle::log_target,
               "Connecting WebSocket and fetching latest client version in parallel...");
    version::AppVersionLookup lookup;
    lookup.override_version = version_override_;
    auto resolving = version::resolve_app_version(
        std::move(lookup), version::StoredAppVersion::of(*persistence_->device()), http_, runtime_,
        installed_clock());
    // Both run to their end: one finishing or failing early does not cancel the other.
    auto both = co_await (bounded_version(std::move(resolving), runtime_) &&
                          bounded_transport(transport_factory_, runtime_));
    auto version_outcome = std::move(std::get<0>(both));
    auto transport_outcome = std::move(std::get<1>(both));

    if (!version_outcome || !*version_outcome) {
        // The transport opened meanwhile is closed, not left to linger.
        if (transport_outcome && *transport_outcome) {
            co_await close_transport_with_timeout(std::move((*transport_outcome)->transport));
        }
    }
    if (!version_outcome) {
        co_return std::unexpected(ClientStateError{ClientStateError::TimedOut{
            ConnectPhase::VersionFetch, lifecycle::connect_step_limit}});
    }
    if (!*version_outcome) {
        co_return std::unexpected(
            ClientStateError{ClientStateError::AppVersion{std::move(version_outcome->error())}});
    }
    if (auto change = (*version_outcome)->device_change()) {
        co_await persistence_->update_device(std::move(*change));
    }
    if (!transport_outcome) {
        co_return std::unexpected(ClientStateError{ClientStateError::TimedOut{
            ConnectPhase::TransportConnect, lifecycle::connect_step_limit}});
    }
    if (!*transport_outcome) {
        co_return std::unexpected(
            ClientStateError{ClientStateError::TransportOpen{std::move(transport_outcome->error())}});
    }
    auto transport = std::move((*transport_outcome)->transport);
    auto events = std::move((*transport_outcome)->events);
    log::debug(lifecycle::log_target, "Version fetch and transport connection established.");

    if (auto stale = check_connect_current(epoch)) {
        co_await close_transport_with_timeout(transport);
        co_return std::unexpected(std::move(*stale));
    }

    auto keys = co_await run_connection_handshake(transport, events);
    if (!keys) {
        co_await close_transport_with_timeout(transport);
        co_return std::unexpected(ClientStateError{ClientStateError::Handshake{std::move(keys.error())}});
    }
    auto socket = std::make_shared<corvana_core::NoiseSocket>(
        runtime_, transport, std::move(keys->send), std::move(keys->receive));

    if (auto stale = check_connect_current(epoch)) {
        co_await close_transport_with_timeout(transport);
        co_return std::unexpected(std::move(*stale));
    }
    renew_connection_shutdown_signal();
    login_generation_.store(~std::uint64_t{0}, std::memory_order_release);

    std::optional<ClientStateError> abandoned;
    {
        auto install_guard = co_await connection_install_lock_.lock();
        {
            auto guard = co_await transport_lock_.lock();
            transport_ = transport;
        }
        {
            auto guard = co_await transport_events_lock_.lock();
            transport_events_.emplace(std::move(events));
        }
        {
            std::lock_guard lock(noise_socket_mutex_);
            noise_socket_ = socket;
        }
        if (auto stale = check_connect_current(epoch)) {
            {
                auto guard = co_await transport_lock_.lock();
                transport_.reset();
            }
            {
                auto guard = co_await transport_events_lock_.lock();
                transport_events_.reset();
            }
            {
                std::lock_guard lock(noise_socket_mutex_);
                noise_socket_.reset();
            }
            abandoned = std::move(stale);
        } else {
            connected_.store(true, std::memory_order_release);
        }
    }
    if (abandoned) {
        co_await close_transport_with_timeout(std::move(transport));
        co_return std::unexpected(std::move(*abandoned));
    }
    co_return Connection(std::move(self));
}

}  // namespace corvana
