#pragma once

#include <array>
#include <expected>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "corvana/client/dispatch.hpp"
#include "corvana/flush_scope.hpp"
#include "corvana/client/hooks.hpp"
#include "corvana/client/node_waiters.hpp"
#include "corvana/client/offline_resume.hpp"
#include "corvana/client/offline_sync.hpp"
#include "corvana/client/response_waiter.hpp"
#include "corvana/client/task_tracker.hpp"
#include "corvana/client/persistence.hpp"
#include "corvana/client/request.hpp"
#include "corvana/pair/pair_code.hpp"
#include "corvana/pair/pair_code_state.hpp"
#include "corvana/pair/qr_rotation.hpp"
#include "corvana/unified_session.hpp"
#include "corvana_core/store/ab_props.hpp"
#include "corvana/prekeys/prekeys.hpp"
#include "corvana/registry/lid_pn_cache.hpp"
// --- h29s
#include "corvana/sessions/sessions.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "corvana_core/prekeys/prekeys.hpp"
#include "corvana/registry/device_registry.hpp"  // h29r
#include "corvana/registry/send_devices.hpp"  // h31r
#include "corvana/store/store_locks.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/stanza/ack.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_core/version/version.hpp"
#include "corvana_noise/crypto_error.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana_binary {
struct Node;
}
#include "corvana_runtime/semaphore.hpp"
// --- h29d: small operations ---
#include "corvana_core/iq/privacy.hpp"
// --- end h29d ---

namespace corvana_core {
struct ClientHandshakeError;
class NoiseSocket;
class SignalCache;
// --- h31n ---
struct DeviceEntry;
namespace adv {
struct KeyIndexListNode;
}
// --- end h31n ---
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

// --- h28f: forward declarations ---
namespace keepalive {
struct Activity;
}
// --- end h28f ---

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
    // Groups' routing records, made at the first group send or query.
    CacheEntryConfig group_cache{250, seconds(3600)};
    CacheEntryConfig device_registry{20'000, seconds(3600)};
    CacheEntryConfig lid_pn{CacheEntryConfig::unbounded, std::nullopt};
    // An embedder's store for the two main LID and phone-number indexes; none keeps them in
    // memory. No other cache may live outside the process.
    std::shared_ptr<CacheStoreBackend> lid_pn_store;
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
    // Direct-message device lists memoised between sends, keyed by recipient.
    CacheEntryConfig send_devices{1000, seconds(3600)};
    bool send_device_cache_enabled = true;
};

// What the builder passes on besides the services.
struct ClientOptions {
    bool flag = false;
    // Off: the AB-test properties keep their defaults and are never fetched.
    bool ab_props_fetch = true;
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
    // --- h28a: the service's certificate root; the handshake checks the server's chain against it
    corvana_signal::PublicKey server_root_key{};
};

// Work the client hands to its owner's task.
using ClientTask = std::function<corvana_runtime::Task<void>()>;
using TaskChannel = corvana_runtime::Channel<ClientTask>;

// --- h28a: connection life cycle (corvana/client/lifecycle.hpp)
using HandshakeRunError = corvana_core::ClientHandshakeError;
struct RunOutcome;
struct ClientStateError;
struct LoopEnding;
struct HandshakeKeys;
class Connection;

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
    // Keeps the client connected until it is shut down, stopped, or gives up; one run at a time.
    corvana_runtime::Task<RunOutcome> run();
    // One connect attempt: transport, version, handshake, and the connection installed.
    corvana_runtime::Task<std::expected<Connection, ClientStateError>> connect();
    // Reads and dispatches every frame of the current connection until it ends.
    corvana_runtime::Task<LoopEnding> message_loop();
    corvana_runtime::Task<void> teardown_connection();
    corvana_runtime::Task<void> cleanup_connection_state();
    // Closes the transport, abandoning it after 2 seconds.
    corvana_runtime::Task<void> close_transport_with_timeout(
        std::shared_ptr<corvana_transport::Transport> transport);
    // Whether `transport` is the very transport of the current connection.
    corvana_runtime::Task<bool> is_current_transport(
        std::shared_ptr<corvana_transport::Transport> transport);
    // Tells the application the connection of `generation` is ready, if it still is current.
    corvana_runtime::Task<void> dispatch_connected_if_current(std::uint64_t generation);
    // Ends the current connection as expected, so the run loop reconnects at once.
    corvana_runtime::Task<void> reconnect_after_expected_disconnect();
    // Ends the client for good: no run starts on it afterwards.
    corvana_runtime::Task<void> disconnect();
    // Drops the connection until `resume`; the run loop waits meanwhile.
    corvana_runtime::Task<void> pause();
    // A failure when the client was shut down, paused, or paused and resumed since `epoch`.
    std::optional<ClientStateError> check_connect_current(std::uint64_t epoch) const;
    void set_auto_reconnect(bool on) { auto_reconnect_->store(on, std::memory_order_release); }
    bool is_connecting() const { return connecting_.load(std::memory_order_acquire); }
    bool expects_disconnect() const { return expected_disconnect_.load(std::memory_order_acquire); }
    std::uint32_t ik_failures() const { return ik_failures_.load(std::memory_order_acquire); }
    void set_full_handshake(bool full) { full_handshake_.store(full, std::memory_order_release); }
    corvana_runtime::Mutex& offline_sync_lock() { return offline_sync_lock_; }
    corvana_runtime::Notify& connected_notice() { return connected_notice_; }
    const std::shared_ptr<ConnectionStats>& connection_stats() const { return connection_stats_; }

    // --- h28b: handshake ---

    // --- h28c: dispatch, node I/O, acknowledgements, offline resume ---

    // Clears the paused flag and wakes the run loop waiting on it; nothing when not paused.
    void resume();
    // The current device record's own addresses and push name.
    std::optional<corvana_binary::Jid> own_pn() const;
    std::optional<corvana_binary::Jid> own_lid() const;
    std::string push_name() const;
    // Logs a background step's failure: quietly while the client stops or when the failure
    // only says the connection is gone, as a warning otherwise.
    void log_task_failure(std::string_view step, corvana_runtime::ErrorRef error) const;

    // Waits for a received node that passes `filter`; drop the receiver to stop waiting.
    corvana_runtime::OneShot<SharedNode>::Receiver wait_for_node(NodeFilter filter);
    // The same for a node we are about to send.
    corvana_runtime::OneShot<SharedNode>::Receiver wait_for_sent_node(NodeFilter filter);
    void notify_node_waiters(const SharedNode& node);
    void clear_outgoing_node_waiters();
    std::size_t incoming_node_waiter_count() const { return incoming_waiters_.count(); }
    std::size_t outgoing_node_waiter_count() const { return outgoing_waiters_.count(); }

