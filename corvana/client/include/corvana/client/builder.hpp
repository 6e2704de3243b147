#pragma once

// Gathers what a protocol client needs and builds it: checks the required parts, proves that the
// store can carry the inbound durability buffer when a durability hook is given, constructs the
// client, fills its optional slots and starts its first background work.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana/client.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

// Passes every task the client spawns through the application's own step (tracing, accounting).
class TaskWrapper {
public:
    virtual ~TaskWrapper() = default;
    virtual corvana_runtime::Task<void> wrap(corvana_runtime::Task<void> task) = 0;
};

// A runtime that hands every spawned task to the inner runtime through a `TaskWrapper`.
class WrappedRuntime final : public corvana_runtime::Runtime {
public:
    WrappedRuntime(std::shared_ptr<corvana_runtime::Runtime> inner,
                   std::shared_ptr<TaskWrapper> wrapper);

    corvana_runtime::asio::any_io_executor executor() override;
    corvana_runtime::AbortHandle spawn(corvana_runtime::Task<void> task) override;
    void spawn_detached(corvana_runtime::Task<void> task) override;
    corvana_runtime::Task<void> sleep(corvana_runtime::Duration duration) override;
    corvana_runtime::Task<void> spawn_blocking(std::function<void()> job) override;
    std::optional<corvana_runtime::Task<void>> yield_now() override;
    std::uint32_t yield_interval() const override;

private:
    std::shared_ptr<corvana_runtime::Runtime> inner_;
    std::shared_ptr<TaskWrapper> wrapper_;
};

struct ClientBuildError {
    struct MissingRuntime {
        friend bool operator==(const MissingRuntime&, const MissingRuntime&) = default;
    };
    struct MissingPersistenceManager {
        friend bool operator==(const MissingPersistenceManager&,
                               const MissingPersistenceManager&) = default;
    };
    struct MissingTransportFactory {
        friend bool operator==(const MissingTransportFactory&,
                               const MissingTransportFactory&) = default;
    };
    struct MissingHttpClient {
        friend bool operator==(const MissingHttpClient&, const MissingHttpClient&) = default;
    };
    struct ZeroSaverInterval {
        friend bool operator==(const ZeroSaverInterval&, const ZeroSaverInterval&) = default;
    };
    struct DurabilityHookUnsupported {
        std::string reason;
        friend bool operator==(const DurabilityHookUnsupported&,
                               const DurabilityHookUnsupported&) = default;
    };
    struct VoipBackendAlreadyInstalled {
        friend bool operator==(const VoipBackendAlreadyInstalled&,
                               const VoipBackendAlreadyInstalled&) = default;
    };
    // In this order: the index is the variant's number.
    std::variant<MissingRuntime, MissingPersistenceManager, MissingTransportFactory,
                 MissingHttpClient, ZeroSaverInterval, DurabilityHookUnsupported,
                 VoipBackendAlreadyInstalled>
        kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. DurabilityHookUnsupported { reason: "..." }
    friend bool operator==(const ClientBuildError&, const ClientBuildError&) = default;
};

// What a build gives: the client, the receiving end of its task channel, and the runtime it runs
// on (the wrapper, when one was set). Keep the runtime alive for as long as the client.
struct BuiltClient {
    std::shared_ptr<Client> client;
    TaskChannel::Receiver tasks;
    std::shared_ptr<corvana_runtime::Runtime> runtime;
};

class ClientBuilder {
public:
    // The default runtime and cache configuration; the other required parts must be given.
    static ClientBuilder with_defaults();
    ClientBuilder() = default;

    ClientBuilder& runtime(std::shared_ptr<corvana_runtime::Runtime> runtime);
    ClientBuilder& persistence(std::shared_ptr<PersistenceManager> persistence);
    ClientBuilder& transport_factory(std::shared_ptr<corvana_transport::TransportFactory> factory);
    ClientBuilder& http_client(std::shared_ptr<corvana_http_client::HttpClient> http);
    // Must not be zero; starts a task that saves the device record at this interval.
    ClientBuilder& background_saver_interval(std::chrono::nanoseconds interval);
    ClientBuilder& durability_hook(std::shared_ptr<InboundDurabilityHook> hook);
    ClientBuilder& task_wrapper(std::shared_ptr<TaskWrapper> wrapper);
    ClientBuilder& voip_media_backend(std::shared_ptr<VoipMediaBackend> backend);
    ClientBuilder& version_override(corvana_core::version::AppVersion version);
    ClientBuilder& cache_config(CacheConfig config);
    ClientBuilder& options(ClientOptions options);
    ClientBuilder& hooks(ClientHooks hooks);
    ClientBuilder& sent_message_retention(std::uint64_t seconds);
    ClientBuilder& msg_secret_mode(std::uint8_t mode);
    // --- h28b: the certificate root the handshake checks the server's chain against
    ClientBuilder& server_root_key(corvana_signal::PublicKey key);
    // --- end h28b

    corvana_runtime::Task<std::expected<BuiltClient, ClientBuildError>> build() &&;

private:
    std::shared_ptr<corvana_runtime::Runtime> runtime_;
    std::shared_ptr<PersistenceManager> persistence_;
    std::shared_ptr<corvana_transport::TransportFactory> transport_factory_;
    std::shared_ptr<corvana_http_client::HttpClient> http_;
    std::optional<std::chrono::nanoseconds> saver_interval_;
    std::shared_ptr<InboundDurabilityHook> durability_hook_;
    std::shared_ptr<TaskWrapper> task_wrapper_;
    std::shared_ptr<VoipMediaBackend> voip_media_;
    std::optional<corvana_core::version::AppVersion> version_override_;
    CacheConfig cache_config_;
    ClientOptions options_;
    ClientHooks hooks_;
    std::optional<std::uint64_t> sent_message_retention_;
    std::optional<std::uint8_t> msg_secret_mode_;
    corvana_signal::PublicKey server_root_key_{};  // h28b
};

// Proves that the store keeps a pending inbound message: writes a probe row, reads it back and
// deletes it. The reason when it does not.
corvana_runtime::Task<std::expected<void, std::string>> probe_pending_inbound(
    corvana_core::Backend& backend);

}  // namespace corvana

template <>
struct fmt::formatter<corvana::ClientBuildError>
    : corvana_runtime::ErrorFormatter<corvana::ClientBuildError> {};
