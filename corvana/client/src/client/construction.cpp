#include <random>
#include <utility>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"

namespace corvana {

namespace {

constexpr std::size_t task_channel_capacity = 8;

// Two random bytes, each in decimal, joined by a full stop: "17.203".
std::string draw_id_prefix() {
    thread_local std::mt19937 generator{std::random_device{}()};
    const std::uint32_t draw = generator();
    return fmt::format("{}.{}", draw & 0xFF, (draw >> 8) & 0xFF);
}

}  // namespace

void ShutdownSignal::fire() {
    fired.store(true, std::memory_order_seq_cst);
    event.notify_waiters();
}

std::pair<std::shared_ptr<Client>, TaskChannel::Receiver> Client::create(ClientParts parts) {
    auto [sender, receiver] = TaskChannel::make(task_channel_capacity);
    auto client = std::make_shared<Client>(Private{}, std::move(parts));
    client->task_sender_.emplace(std::move(sender));
    return {std::move(client), std::move(receiver)};
}

Client::Client(Private, ClientParts parts)
    : initial_device_(*parts.persistence->device()),
      event_bus_(std::make_shared<corvana_core::EventBus>()),
      id_prefix_(draw_id_prefix()),
      runtime_(*parts.runtime),
      persistence_(std::move(parts.persistence)),
      transport_factory_(std::move(parts.transport_factory)),
      http_(std::move(parts.http)),
      version_override_(parts.version_override),
      cache_config_(std::move(parts.cache_config)),
      hooks_(std::move(parts.hooks)),
      options_flag_(parts.options.flag),
      ab_props_fetch_(parts.options.ab_props_fetch),
      signal_cache_(std::make_shared<corvana_core::SignalCache>(
          corvana_core::SignalCache::default_capacity)),
      server_root_key_(parts.server_root_key) {
    // h28d: the stanza router, filled before the client is shared.
    stanza_routes_ = StanzaRouter::standard();
}

Client::~Client() {
    running_.store(false, std::memory_order_seq_cst);
    expected_disconnect_.store(true, std::memory_order_seq_cst);
    client_shutdown_->fire();
    lifecycle_notice_.notify_waiters();
    {
        std::lock_guard lock(connection_shutdown_mutex_);
        connection_shutdown_->fire();
    }
    lifecycle_notice_.notify_waiters();
}

std::shared_ptr<ShutdownSignal> Client::connection_shutdown_signal() const {
    std::lock_guard lock(connection_shutdown_mutex_);
    return connection_shutdown_;
}

void Client::signal_connection_shutdown() {
    {
        std::lock_guard lock(connection_shutdown_mutex_);
        connection_shutdown_->fire();
    }
    lifecycle_notice_.notify_waiters();
}

void Client::renew_connection_shutdown_signal() {
    std::lock_guard lock(connection_shutdown_mutex_);
    connection_shutdown_ = std::make_shared<ShutdownSignal>();
}

DisconnectCause Client::take_last_disconnect_cause() {
    std::lock_guard lock(last_disconnect_cause_mutex_);
    return std::exchange(last_disconnect_cause_, DisconnectCause{});
}

void Client::set_last_disconnect_cause(DisconnectCause cause) {
    std::lock_guard lock(last_disconnect_cause_mutex_);
    last_disconnect_cause_ = cause;
}

}  // namespace corvana