    // Logs the node (debug, "Client/Send"), shows it to the outgoing-node waiters and encodes
    // it as a frame: the flag byte 0 and the node.
    std::expected<std::vector<std::uint8_t>, corvana_binary::BinaryError> encode_node_for_send(
        corvana_binary::Node node);
    // Encodes the node and sends it over the current connection; completes once it is written.
    corvana_runtime::Task<std::expected<void, corvana_core::SendError>> send_node(
        corvana_binary::Node node);
    corvana_runtime::Task<std::expected<void, corvana_core::SendError>> send_frame(
        std::vector<std::uint8_t> frame);
    // Queues every frame before awaiting any, so a burst leaves in one transport write; one
    // outcome per frame, or the failure of the whole burst.
    corvana_runtime::Task<std::expected<std::vector<std::expected<void, corvana_core::SendError>>,
                                        corvana_core::SendError>>
    send_frames(std::vector<std::vector<std::uint8_t>> frames);
    std::expected<std::shared_ptr<corvana_core::NoiseSocket>, corvana_core::SendError>
    current_noise_socket();

    // Routes one received stanza: waiters, interceptors, handlers, offline bookkeeping and the
    // acknowledgement the server expects. Never fails.
    static corvana_runtime::Task<void> dispatch_top_level_node(std::shared_ptr<Client> self,
                                                               corvana_binary::Node node);
    void set_stanza_routes(std::shared_ptr<const StanzaRoutes> routes);
    void add_stanza_interceptor(std::shared_ptr<StanzaInterceptor> interceptor);
    void remove_stanza_interceptor(const std::shared_ptr<StanzaInterceptor>& interceptor);
    bool run_interceptors(const SharedNode& node);
    // Every dispatched stanza is also reported as a raw-node event while this is on.
    void set_raw_node_delivery(bool on) { raw_node_delivery_.store(on, std::memory_order_release); }
    OfflineSyncTracker& offline_sync_tracker() { return *offline_sync_; }

    // The waiters of answers to what we sent.
    ResponseWaiterTable& response_waiters() { return *response_waiters_; }
    // Opens and decodes one received frame; a streamed answer goes straight to its waiter. None
    // when there is nothing to dispatch (a bad frame is logged and dropped). Fails only when the
    // frame cannot be opened: the receive counter is then out of step with the server's, every
    // later frame would fail too, and the caller must end the connection.
    std::expected<std::optional<corvana_binary::Node>, corvana_noise::CryptoError>
    resolve_iq_response(std::vector<std::uint8_t> frame, corvana_core::NoiseSocket& socket);
    // An <ack>: resolves the waiter under its id; true when there was one.
    bool handle_ack(const SharedNode& node);
    bool handle_ack_inline(corvana_binary::Node node);
    std::optional<ResponseWaiter> take_ack_waiter(const corvana_binary::Node& node);

    // Sends an encoded transport acknowledgement on a task of its own, so the receive path never
    // waits for it; a failure that only says the connection is gone is not logged.
    void spawn_transport_ack(std::vector<std::uint8_t> frame);
    // The same for a message whose content could not be decrypted, built from the stanza.
    void spawn_transport_ack_for(corvana_binary::Node node);
    // The transport-ack tasks in flight; a shutdown closes it and waits for the last one.
    TaskTracker& transport_ack_tasks() { return *transport_ack_tasks_; }

    // Queues the acknowledgement of a dispatched stanza; sent in bursts by one task.
    corvana_runtime::Task<void> acknowledge_node(SharedNode node);
    // The pending acknowledgements; a forced reconnect waits for them, connect reopens it.
    FlushScope& ack_gate() { return *ack_gate_; }
    std::expected<std::vector<std::uint8_t>, corvana_core::StanzaResponseError> ack_node_for(
        const corvana_binary::Node& node) const;
    corvana_runtime::Task<std::expected<void, corvana_core::SendError>> send_receipt_ack(
        const corvana_binary::Node& node);
    // The acknowledgement of a message whose content could not be decrypted.
    corvana_runtime::Task<void> send_transport_ack(const corvana_binary::Node& node);
    // One unit of the current message-processing semaphore.
    corvana_runtime::Task<corvana_runtime::Semaphore::Permit> acquire_message_permit();
    // Installs a new message-processing semaphore of `permits`; waits on the old one start over.
    void set_message_permits(std::size_t permits);
    std::uint64_t message_permit_generation() const;
    // Marks a message as sent: its pending response waiter goes, its repair entry is armed.
    void track_sent_message(const corvana_binary::Jid& recipient, std::string_view message_id);
    bool drain_active() const { return drain_active_.load(std::memory_order_acquire); }
    void set_drain_active(bool on) { drain_active_.store(on, std::memory_order_release); }

    // The offline batches of the current connection.
    OfflineResumeState& offline_resume() { return *offline_resume_; }
    bool offline_sync_done() const { return offline_sync_done_->load(std::memory_order_acquire); }
    void set_offline_sync_done(bool done) {
        offline_sync_done_->store(done, std::memory_order_release);
    }
    // Arms the resume for connection `generation`, starts its stall watchdog and asks for the
    // first batch.
    corvana_runtime::Task<void> offline_resume_start(std::uint64_t generation, std::uint64_t total);
    corvana_runtime::Task<bool> send_offline_batch_request(std::int32_t count);
    void note_offline_progress(std::uint64_t remaining);
    void spawn_offline_stall_watchdog(std::uint64_t generation, std::chrono::nanoseconds interval);

    // --- h28d: stanza handlers ---
    // The own LID the last "success" stanza named, if it named a valid one.
    std::optional<corvana_binary::Jid> login_lid() const;
    // Tasks an "ib" stanza starts; none waits.
    void start_dirty_bit_task(std::uint64_t generation, std::string type,
                              std::optional<std::uint64_t> timestamp);
    void start_store_edge_routing(std::vector<std::uint8_t> routing_info);
    void start_flush_pending_device_syncs(std::shared_ptr<ShutdownSignal> shutdown);
    corvana_core::AbProps& ab_props() { return *ab_props_; }
    bool ab_props_fetch_enabled() const { return ab_props_fetch_; }
    UnifiedSession& unified_session() { return *unified_session_; }
    bool is_rate_limited() const { return rate_limited_.load(std::memory_order_acquire); }
    // Monotonic nanoseconds plus one at the last login; 0 before any.
    std::uint64_t connected_since() const {
        return connected_since_.load(std::memory_order_acquire);
    }
    // The client's ends of the channels of the running QR rotation.
    enum class PairingSlot : std::uint8_t { Stop, Reemit };
    // Installs new ends, dropping the old ones, which tells their rotation to stop listening.
    corvana_runtime::Task<void> replace_pairing_channel(PairingSlot slot,
                                                        PairingSignal::Sender sender);
    // Signals the rotation through the slot; false when no rotation listens there.
    corvana_runtime::Task<bool> signal_pairing(PairingSlot slot);

