#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana/client/hooks.hpp"
#include "corvana/client/persistence.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "corvana_core/version/version.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {
class NoiseSocket;
class SignalCache;
}  // namespace corvana_core

namespace corvana_http_client {
class HttpClient;
}

namespace corvana_transport {
class Transport;
class TransportFactory;
struct TransportEvent;
}  // namespace corvana_transport

namespace corvana {

// Counters the client keeps about itself.
struct ClientStats {
    // Events the ordered delivery lost because its queue was full.
    std::atomic<std::uint64_t> ordered_events_dropped{0};
};

// A shutdown signal: once fired it stays fired, and every listener is woken.
struct ShutdownSignal {
    corvana_runtime::Notify event;
    std::atomic<bool> fired{false};

    // Sets the flag before waking, so a listener that re-checks after registering sees it.
    void fire();
    bool has_fired() const { return fired.load(std::memory_order_seq_cst); }
};

// Why the last connection ended, as the handlers recorded it; kind `none` when nothing did.
struct DisconnectCause {
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    std::uint32_t kind = none;
    std::uint32_t code = 0;
    friend bool operator==(const DisconnectCause&, const DisconnectCause&) = default;
};

// Counters of the client's connections; the keepalive reads them. Times are monotonic
// nanoseconds plus one, 0 for never.
struct ConnectionStats {
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> frames_received{0};
    std::atomic<std::uint64_t> reconnect_attempts{0};
    std::atomic<std::uint64_t> last_received{0};
    std::atomic<std::uint64_t> last_keepalive_probe{0};
    // What the send and session code reports through its metric kinds.
    std::array<std::atomic<std::uint64_t>, 5> metrics{};
};

// The size and lifetime of one of the client's caches.
struct CacheEntryConfig {
    static constexpr std::uint64_t unbounded = ~std::uint64_t{0};
    std::uint64_t capacity = unbounded;
    std::optional<std::chrono::nanoseconds> time_to_live;
};

// The client's cache and timing configuration; the builder supplies the defaults.
struct CacheConfig {
    using seconds = std::chrono::seconds;
    std::chrono::nanoseconds duration_1 = seconds(5);
    std::chrono::nanoseconds duration_2 = seconds(2'592'000);
    std::chrono::nanoseconds duration_3 = seconds(7'776'000);
    std::chrono::nanoseconds duration_4 = seconds(2'592'000);
    CacheEntryConfig entry_0{250, seconds(3600)};
    CacheEntryConfig device_registry{20'000, seconds(3600)};
    CacheEntryConfig lid_pn{CacheEntryConfig::unbounded, std::nullopt};
    CacheEntryConfig recent_messages{0, seconds(300)};
    CacheEntryConfig entry_4{500, seconds(2'592'000)};
    CacheEntryConfig entry_5{1000, seconds(300)};
    CacheEntryConfig undecryptable_dispatched{1000, seconds(300)};
    CacheEntryConfig pdo_pending{200, seconds(30)};
    CacheEntryConfig pdo_requested{512, seconds(86'400)};
    CacheEntryConfig sender_key_devices{500, seconds(3600)};
    CacheEntryConfig entry_10{256, seconds(2'592'000)};
    std::uint64_t session_locks = 10'000;
    std::uint64_t capacity_b = 5000;
    std::uint64_t group_locks = 512;
    std::uint64_t capacity_d = 512;
    std::uint64_t capacity_e = 512;
    std::uint64_t capacity_f = 4096;
    std::chrono::nanoseconds duration_5 = seconds(7200);
    bool flag_1 = true;
    bool flag_2 = false;
};

// What the builder passes on besides the services.
struct ClientOptions {
    bool flag = false;
};

// The services a client is built from; the builder fills them.
struct ClientParts {
    corvana_runtime::Runtime* runtime = nullptr;
    std::shared_ptr<PersistenceManager> persistence;
    std::shared_ptr<corvana_transport::TransportFactory> transport_factory;
    std::shared_ptr<corvana_http_client::HttpClient> http;
    std::optional<corvana_core::version::AppVersion> version_override;
    CacheConfig cache_config;
    ClientOptions options;
    ClientHooks hooks;
};

// Work the client hands to its owner's task.
using ClientTask = std::function<corvana_runtime::Task<void>()>;
using TaskChannel = corvana_runtime::Channel<ClientTask>;

// The protocol client. Shared: tasks it starts hold it, handlers hold it weakly.
class Client : public std::enable_shared_from_this<Client> {
    struct Private {};

public:
    // Builds an idle client: nothing is connected, started, read or written. Only the builder
    // and tests call it.
    static std::pair<std::shared_ptr<Client>, TaskChannel::Receiver> create(ClientParts parts);

    Client(Private, ClientParts parts);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    corvana_runtime::Runtime& runtime() const { return runtime_; }
    const std::shared_ptr<corvana_core::EventBus>& event_bus() const { return event_bus_; }
    ClientStats& stats() { return stats_; }
    const std::shared_ptr<PersistenceManager>& persistence() const { return persistence_; }
    const ClientHooks& hooks() const { return hooks_; }
    const CacheConfig& cache_config() const { return cache_config_; }
    const std::string& id_prefix() const { return id_prefix_; }
    // The device record as it stood when the client was built.
    const corvana_core::Device& initial_device() const { return initial_device_; }

    bool is_running() const { return running_.load(std::memory_order_acquire); }
    bool is_paused() const { return paused_.load(std::memory_order_acquire); }
    bool is_connected() const { return connected_.load(std::memory_order_acquire); }
    bool is_logged_in() const { return logged_in_.load(std::memory_order_acquire); }
    std::uint64_t connection_generation() const {
        return connection_generation_->load(std::memory_order_acquire);
    }
    std::uint32_t reconnect_failures() const {
        return reconnect_failures_.load(std::memory_order_acquire);
    }
    bool auto_reconnect() const { return auto_reconnect_->load(std::memory_order_acquire); }

    // The current per-connection shutdown signal.
    std::shared_ptr<ShutdownSignal> connection_shutdown_signal() const;
    const std::shared_ptr<ShutdownSignal>& client_shutdown_signal() const {
        return client_shutdown_;
    }
    void signal_connection_shutdown();
    void renew_connection_shutdown_signal();
    DisconnectCause take_last_disconnect_cause();
    void set_last_disconnect_cause(DisconnectCause cause);
    void clear_last_disconnect_cause() { set_last_disconnect_cause({}); }

    // --- h28a: run loop, connect, teardown ---

    // --- h28b: handshake ---

    // --- h28c: dispatch, node I/O, acknowledgements, offline resume ---

    // --- h28d: stanza handlers ---

    // --- h28e: info-queries and post-login ---

    // --- h28f: keepalive, QR, maintenance, context ---

private:
    // Identity and core.
    corvana_core::Device initial_device_;
    std::shared_ptr<corvana_core::EventBus> event_bus_;
    std::string id_prefix_;
    std::shared_ptr<std::atomic<std::uint64_t>> request_counter_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    // Shared services.
    corvana_runtime::Runtime& runtime_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::shared_ptr<corvana_transport::TransportFactory> transport_factory_;
    std::shared_ptr<corvana_http_client::HttpClient> http_;
    std::optional<corvana_core::version::AppVersion> version_override_;
    CacheConfig cache_config_;
    ClientHooks hooks_;
    ClientStats stats_;

    // Connection and life-cycle state.
    std::atomic<bool> logged_in_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> expected_disconnect_{false};
    std::atomic<bool> pause_disconnect_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> pause_interrupted_{false};
    std::atomic<bool> rate_limited_{false};
    std::atomic<bool> connected_event_sent_{false};
    std::atomic<bool> options_flag_{false};
    std::atomic<std::uint32_t> reconnect_failures_{0};
    std::mutex last_disconnect_cause_mutex_;
    DisconnectCause last_disconnect_cause_;
    std::atomic<std::uint64_t> connected_since_{0};
    std::atomic<std::uint64_t> connect_epoch_{0};
    std::atomic<std::uint64_t> login_generation_{~std::uint64_t{0}};
    std::shared_ptr<std::atomic<bool>> auto_reconnect_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<std::uint64_t>> connection_generation_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<ConnectionStats> connection_stats_ = std::make_shared<ConnectionStats>();
    std::shared_ptr<ShutdownSignal> client_shutdown_ = std::make_shared<ShutdownSignal>();
    mutable std::mutex connection_shutdown_mutex_;
    std::shared_ptr<ShutdownSignal> connection_shutdown_ = std::make_shared<ShutdownSignal>();
    corvana_runtime::Notify lifecycle_notice_;
    corvana_runtime::Notify pause_notice_;
    corvana_runtime::Mutex connection_install_lock_;
    std::mutex noise_socket_mutex_;
    std::shared_ptr<corvana_core::NoiseSocket> noise_socket_;
    std::mutex resolved_version_mutex_;
    std::optional<corvana_core::version::AppVersion> resolved_version_;
    std::atomic<std::int64_t> server_time_offset_ms_{0};

    // Channels.
    std::optional<TaskChannel::Sender> task_sender_;

    // Caches.
    std::shared_ptr<corvana_core::SignalCache> signal_cache_;

    // --- h28a: run loop, connect, teardown (members) ---

    // --- h28b: handshake (members) ---

    // --- h28c: dispatch, node I/O, acknowledgements, offline resume (members) ---

    // --- h28d: stanza handlers (members) ---

    // --- h28e: info-queries and post-login (members) ---

    // --- h28f: keepalive, QR, maintenance, context (members) ---
};

}  // namespace corvana
