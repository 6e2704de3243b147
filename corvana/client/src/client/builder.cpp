#include "corvana/client/builder.hpp"

#include <atomic>
#include <random>

#include <fmt/format.h>

#include "corvana/maintenance.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_runtime/default_runtime.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

namespace {

constexpr std::string_view probe_message = "probe";

__extension__ using Unsigned128 = unsigned __int128;

// "durability-probe-{random 128-bit number}-{counter}": no two probes, in any process, collide.
std::string fresh_probe_id() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 generator{std::random_device{}()};
    Unsigned128 value = (static_cast<Unsigned128>(generator()) << 64) | generator();
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return fmt::format("durability-probe-{}-{}", digits, counter.fetch_add(1));
}

// Holds the client while the stored address mappings load; nothing is retried.
Task<void> warm_up_lid_pn_cache(std::shared_ptr<Client> client) {
    auto warming = client->warm_up_lid_pn_cache();
    auto warmed = co_await std::move(warming);
    if (!warmed)
        corvana_runtime::log::warn("corvana::client::lifecycle", "Failed to warm up LID-PN cache: {}",
                                   warmed.error().to_string());
}

}  // namespace

bool Client::install_voip_media(std::shared_ptr<VoipMediaBackend> backend) {
    std::lock_guard lock(installed_parts_mutex_);
    if (voip_media_) return false;
    voip_media_ = std::move(backend);
    return true;
}

bool Client::install_durability_hook(std::shared_ptr<InboundDurabilityHook> hook) {
    std::lock_guard lock(installed_parts_mutex_);
    if (durability_hook_) return false;
    durability_hook_ = std::move(hook);
    return true;
}

bool Client::install_background_saver(corvana_runtime::AbortHandle saver) {
    std::lock_guard lock(installed_parts_mutex_);
    if (background_saver_) return false;
    background_saver_.emplace(std::move(saver));
    return true;
}

std::shared_ptr<VoipMediaBackend> Client::voip_media() const {
    std::lock_guard lock(installed_parts_mutex_);
    return voip_media_;
}

std::shared_ptr<InboundDurabilityHook> Client::durability_hook() const {
    std::lock_guard lock(installed_parts_mutex_);
    return durability_hook_;
}

bool Client::has_background_saver() const {
    std::lock_guard lock(installed_parts_mutex_);
    return background_saver_.has_value();
}

WrappedRuntime::WrappedRuntime(std::shared_ptr<corvana_runtime::Runtime> inner,
                               std::shared_ptr<TaskWrapper> wrapper)
    : inner_(std::move(inner)), wrapper_(std::move(wrapper)) {}

corvana_runtime::asio::any_io_executor WrappedRuntime::executor() { return inner_->executor(); }

corvana_runtime::AbortHandle WrappedRuntime::spawn(Task<void> task) {
    return inner_->spawn(wrapper_->wrap(std::move(task)));
}

void WrappedRuntime::spawn_detached(Task<void> task) {
    inner_->spawn_detached(wrapper_->wrap(std::move(task)));
}

Task<void> WrappedRuntime::sleep(corvana_runtime::Duration duration) { return inner_->sleep(duration); }

Task<void> WrappedRuntime::spawn_blocking(std::function<void()> job) {
    return inner_->spawn_blocking(std::move(job));
}

std::optional<Task<void>> WrappedRuntime::yield_now() { return inner_->yield_now(); }

std::uint32_t WrappedRuntime::yield_interval() const { return inner_->yield_interval(); }

std::string ClientBuildError::to_string() const {
    using S = std::string;
    return std::visit(
        corvana_runtime::Overloaded{
            [](const MissingRuntime&) { return S("missing async runtime"); },
            [](const MissingPersistenceManager&) { return S("missing persistence manager"); },
            [](const MissingTransportFactory&) { return S("missing transport factory"); },
            [](const MissingHttpClient&) { return S("missing HTTP client"); },
            [](const ZeroSaverInterval&) {
                return S("background saver interval must be greater than zero");
            },
            [](const DurabilityHookUnsupported& e) {
                return fmt::format(
                    "the configured backend does not support the inbound durability hook: {}",
                    e.reason);
            },
            [](const VoipBackendAlreadyInstalled&) {
                return S("a VoIP media backend is already installed on this client");
            },
        },
        kind);
}

std::string ClientBuildError::debug_string() const {
    using S = std::string;
    return std::visit(
        corvana_runtime::Overloaded{
            [](const MissingRuntime&) { return S("MissingRuntime"); },
            [](const MissingPersistenceManager&) { return S("MissingPersistenceManager"); },
            [](const MissingTransportFactory&) { return S("MissingTransportFactory"); },
            [](const MissingHttpClient&) { return S("MissingHttpClient"); },
            [](const ZeroSaverInterval&) { return S("ZeroSaverInterval"); },
            [](const DurabilityHookUnsupported& e) {
                return fmt::format("DurabilityHookUnsupported {{ reason: {:?} }}", e.reason);
            },
            [](const VoipBackendAlreadyInstalled&) { return S("VoipBackendAlreadyInstalled"); },
        },
        kind);
}

ClientBuilder ClientBuilder::with_defaults() {
    ClientBuilder builder;
    builder.runtime_ = std::make_shared<corvana_runtime::DefaultRuntime>();
    return builder;
}