    // --- h28e: info-queries and post-login ---
    // A fresh request id: the prefix, "-", and the counter's value before this call.
    std::string generate_request_id();
    // Sends the query and waits for its answer: under its own id and limit when it has them,
    // else a fresh id and 75 seconds.
    corvana_runtime::Task<IqResult> send_iq_node(corvana_core::InfoQuery query);
    // The query takes `id` unless it carries an id of its own.
    corvana_runtime::Task<IqResult> send_iq(std::string id, corvana_core::InfoQuery query);
    // An encoded frame whose stanza has "id" `id`; always 75 seconds.
    corvana_runtime::Task<IqResult> send_iq(std::string id, std::vector<std::uint8_t> encoded);
    // Registers a waiter under `id`, runs `send`, and waits for the answer within `limit` (counted
    // from the start, sending included) and until the connection's shutdown signal fires.
    corvana_runtime::Task<IqResult> await_iq_response(std::string id, corvana_runtime::Duration limit,
                                                      IqSendOperation send, IqAfterSend after = {});
    // The first step inside that wait: the waiter registered and the request sent.
    corvana_runtime::Task<std::expected<WaiterRegistration, corvana_core::IqError>> register_and_send(
        std::string id, corvana_runtime::OneShot<SharedNode>::Sender waiter, IqSendOperation send,
        IqAfterSend after);
    // A typed request: its query sent under a fresh id, its result read from the answer.
    template <IqSpec S>
    corvana_runtime::Task<std::expected<IqSpecResult<S>, corvana_core::IqError>> execute_iq(S spec) {
        std::string id = generate_request_id();
        auto answer = co_await send_iq(std::move(id), spec.build_iq());
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        auto parsed = spec.parse_response(**answer);
        answer->reset();
        if (!parsed) {
            co_return std::unexpected(corvana_core::IqError{corvana_core::IqError::ParseError{
                corvana_runtime::AnyError(std::move(parsed.error()))}});
        }
        co_return IqSpecResult<S>(std::move(*parsed));
    }
    // Starts the post-login sequence of the login that moved the generation to `generation`;
    // `lid` is the own LID the login answer announced.
    void start_post_login(std::uint64_t generation,
                          std::optional<corvana_binary::Jid> lid = std::nullopt);
    // The post-login sequence of one login: device updates, notices, the spawned key and query
    // tasks, then the initial app-state sync or the own presence, and the connected notice.
    static corvana_runtime::Task<void> post_login_init(std::shared_ptr<Client> self,
                                                       std::optional<corvana_binary::Jid> lid,
                                                       std::uint64_t generation);
    // Reconnects when the critical app-state sync of `generation` has not settled in 180 s.
    static corvana_runtime::Task<void> critical_sync_watchdog(
        std::shared_ptr<Client> self, std::shared_ptr<std::atomic<bool>> settled,
        std::uint64_t generation);
    // The blocklist and privacy queries after a login, the read-receipts setting kept, expired
    // privacy tokens pruned.
    static corvana_runtime::Task<void> background_init_queries(std::shared_ptr<Client> self,
                                                               std::uint64_t generation);
    bool connected_event_sent() const { return connected_event_sent_.load(std::memory_order_acquire); }
    // The primary-phone session check, the login pre-key upload and the rotation check.
    static corvana_runtime::Task<void> post_login_keys(std::shared_ptr<Client> self,
                                                       std::uint64_t generation);
    // Users whose device lists are fetched again once the offline backlog is processed.
    void add_pending_device_sync(corvana_binary::Jid user);
    std::vector<corvana_binary::Jid> pending_device_syncs() const;
    // After 2 s (none when `shutdown` fires first): the pending users' device lists fetched in
    // one query; users of a failed fetch go back into the set.
    static corvana_runtime::Task<void> flush_pending_device_syncs(std::shared_ptr<Client> self,
                                                                  std::shared_ptr<ShutdownSignal> shutdown);
    // The initial app-state sync is owed while the gate is armed.
    bool bootstrap_gate_armed() const { return (bootstrap_gate_.load(std::memory_order_acquire) & 1) != 0; }
    void settle_bootstrap_gate(std::uint64_t generation, bool armed) {
        bootstrap_gate_.store((generation << 1) | (armed ? 1 : 0), std::memory_order_release);
    }
    // Fired when a shared app-state key arrives.
    corvana_runtime::Notify& app_state_key_notice() { return app_state_key_notice_; }

    // --- h30k: the account's keys on the server ---
    // Held by every one-time pre-key upload and by retry receipts taking keys from the window.
    prekeys::PrekeyLock& prekey_lock() { return prekey_lock_; }
    // One-time pre-keys per upload; clamped to 5..65535 when used.
    std::uint64_t wanted_pre_key_count() const {
        return wanted_pre_key_count_.load(std::memory_order_acquire);
    }
    void set_wanted_pre_key_count(std::uint64_t count) {
        wanted_pre_key_count_.store(count, std::memory_order_release);
    }
    corvana_runtime::Task<prekeys::Result> upload_prekeys(const prekeys::PrekeyLock::Guard& held,
                                                          std::uint64_t count, bool allow_regenerate);
    corvana_runtime::Task<prekeys::Result> upload_configured_prekeys(
        const prekeys::PrekeyLock::Guard& held);
    // Takes the pre-key lock unless `held` is given; see `prekeys::upload_prekeys_if_needed`.
    corvana_runtime::Task<prekeys::Result> upload_prekeys_if_needed(
        bool force, std::optional<prekeys::PrekeyLock::Guard> held = std::nullopt);
    corvana_runtime::Task<prekeys::Result> check_prekey_digest();
    corvana_runtime::Task<prekeys::Result> rotate_signed_pre_key();
    // What the key work reaches of this client; valid while the client lives.
    prekeys::KeyServices key_services();

    // --- h31g ---
    // Group routing information in memory, keyed by the group address's text form.
    using SharedGroupRouting = std::shared_ptr<const corvana_core::GroupRoutingInfo>;
    using GroupCache = PortableCache<std::string, SharedGroupRouting>;
    // Keeps `info` for the group in memory and in the store; failures are logged, never
    // reported.
    corvana_runtime::Task<void> store_group_cache(corvana_binary::Jid group, SharedGroupRouting info);
    // Drops the group's routing information from memory and from the store; the same.
    corvana_runtime::Task<void> invalidate_group_cache(corvana_binary::Jid group);
    // The group cache, made at its first use.
    GroupCache& group_cache();
    // The group cache if anything has used it yet; maintenance must not make it.
    std::shared_ptr<GroupCache> group_cache_if_created() const;
    // One expiry sweep over every time-limited cache of the client, one cache after the other.
    corvana_runtime::Task<void> run_cache_maintenance();

  private:
    mutable std::mutex group_cache_mutex_;
    std::shared_ptr<GroupCache> group_cache_;

  public:
    // --- end h31g ---

