#pragma once

// The high-level wrapper of a protocol client: a builder that starts from the client's default
// parts, opens the device record of a store, and wires the application's event handlers to the
// client's event bus; then a start that runs the client.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "corvana/bot/event_handler.hpp"
#include "corvana/client.hpp"
#include "corvana/client/builder.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/errors/store.hpp"
#include "corvana_core/store/ab_props.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_runtime/oneshot.hpp"

namespace corvana::bot {

// A property of the server's experiments the application reads besides the client's own.
using AbPropDefinition = corvana_core::AbProp;

struct BotBuildError {
    struct Store {
        corvana_core::StoreError error;
        friend bool operator==(const Store&, const Store&) = default;
    };
    struct Client {
        ClientBuildError error;
        friend bool operator==(const Client&, const Client&) = default;
    };
    std::variant<Store, Client> kind;

    // "failed to initialize the device store: {store error}", or the client build's own text.
    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const BotBuildError&, const BotBuildError&) = default;
};

class Bot;

class BotBuilder {
public:
    // Parts not given are the client's defaults: the default runtime, an HTTP client of its own
    // and the service's websocket endpoint.
    BotBuilder();

    BotBuilder& store(std::shared_ptr<corvana_core::Backend> backend);
    BotBuilder& ab_prop(AbPropDefinition definition);
    BotBuilder& runtime(std::shared_ptr<corvana_runtime::Runtime> runtime);
    BotBuilder& transport_factory(std::shared_ptr<corvana_transport::TransportFactory> factory);
    BotBuilder& http_client(std::shared_ptr<corvana_http_client::HttpClient> http);
    BotBuilder& device_props_override(corvana_core::CompanionPropsOverride change);
    // Subscribed to the event bus as it is, with its own mask.
    BotBuilder& event_handler(std::shared_ptr<corvana_core::EventHandler> handler, KindMask mask);
    // Called for every event of the kinds in `mask`: concurrently, or in order once `ordered`.
    BotBuilder& on_event(std::shared_ptr<Handler> handler, KindMask mask);
    // Ordered delivery through a queue of `capacity` slots (0 and 1 give one slot).
    BotBuilder& ordered(std::size_t capacity);
    BotBuilder& hooks(ClientHooks hooks);
    BotBuilder& client_builder(ClientBuilder builder);

    corvana_runtime::Task<std::expected<Bot, BotBuildError>> build() &&;

    const std::vector<AbPropDefinition>& ab_props() const { return ab_props_; }

private:
    std::shared_ptr<corvana_runtime::Runtime> runtime_;
    std::shared_ptr<corvana_core::Backend> backend_;
    std::shared_ptr<corvana_transport::TransportFactory> transport_factory_;
    std::shared_ptr<corvana_http_client::HttpClient> http_;
    std::optional<corvana_core::CompanionPropsOverride> props_override_;
    std::vector<AbPropDefinition> ab_props_;
    std::vector<std::pair<std::shared_ptr<corvana_core::EventHandler>, KindMask>> event_handlers_;
    std::vector<HandlerEntry> callbacks_;
    std::optional<std::size_t> ordered_capacity_;
    ClientHooks hooks_;
    std::optional<ClientBuilder> client_builder_;
};

class Bot {
public:
    static BotBuilder builder() { return BotBuilder(); }

    const std::shared_ptr<Client>& client() const { return client_; }
    const std::shared_ptr<corvana_runtime::Runtime>& runtime() const { return runtime_; }
    const std::vector<AbPropDefinition>& ab_props() const { return ab_props_; }
    // The receiving end of the client's task channel, for whoever serves it.
    TaskChannel::Receiver take_tasks() { return std::move(*tasks_); }
    // --- h29p: pairing by code ---
    // Once the connection is up (at most 30 s), asks for a pairing code unless the client is
    // logged in. A failure is reported as PairingCodeFailed, unless a code is still outstanding.
    corvana_runtime::Task<void> request_pair_code(PairCodeOptions options) const;
    // --- end h29p ---

private:
    friend class BotBuilder;
    Bot(BuiltClient built, std::vector<AbPropDefinition> ab_props);

    std::shared_ptr<corvana_runtime::Runtime> runtime_;
    std::shared_ptr<Client> client_;
    std::optional<TaskChannel::Receiver> tasks_;
    std::vector<AbPropDefinition> ab_props_;
};

// "os=Some(\"mivo\"), version=None, platform_type=Some(5), ..." for the build's log line.
std::string describe_override(const corvana_core::CompanionPropsOverride& change);

}  // namespace corvana::bot

template <>
struct fmt::formatter<corvana::bot::BotBuildError>
    : corvana_runtime::ErrorFormatter<corvana::bot::BotBuildError> {};