ClientBuilder& ClientBuilder::runtime(std::shared_ptr<corvana_runtime::Runtime> runtime) {
    runtime_ = std::move(runtime);
    return *this;
}
ClientBuilder& ClientBuilder::persistence(std::shared_ptr<PersistenceManager> persistence) {
    persistence_ = std::move(persistence);
    return *this;
}
ClientBuilder& ClientBuilder::transport_factory(
    std::shared_ptr<corvana_transport::TransportFactory> factory) {
    transport_factory_ = std::move(factory);
    return *this;
}
ClientBuilder& ClientBuilder::http_client(std::shared_ptr<corvana_http_client::HttpClient> http) {
    http_ = std::move(http);
    return *this;
}
ClientBuilder& ClientBuilder::background_saver_interval(std::chrono::nanoseconds interval) {
    saver_interval_ = interval;
    return *this;
}
ClientBuilder& ClientBuilder::durability_hook(std::shared_ptr<InboundDurabilityHook> hook) {
    durability_hook_ = std::move(hook);
    return *this;
}
ClientBuilder& ClientBuilder::task_wrapper(std::shared_ptr<TaskWrapper> wrapper) {
    task_wrapper_ = std::move(wrapper);
    return *this;
}
ClientBuilder& ClientBuilder::voip_media_backend(std::shared_ptr<VoipMediaBackend> backend) {
    voip_media_ = std::move(backend);
    return *this;
}
ClientBuilder& ClientBuilder::version_override(corvana_core::version::AppVersion version) {
    version_override_ = version;
    return *this;
}
ClientBuilder& ClientBuilder::cache_config(CacheConfig config) {
    cache_config_ = std::move(config);
    return *this;
}
ClientBuilder& ClientBuilder::options(ClientOptions options) {
    options_ = options;
    return *this;
}
ClientBuilder& ClientBuilder::hooks(ClientHooks hooks) {
    hooks_ = std::move(hooks);
    return *this;
}
ClientBuilder& ClientBuilder::sent_message_retention(std::uint64_t seconds) {
    sent_message_retention_ = seconds;
    return *this;
}
ClientBuilder& ClientBuilder::msg_secret_mode(std::uint8_t mode) {
    msg_secret_mode_ = mode;
    return *this;
}

// --- h28b: server root key
ClientBuilder& ClientBuilder::server_root_key(corvana_signal::PublicKey key) {
    server_root_key_ = key;
    return *this;
}
// --- end h28b

Task<std::expected<void, std::string>> probe_pending_inbound(corvana_core::Backend& backend) {
    const std::string address =
        corvana_binary::Jid("0", corvana_binary::JidServer::Pn).to_string();
    const std::string id = fresh_probe_id();
    const corvana_core::StoredBytes message(probe_message.begin(), probe_message.end());

    auto stored = co_await backend.store_pending_inbound(address, address, id, message);
    if (!stored) co_return std::unexpected(stored.error().to_string());
    auto read = co_await backend.get_pending_inbound(address, address, id);
    if (!read) co_return std::unexpected(read.error().to_string());
    auto deleted = co_await backend.delete_pending_inbound(address, address, id);
    if (!deleted) co_return std::unexpected(deleted.error().to_string());
    if (!*read || **read != message) {
        co_return std::unexpected(std::string("pending-inbound buffer did not round-trip"));
    }
    co_return std::expected<void, std::string>{};
}

Task<std::expected<BuiltClient, ClientBuildError>> ClientBuilder::build() && {
    using E = ClientBuildError;
    if (!runtime_) co_return std::unexpected(E{E::MissingRuntime{}});
    if (!persistence_) co_return std::unexpected(E{E::MissingPersistenceManager{}});
    if (!transport_factory_) co_return std::unexpected(E{E::MissingTransportFactory{}});
    if (!http_) co_return std::unexpected(E{E::MissingHttpClient{}});
    if (saver_interval_ && saver_interval_->count() == 0) {
        co_return std::unexpected(E{E::ZeroSaverInterval{}});
    }

    if (durability_hook_) {
        auto backend = persistence_->backend();
        auto probed = co_await probe_pending_inbound(*backend);
        if (!probed) co_return std::unexpected(E{E::DurabilityHookUnsupported{probed.error()}});
    }

    std::shared_ptr<corvana_runtime::Runtime> runtime = runtime_;
    if (task_wrapper_) runtime = std::make_shared<WrappedRuntime>(runtime_, task_wrapper_);

    ClientParts parts;
    parts.runtime = runtime.get();
    parts.persistence = persistence_;
    parts.transport_factory = std::move(transport_factory_);
    parts.http = std::move(http_);
    parts.version_override = version_override_;
    parts.cache_config = std::move(cache_config_);
    parts.options = options_;
    parts.hooks = std::move(hooks_);
    parts.server_root_key = server_root_key_;  // h28b
    auto [client, tasks] = Client::create(std::move(parts));

    if (voip_media_ && !client->install_voip_media(std::move(voip_media_))) {
        co_return std::unexpected(E{E::VoipBackendAlreadyInstalled{}});
    }
    if (durability_hook_) client->install_durability_hook(std::move(durability_hook_));
    if (sent_message_retention_) client->set_sent_message_retention(*sent_message_retention_);
    if (msg_secret_mode_) client->set_msg_secret_mode(*msg_secret_mode_);

    runtime->spawn_detached(warm_up_lid_pn_cache(client));
    // The start-up cleanup leaves the pending inbound buffer to the drain that may still need it.
    runtime->spawn_detached(
        keepalive::storage_cleanup(client, client->sent_message_retention(), false));

    if (saver_interval_) {
        // --- h30p: the saver flushes a last time when the client shuts down ---
        auto saver = PersistenceManager::start_background_saver(
            persistence_, *runtime, *saver_interval_, client->client_shutdown_signal());
        if (!client->install_background_saver(saver)) saver.abort();
    }
    co_return BuiltClient{std::move(client), std::move(tasks), std::move(runtime)};
}

}  // namespace corvana