    // --- h28f: keepalive, QR, maintenance, context ---
    // Seconds after which kept sent messages are deleted; 0 keeps them.
    std::uint64_t sent_message_retention() const {
        return sent_message_retention_.load(std::memory_order_acquire);
    }
    void set_sent_message_retention(std::uint64_t seconds) {
        sent_message_retention_.store(seconds, std::memory_order_release);
    }
    // How message secrets are kept, 0 to 3; in mode 2 they are never pruned.
    std::uint8_t msg_secret_mode() const { return msg_secret_mode_.load(std::memory_order_acquire); }
    void set_msg_secret_mode(std::uint8_t mode) { msg_secret_mode_.store(mode, std::memory_order_release); }
    // Stopping, or between connections at its own request: background work stays quiet.
    bool background_quiet() const {
        return expected_disconnect_.load(std::memory_order_acquire) ||
               !running_.load(std::memory_order_acquire);
    }
    // Ends the current connection once every QR code has expired; the client stays usable, so
    // a later run may pair again.
    corvana_runtime::Task<void> end_connection_after_qr_expiry();
    // Set-once slots the builder fills; false, and nothing changed, when already filled.
    bool install_voip_media(std::shared_ptr<VoipMediaBackend> backend);
    bool install_durability_hook(std::shared_ptr<InboundDurabilityHook> hook);
    // The saver is stopped when the client goes.
    bool install_background_saver(corvana_runtime::AbortHandle saver);
    std::shared_ptr<VoipMediaBackend> voip_media() const;
    std::shared_ptr<InboundDurabilityHook> durability_hook() const;
    bool has_background_saver() const;
    // The client as the core's send and session code reaches it. Holds the client weakly.
    std::shared_ptr<corvana_core::ClientContext> context();
    // Adds `count` to the connection counter of a send or session metric kind.
    void record_metric(std::uint16_t kind, std::uint64_t count);
    // The per-address session locks and per-group locks every send, receive and session build
    // takes.
    StoreLocks& store_locks() { return store_locks_; }
    // The record of the oldest send not yet followed by inbound data; hand it to each
    // connection's Noise socket.
    const std::shared_ptr<corvana_core::ConnectionActivity>& send_activity() const {
        return send_activity_;
    }
    // What the keepalive reads: the login's generation on this connection, if any, and the
    // connection's signs of life on the monotonic clock.
    std::optional<std::uint64_t> keepalive_login_generation() const;
    keepalive::Activity keepalive_activity() const;

    // --- h30p: Signal cache and its coalesced flush ---
    static constexpr std::chrono::milliseconds signal_flush_first_delay{25};
    static constexpr std::chrono::seconds signal_flush_max_delay{5};
    const std::shared_ptr<corvana_core::SignalCache>& signal_cache() const { return signal_cache_; }
    // Asks for a flush of the Signal cache on connection `generation`: one task per generation
    // flushes 25 ms later, once for every request made meanwhile, and retries with back-off.
    void request_signal_flush(std::uint64_t generation);
    // The generation times 4; bit 0 while a flush task runs, bit 1 when it must flush once more.
    std::uint64_t signal_flush_word() const {
        return signal_flush_word_.load(std::memory_order_acquire);
    }
    // Held while a coalesced flush writes, so no other flush of the cache overlaps it.
    corvana_runtime::Mutex& signal_flush_lock() { return signal_flush_lock_; }
    // Changes the account's display name and announces the presence again on a task of its
    // own; nothing happens when the name is already the current one.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> set_push_name(std::string name);
    // --- end h30p ---

    // --- h31n ---
    // Which registry read asks, for its warning text.
    enum class RegistryLookup : std::uint8_t { HasDevice, LoadRecord, Devices };
    // The first record under the keys in the cache, else in the store (it then enters the cache
    // under its own user); store failures are logged and count as misses.
    corvana_runtime::Task<SharedDeviceList> lookup_device_record(DeviceRegistryKeys keys,
                                                                 RegistryLookup caller);
    // Device 0 always; else whether the user's first record found lists the device.
    corvana_runtime::Task<bool> has_device(corvana_binary::Jid user, std::uint16_t device);
    corvana_runtime::Task<std::optional<corvana_core::SharedDeviceListRecord>> load_device_record(
        DeviceRegistryKeys keys);
    corvana_runtime::Task<std::optional<corvana_core::SharedDeviceListRecord>>
    device_record_for_user(std::string user);
    // The cache only, under the user's keys in lookup order.
    corvana_runtime::Task<std::optional<corvana_core::SharedDeviceListRecord>>
    cached_device_record(std::string user) const;
    // Files the record under the user's LID when one is known (dropping the phone-number row),
    // cache and topology first, then the store.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> update_device_list(
        corvana_core::SharedDeviceListRecord record);
    // The user's companion sessions go, with the identity change log held for the whole time.
    corvana_runtime::Task<void> clear_device_record(std::string user,
                                                    corvana_core::SharedDeviceListRecord record);
    // The sessions of these devices under all four address forms of the user, then a flush.
    corvana_runtime::Task<void> delete_sessions_for_devices(std::string user,
                                                            std::vector<std::uint16_t> devices);
    // A contact's primary device changed identity: its device record and cached lists go.
    corvana_runtime::Task<void> handle_local_identity_change(corvana_binary::Jid address);

    // One "devices" notification: mapping learned, cached list patched, event reported. Never
    // fails; problems are logged.
    static corvana_runtime::Task<void> apply_device_notification(
        std::shared_ptr<Client> client, std::shared_ptr<const corvana_binary::Node> node);
    corvana_runtime::Task<void> patch_device_add(
        std::string user, corvana_core::DeviceEntry entry,
        std::optional<corvana_core::adv::KeyIndexListNode> key_index_list);
    corvana_runtime::Task<void> patch_device_remove(std::string user, std::uint16_t device);
    corvana_runtime::Task<void> patch_device_update(std::string user,
                                                    corvana_core::DeviceEntry entry);
    // While the offline catch-up runs the user waits in the pending set; otherwise its device
    // list is synced now, in the background.
    void queue_device_sync(corvana_binary::Jid user, bool offline);
    // --- end h31n ---
    // --- h29r: address mapping and device registry ---
    // --- h31l ---
    // Asks the server again for the LID of `from`'s phone number (a stanza said the client's idea
    // of it is stale); at most one such query per address and connection runs at a time.
    static corvana_runtime::Task<void> refresh_lid(std::shared_ptr<Client> self,
                                                   corvana_binary::Jid from);
    std::size_t lid_refreshes_in_flight() const;
    // Slots of the in-flight table; it shrinks when a burst is over.
    std::size_t lid_refresh_room() const;
    // Loads every stored address mapping into the mapping cache; the builder starts it once.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> warm_up_lid_pn_cache();

    // (phone-number user, LID user)
    using LidPnPair = std::pair<std::string, std::string>;
    struct LidPnBatchMerge {
        std::vector<LearnedMapping::Learned> stored;  // each with its `first_lid` (migrate) flag
        std::vector<std::string> conflicts;           // phone numbers of rejected pairs
    };
    // One pair under the mutation lock; no lock when it is already current both ways.
    corvana_runtime::Task<LearnedMapping> apply_lid_pn_mapping(std::string lid, std::string phone_number,
                                                               corvana_core::LearningSource source);
    // Learns without waiting for the store: persistence runs in the background unless
    // `cache_only`.
    corvana_runtime::Task<void> learn_mapping_from_message(std::string lid, std::string phone_number,
                                                           corvana_core::LearningSource source,
                                                           bool cache_only);
    corvana_runtime::Task<void> learn_lid_pn_batch(std::vector<LidPnPair> pairs,
                                                   corvana_core::LearningSource source, bool cache_only);
    // A later pair for the same LID replaces an earlier one; the caller holds the mutation lock.
    corvana_runtime::Task<LidPnBatchMerge> merge_lid_pn_batch(std::vector<LidPnPair> pairs,
                                                              corvana_core::LearningSource source,
                                                              const LidPnCache::MutationGuard& held);
    corvana_runtime::Task<LidPnBatchMerge> merge_lid_pn_batch_locked(std::vector<LidPnPair> pairs,
                                                                     corvana_core::LearningSource source);
    // Writes the mappings' rows in one store call; the rows written, or the failure.
    corvana_runtime::Task<std::expected<std::vector<corvana_core::LidPnMappingEntry>, corvana_runtime::Error>>
    persist_lid_pn_batch(std::vector<LearnedMapping::Learned> learned);
    // The address's other form (LID or phone number, same device), when the cache knows it.
    corvana_runtime::Task<std::optional<corvana_binary::Jid>> counterpart_address(corvana_binary::Jid address) const;
    // The form a one-to-one send goes to: the LID form once the account is LID-addressed.
    corvana_runtime::Task<corvana_binary::Jid> one_on_one_send_address(corvana_binary::Jid address) const;
    // Moves a phone number's Signal state (plain and hosted addresses) to its LID; never fails.
    corvana_runtime::Task<void> move_signal_state_to_lid(std::string phone_number, std::string lid);
    // For each row whose flag is set: device list, Signal state and trusted-contact token move.
    corvana_runtime::Task<void> migrate_learned_mappings(std::vector<corvana_core::LidPnMappingEntry> rows,
                                                         std::vector<bool> migrate);
    // Moves the stored device list from the phone-number key to the LID key, under the topology
    // lock; failures are logged.
    corvana_runtime::Task<void> migrate_device_registry_to_lid(std::string phone_number, std::string lid);

  private:
    // (connection generation, target address text)
    using LidRefreshKey = std::pair<std::uint64_t, std::string>;
    struct LidRefreshKeyHash {
        std::size_t operator()(const LidRefreshKey& key) const;
    };
    // Owns one in-flight pair and removes it when the refresh ends, however it ends.
    class LidRefreshSlot {
      public:
        LidRefreshSlot(Client* client, LidRefreshKey key) : client_(client), key_(std::move(key)) {}
        LidRefreshSlot(LidRefreshSlot&& other) noexcept
            : client_(std::exchange(other.client_, nullptr)), key_(std::move(other.key_)) {}
        LidRefreshSlot(const LidRefreshSlot&) = delete;
        LidRefreshSlot& operator=(const LidRefreshSlot&) = delete;
        LidRefreshSlot& operator=(LidRefreshSlot&&) = delete;
        ~LidRefreshSlot();

      private:
        Client* client_;
        LidRefreshKey key_;
    };
    static corvana_runtime::Task<void> persist_mapping_in_background(std::shared_ptr<Client> self,
                                                                     LearnedMapping::Learned learned);
  public:
    // In the background: the batch's rows, then the move of every first LID; a failure is logged.
    static corvana_runtime::Task<void> persist_lid_pn_batch(std::shared_ptr<Client> self,
                                                            std::vector<LearnedMapping::Learned> learned);

  private:
    std::optional<LidRefreshSlot> begin_lid_refresh(LidRefreshKey key);
    void end_lid_refresh(const LidRefreshKey& key);
    mutable std::mutex lid_refresh_mutex_;
    std::unordered_set<LidRefreshKey, LidRefreshKeyHash> lid_refreshes_;

  public:
    // --- end h31l ---
    using DeviceResult = std::expected<std::vector<corvana_binary::Jid>, corvana_runtime::Error>;
    using LidPnResult = std::expected<std::optional<LidPnEntry>, corvana_runtime::Error>;
    using SharedMessageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    LidPnCache& lid_pn_cache() { return *lid_pn_cache_; }
    DeviceTopology& device_topology() { return *device_topology_; }
    DeviceListCache& device_list_cache() { return *device_list_cache_; }
    SenderKeyDeviceCache& sender_key_device_cache() { return *sender_key_device_cache_; }

    // Learns one LID and phone-number mapping; fails only when the store refuses it.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> add_lid_pn_mapping(
        std::string lid, std::string phone_number, corvana_core::LearningSource source);
    // Decides and updates the cache for one learned pair; the caller holds the update lock.
    corvana_runtime::Task<LearnedMapping> learn_lid_pn_pair(std::string lid,
                                                            std::string phone_number,
                                                            corvana_core::LearningSource source,
                                                            const LidPnCache::UpdateGuard& held);
    // Stores a learned mapping, then moves a first LID's device list and Signal state to it.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> persist_and_migrate_mapping(
        LearnedMapping::Learned learned);
    // The LID form of a phone-number (or hosted) address when the cache knows it; else as given.
    corvana_runtime::Task<corvana_binary::Jid> get_lid_for_phone(corvana_binary::Jid address) const;
    corvana_runtime::Task<LidPnResult> get_lid_pn_entry(corvana_binary::Jid address);
    // The cache, else the store (the row then enters the cache).
    corvana_runtime::Task<LidPnResult> lid_pn_entry_lookup(std::string user, bool is_lid);
    // Asks the server for these numbers' LIDs in the background; returns at once.
    void spawn_lid_reconcile(std::vector<std::string> phone_numbers);
    // Moves sessions and identities of devices 0 to 99 from the first address's user to the
    // second's, inside the Signal cache.
    corvana_runtime::Task<SignalMigrationCounts> migrate_signal_state_to_lid(
        corvana_binary::Jid phone_address, corvana_binary::Jid lid_address);

    // Keeps a sent message for retries; never fails.
    corvana_runtime::Task<void> persist_sent_message(
        corvana_binary::Jid chat, std::string message_id,
        std::shared_ptr<const corvana_proto::Message> message, SharedMessageBytes encoded = nullptr);
    // The in-memory copy of a sent message, when that cache is on.
    corvana_runtime::Task<SharedMessageBytes> cached_sent_message(corvana_binary::Jid chat,
                                                                  std::string message_id) const;
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>>
    reset_sender_key_device_tracking(corvana_binary::Jid group);

    // The device registry.
    struct RegistryBatch {
        std::vector<corvana_binary::Jid> found;
        std::vector<corvana_binary::Jid> unknown;
    };
    corvana_runtime::Task<DeviceRegistryKeys> device_registry_keys_for_user(std::string user) const;
    corvana_runtime::Task<DeviceRegistryKeys> device_registry_keys(corvana_binary::Jid address) const;
    corvana_runtime::Task<std::optional<std::vector<corvana_binary::Jid>>> get_devices_from_registry(
        corvana_binary::Jid address);
    corvana_runtime::Task<std::unordered_map<std::string, SharedDeviceList>> load_device_records_batch(
        std::vector<std::string> users);
    corvana_runtime::Task<RegistryBatch> get_devices_from_registry_batch(
        std::vector<corvana_binary::Jid> addresses);
    // Drops the user's lists under every key from the cache and the store, under the topology
    // lock; the locked form for callers that already hold it.
    corvana_runtime::Task<void> invalidate_device_cache(std::string user);
    corvana_runtime::Task<void> invalidate_device_cache_locked(
        std::string user, const corvana_runtime::Mutex::Guard& topology_held);
    // Forgets the cached and stored device lists of the users of these devices.
    corvana_runtime::Task<void> invalidate_device_lists(std::vector<corvana_binary::Jid> devices);
    // Drops a cache entry and records the change in the topology.
    void evict_device_list(std::string_view key);
    corvana_runtime::Task<std::expected<void, corvana_core::StoreError>> clear_removed_device_sender_keys(
        std::string user, std::uint16_t device);

    // User sync of device lists.
    corvana_runtime::Task<DeviceResult> get_user_devices(std::vector<corvana_binary::Jid> users);
    corvana_runtime::Task<DeviceResult> refresh_user_devices_authoritative(
        std::vector<corvana_binary::Jid> users);
    corvana_runtime::Task<DeviceResult> fetch_device_lists(std::vector<corvana_binary::Jid> users,
                                                           bool authoritative);
    corvana_runtime::Task<DeviceResult> apply_device_sync(DeviceSyncResult result, SyncMode mode);
    // Learns the answer's LID pairs; the caller holds the mapping cache's update lock.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> learn_lid_pn_from_usync(
        const DeviceSyncResult& result, const LidPnCache::UpdateGuard& held);
    // Stores the answered users' lists; the caller holds both locks for the whole call.
    corvana_runtime::Task<DeviceResult> store_usync_device_lists(
        const std::vector<corvana_core::UserDeviceList>& users, SyncMode mode,
        const corvana_runtime::Mutex::Guard& topology_held);
    static std::vector<std::uint64_t> changed_user_hashes(const DeviceSyncResult& result);
    // Every device of a group's participants and of the account itself.
    corvana_runtime::Task<DeviceResult> refresh_group_devices(GroupDeviceQuery group,
                                                              corvana_binary::Jid own,
                                                              bool authoritative);
    struct DmDevices {
        std::vector<corvana_binary::Jid> devices;
        bool complete = false;
    };
    corvana_runtime::Task<std::expected<DmDevices, corvana_runtime::Error>> resolve_dm_devices(
        corvana_binary::Jid destination, corvana_binary::Jid recipient, corvana_binary::Jid own_pn,
        std::optional<corvana_binary::Jid> own_lid, bool force_refresh);
    // --- end h29r ---

    // --- h29d: small operations ---
    // Whether the server-side experiment property `name` is switched on for this account.
    bool ab_prop_enabled(std::string_view name) const;
    // The account's privacy settings as the server holds them.
    corvana_runtime::Task<
        std::expected<std::vector<corvana_core::privacy::PrivacySetting>, corvana_core::IqError>>
    fetch_privacy_settings();
    // Asks the server to unlink this device (when connected), tells the application it is logged
    // out and disconnects for good. Never fails.
    corvana_runtime::Task<void> logout();
    // --- end h29d ---
    // --- h29p: pairing ---
    // The phone-number pairing slot; one per client, created Idle.
    const std::shared_ptr<PairCodeSlot>& pair_code_state() const { return pair_code_state_; }
    // Makes a pairing code for the phone number and announces this device to the server; the
    // code the user types on the phone.
    corvana_runtime::Task<std::expected<std::string, PairError>> pair_with_code(
        PairCodeOptions options);
    // The next login owes the initial app-state sync: flag set, generation beyond both the old
    // mark and the current connection.
    void arm_initial_sync_marker();
    std::uint64_t initial_sync_marker() const {
        return bootstrap_gate_.load(std::memory_order_acquire);
    }
    // The server is about to close the stream on purpose.
    void expect_disconnect() { expected_disconnect_.store(true, std::memory_order_release); }
    // --- end h29p ---
    // --- h29s: offline sync and sessions ---
    // Until the offline phase of the current connection ends, at most 60 s; then completes it
    // itself and gives the drain finisher up to 60 s more. Returns early when the connection ends.
    corvana_runtime::Task<void> wait_for_offline_sync();
    // Ends the offline phase of connection `generation` once; the tail commit finishes it.
    corvana_runtime::Task<void> complete_offline_sync(std::uint64_t generation, std::int32_t count);
    // After the offline phase: sessions with these devices, by their LID where one is known.
    corvana_runtime::Task<std::expected<void, sessions::SessionError>>
    ensure_sessions_after_offline_sync(std::vector<corvana_binary::Jid> devices);
    // Builds a session with every device that has none; each address by one caller at a time.
    corvana_runtime::Task<std::expected<void, sessions::SessionError>> establish_sessions(
        std::vector<corvana_binary::Jid> devices);
    // One key fetch for at most 50 devices, then their sessions; the number built.
    corvana_runtime::Task<std::expected<std::size_t, sessions::SessionError>>
    establish_session_batch(std::vector<corvana_binary::Jid> batch);
    // The pre-key bundles of the devices; companions whose device identity could not be checked
    // come back as neither bundle nor rejection.
    corvana_runtime::Task<std::expected<corvana_core::prekeys::PreKeyFetchResult, corvana_core::IqError>>
    fetch_prekey_bundles(std::vector<corvana_binary::Jid> devices,
                         corvana_core::prekeys::PreKeyFetchReason reason);
    // The identity key stored for the primary device of a companion's account; none when there
    // is none of 32 bytes or the load failed.
    corvana_runtime::Task<std::optional<std::array<std::uint8_t, 32>>> load_account_identity(
        corvana_binary::Jid companion);
    // Switches connection `generation` to live mode; durability 0: the tail commit failed,
    // 2: none was made.
    void finish_offline_sync(std::int32_t count, std::uint8_t durability, std::uint64_t generation);
    // The drain's end-of-drain batch with the Signal cache; whether it became durable.
    corvana_runtime::Task<bool> commit_end_of_drain();
    // Drops the drain's uncommitted messages; the server delivers them again.
    void drop_drain_tail();
    // Woken when an offline phase ends.
    corvana_runtime::Notify& offline_sync_notice() { return offline_sync_notice_; }
    // One more than the last generation whose offline phase was completed.
    std::uint64_t offline_sync_completion_marker() const {
        return offline_sync_completed_.load(std::memory_order_acquire);
    }
    // Set while an offline-sync tail commit of some generation has not finished.
    bool offline_sync_finishing() const {
        return offline_sync_finishing_.load(std::memory_order_acquire) > 0;
    }
    sessions::InflightSessions& inflight_sessions() { return inflight_sessions_; }
    sessions::SessionEstablishmentStats& session_stats() { return session_stats_; }
    // --- end h29s ---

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
    const bool ab_props_fetch_ = true;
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

    // Channels.
    std::optional<TaskChannel::Sender> task_sender_;

    // Caches.
    std::shared_ptr<corvana_core::SignalCache> signal_cache_;

    // --- h28a: run loop, connect, teardown (members) ---
    friend class Connection;
    corvana_runtime::Task<LoopEnding> read_frames();
    corvana_runtime::Task<void> wait_while_paused();
    corvana_runtime::Task<void> settle_inbound_drain();
    corvana_runtime::Task<std::expected<HandshakeKeys, HandshakeRunError>> run_connection_handshake(
        std::shared_ptr<corvana_transport::Transport> transport,
        corvana_transport::EventReceiver& events);
    corvana_runtime::Task<void> commit_drain_with_limit(corvana_runtime::Duration limit);
    std::atomic<bool> disconnecting_{false};
    std::shared_ptr<corvana_core::NoiseSocket> installed_noise_socket();
    // One received frame: decrypted, decoded and dispatched; an ending when the connection broke.
    corvana_runtime::Task<std::optional<LoopEnding>> process_frame(
        std::shared_ptr<Client> self, corvana_core::NoiseSocket& socket,
        std::vector<std::uint8_t> frame);
    corvana_runtime::Task<void> dispatch_in_order_or_spawn(std::shared_ptr<Client> self,
                                                           corvana_binary::Node node);
    corvana_signal::PublicKey server_root_key_;
    std::atomic<std::uint32_t> ik_failures_{0};
    std::atomic<bool> full_handshake_{false};
    // The transport slot and the receiver of its events; the reading loop takes the receiver.
    corvana_runtime::Mutex transport_lock_;
    std::shared_ptr<corvana_transport::Transport> transport_;
    corvana_runtime::Mutex transport_events_lock_;
    std::optional<corvana_transport::EventReceiver> transport_events_;
    corvana_runtime::Mutex offline_sync_lock_;
    corvana_runtime::Notify connected_notice_;

    // --- h28b: handshake (members) ---

    // --- h28c: dispatch, node I/O, acknowledgements, offline resume (members) ---
    // Tests set connection state through it without a connect of their own.
    friend struct ClientTestAccess;
    struct AckItem {
        SharedNode node;
        FlushScope::Guard hold;
    };
    using AckQueue = corvana_runtime::Channel<AckItem>;
    struct MessagePermits {
        std::shared_ptr<corvana_runtime::Semaphore> semaphore;
        std::uint64_t generation = 0;
    };
    struct RepairEntry;
    struct RepairKey {
        std::string recipient;
        std::string message_id;
        friend bool operator==(const RepairKey&, const RepairKey&) = default;
    };
    struct RepairKeyHash {
        std::size_t operator()(const RepairKey& key) const;
    };

    static corvana_runtime::Task<void> ack_burst_task(std::weak_ptr<Client> weak,
                                                      AckQueue::Receiver queue);
    static corvana_runtime::Task<void> offline_continuation_task(std::shared_ptr<Client> self,
                                                                 std::uint64_t generation);
    static corvana_runtime::Task<void> offline_stall_watchdog(
        std::weak_ptr<Client> weak, corvana_runtime::Runtime& runtime,
        std::shared_ptr<ShutdownSignal> shutdown, std::uint64_t generation,
        std::chrono::nanoseconds interval);
    static corvana_runtime::Task<void> group_resend_task(
        std::function<corvana_runtime::Task<void>()> resend, std::shared_ptr<RepairEntry> entry);
    static corvana_runtime::Task<void> expire_repair_entry(std::weak_ptr<Client> weak,
                                                           corvana_runtime::Runtime& runtime,
                                                           RepairKey key,
                                                           std::shared_ptr<RepairEntry> entry);
    void resolve_ack(ResponseWaiter waiter, const corvana_binary::Node& node, SharedNode shared);
    void check_ack_phash(const corvana_binary::Node& node, ResponseWaiter::PhashCheck check);
    void refresh_lid_from_ack(const corvana_binary::Node& node);
    std::optional<corvana_binary::Node> decode_streaming(corvana_binary::SharedBytes payload);

    std::atomic<bool> raw_node_delivery_{false};
    std::atomic<bool> drain_active_{false};
    NodeWaiterList incoming_waiters_;
    NodeWaiterList outgoing_waiters_;
    std::shared_ptr<ResponseWaiterTable> response_waiters_ = std::make_shared<ResponseWaiterTable>();
    std::shared_ptr<OfflineSyncTracker> offline_sync_ = std::make_shared<OfflineSyncTracker>();
    std::shared_ptr<OfflineResumeState> offline_resume_ = std::make_shared<OfflineResumeState>();
    std::shared_ptr<std::atomic<bool>> offline_sync_done_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<FlushScope> ack_gate_ = FlushScope::create();
    std::shared_ptr<TaskTracker> transport_ack_tasks_ = std::make_shared<TaskTracker>();
    std::mutex routes_mutex_;
    std::shared_ptr<const StanzaRoutes> stanza_routes_;
    std::shared_mutex interceptors_mutex_;
    std::shared_ptr<const std::vector<std::shared_ptr<StanzaInterceptor>>> interceptors_ =
        std::make_shared<const std::vector<std::shared_ptr<StanzaInterceptor>>>();
    std::mutex ack_queue_mutex_;
    std::optional<AckQueue::Sender> ack_queue_;
    mutable std::mutex permits_mutex_;
    MessagePermits permits_{std::make_shared<corvana_runtime::Semaphore>(1), 0};
    std::mutex repair_mutex_;
    std::unordered_map<RepairKey, std::shared_ptr<RepairEntry>, RepairKeyHash> repair_entries_;

    // --- h28d: stanza handlers (members) ---
    friend struct StanzaHandlerAccess;
    // Tests put a transport in the slot without a connect.
    friend struct HandlerTestAccess;
    mutable std::mutex login_lid_mutex_;
    std::optional<corvana_binary::Jid> login_lid_;
    std::shared_ptr<corvana_core::AbProps> ab_props_ = std::make_shared<corvana_core::AbProps>();
    std::shared_ptr<UnifiedSession> unified_session_ = std::make_shared<UnifiedSession>();
    corvana_runtime::Mutex pairing_stop_lock_;
    std::optional<PairingSignal::Sender> pairing_stop_;
    corvana_runtime::Mutex pairing_reemit_lock_;
    std::optional<PairingSignal::Sender> pairing_reemit_;

    // --- h28e: info-queries and post-login (members) ---
    friend struct PostLoginTestAccess;
    std::atomic<std::uint64_t> bootstrap_gate_{1};
    corvana_runtime::Notify app_state_key_notice_;
    mutable std::mutex pending_device_syncs_mutex_;
    std::vector<corvana_binary::Jid> pending_device_syncs_;

    // --- h30k: the account's keys on the server (members) ---
    prekeys::PrekeyLock prekey_lock_;
    corvana_runtime::Mutex rotation_lock_;
    std::atomic<std::uint64_t> wanted_pre_key_count_{prekeys::default_wanted_count};

    // --- h28f: keepalive, QR, maintenance, context (members) ---
    std::atomic<std::uint64_t> sent_message_retention_{0};
    std::atomic<std::uint8_t> msg_secret_mode_{0};
    struct SaverStop {
        corvana_runtime::AbortHandle handle;
        ~SaverStop() { handle.abort(); }
    };
    mutable std::mutex installed_parts_mutex_;
    std::shared_ptr<VoipMediaBackend> voip_media_;
    std::shared_ptr<InboundDurabilityHook> durability_hook_;
    std::optional<SaverStop> background_saver_;
    std::shared_ptr<corvana_core::ConnectionActivity> send_activity_ =
        std::make_shared<corvana_core::ConnectionActivity>();
    StoreLocks store_locks_{StoreLockCapacities{cache_config_.session_locks, cache_config_.group_locks}};

    // --- h30p: coalesced Signal flush (members) ---
    static corvana_runtime::Task<void> signal_flush_task(std::weak_ptr<Client> weak,
                                                         corvana_runtime::Runtime& runtime,
                                                         std::uint64_t generation);
    std::atomic<std::uint64_t> signal_flush_word_{0};
    corvana_runtime::Mutex signal_flush_lock_;
    // --- end h30p ---

    // --- h29d: small operations (members) ---
    // Empties the group-repair table; the entries' own expiry tasks then find nothing to remove.
    void drop_repair_entries();
    // --- end h29d ---

    // --- h31r ---
  public:
    using SharedResolvedDevices = std::shared_ptr<const corvana_core::ResolvedDevices>;
    // The devices a direct message is encrypted for, memoised per recipient lookup address while
    // the device topology reports none of the users it depends on as changed.
    corvana_runtime::Task<std::expected<SharedResolvedDevices, corvana_runtime::Error>>
    device_list_for_send(corvana_binary::Jid destination, corvana_binary::Jid recipient,
                         corvana_binary::Jid own_pn, std::optional<corvana_binary::Jid> own_lid,
                         bool force_refresh);
    PortableCache<std::string, std::shared_ptr<const SendDeviceEntry>>& send_device_cache() {
        return *send_device_cache_;
    }

  private:
    // The sorted, unique hashes of every user text a memoised device list depends on, in both
    // address forms where the mapping knows the other one.
    corvana_runtime::Task<std::vector<std::uint64_t>> send_entry_user_hashes(
        corvana_binary::Jid recipient, corvana_binary::Jid own_pn,
        std::optional<corvana_binary::Jid> own_lid, std::vector<corvana_binary::Jid> devices) const;
    std::shared_ptr<PortableCache<std::string, std::shared_ptr<const SendDeviceEntry>>>
        send_device_cache_ = std::make_shared<
            PortableCache<std::string, std::shared_ptr<const SendDeviceEntry>>>(
            PortableCacheConfig<std::shared_ptr<const SendDeviceEntry>>{
                bound_of(cache_config_.send_devices), cache_config_.send_devices.time_to_live});
    // --- end h31r ---

    // --- h29r: address mapping and device registry (members) ---
    static std::optional<std::uint64_t> bound_of(const CacheEntryConfig& config) {
        return std::optional<std::uint64_t>(config.capacity);
    }
    std::optional<std::vector<corvana_binary::Jid>> cached_devices(const DeviceRegistryKeys& keys,
                                                                   const corvana_binary::Jid& address) const;
    corvana_runtime::Task<void> drop_registry_key(std::string key);
    corvana_runtime::Task<std::optional<std::vector<corvana_binary::Jid>>> registry_devices_with_warmup(
        corvana_binary::Jid address, corvana_binary::Jid warmup, bool own);
    static corvana_runtime::Task<void> reconcile_lid_pn(std::shared_ptr<Client> self,
                                                        std::vector<corvana_binary::Jid> addresses);
    std::shared_ptr<DeviceTopology> device_topology_ = std::make_shared<DeviceTopology>();
    std::shared_ptr<LidPnCache> lid_pn_cache_ = std::make_shared<LidPnCache>(
        bound_of(cache_config_.lid_pn), cache_config_.lid_pn.time_to_live, device_topology_,
        cache_config_.lid_pn_store);
    std::shared_ptr<DeviceListCache> device_list_cache_ = std::make_shared<DeviceListCache>(
        bound_of(cache_config_.device_registry), cache_config_.device_registry.time_to_live);
    std::shared_ptr<SenderKeyDeviceCache> sender_key_device_cache_ = std::make_shared<SenderKeyDeviceCache>(
        bound_of(cache_config_.sender_key_devices), cache_config_.sender_key_devices.time_to_live);
    // On when the configuration gives recent sent messages room in memory.
    std::shared_ptr<PortableCache<std::string, SharedMessageBytes>> sent_message_cache_ =
        cache_config_.recent_messages.capacity == 0
            ? nullptr
            : std::make_shared<PortableCache<std::string, SharedMessageBytes>>(PortableCacheConfig<SharedMessageBytes>{
                  bound_of(cache_config_.recent_messages), cache_config_.recent_messages.time_to_live});
    // --- end h29r ---

    // --- h29p (members) ---
    std::shared_ptr<PairCodeSlot> pair_code_state_ = std::make_shared<PairCodeSlot>();
    // --- end h29p ---
    // --- h29s (members) ---
    static corvana_runtime::Task<void> offline_sync_tail_commit(std::shared_ptr<Client> self,
                                                                std::uint64_t generation,
                                                                std::int32_t count);
    corvana_runtime::Task<std::expected<std::vector<corvana_binary::Jid>, sessions::SessionError>>
    establish_sessions_attempt(std::vector<corvana_binary::Jid> devices);
    corvana_runtime::Notify offline_sync_notice_;
    std::atomic<std::uint64_t> offline_sync_completed_{0};
    std::atomic<std::uint32_t> offline_sync_finishing_{0};
    sessions::InflightSessions inflight_sessions_;
    sessions::SessionEstablishmentStats session_stats_;
    // --- end h29s ---
};

}  // namespace corvana
