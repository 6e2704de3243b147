#include "corvana/bot/bot.hpp"

#include <fmt/format.h>

#include "corvana/client/lifecycle.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_http_client/curl_http_client.hpp"
#include "corvana_runtime/default_runtime.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_transport/websocket.hpp"

namespace corvana::bot {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

namespace {

constexpr std::string_view log_target = "corvana::bot";

template <class T>
std::string shown(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string("default");
}

std::string shown_version(const std::optional<corvana_proto::AppVersion>& version) {
    if (!version) return "default";
    return fmt::format("{}.{}.{}.{}.{}", shown(version->primary), shown(version->secondary),
                       shown(version->tertiary), shown(version->quaternary), shown(version->quinary));
}

}  // namespace

std::string describe_override(const corvana_core::CompanionPropsOverride& change) {
    std::string platform = "default";
    if (change.platform_type) platform = fmt::format("{}", static_cast<int>(*change.platform_type));
    return fmt::format("os={}, version={}, platform_type={}, require_full_sync={}, history_sync_config={}",
                       shown(change.os), shown_version(change.version), platform,
                       shown(change.require_full_sync),
                       change.history_sync_config ? "given" : "default");
}

std::string BotBuildError::to_string() const {
    return std::visit(corvana_runtime::Overloaded{
                          [](const Store& e) {
                              return fmt::format("failed to initialize the device store: {}", e.error);
                          },
                          [](const Client& e) { return e.error.to_string(); },
                      },
                      kind);
}

std::string BotBuildError::debug_string() const {
    return std::visit(corvana_runtime::Overloaded{
                          [](const Store& e) { return fmt::format("Store({})", e.error.debug_string()); },
                          [](const Client& e) { return fmt::format("Client({})", e.error.debug_string()); },
                      },
                      kind);
}

BotBuilder::BotBuilder() = default;

BotBuilder& BotBuilder::store(std::shared_ptr<corvana_core::Backend> backend) {
    backend_ = std::move(backend);
    return *this;
}
BotBuilder& BotBuilder::ab_prop(AbPropDefinition definition) {
    ab_props_.push_back(std::move(definition));
    return *this;
}
BotBuilder& BotBuilder::runtime(std::shared_ptr<corvana_runtime::Runtime> runtime) {
    runtime_ = std::move(runtime);
    return *this;
}
BotBuilder& BotBuilder::transport_factory(std::shared_ptr<corvana_transport::TransportFactory> factory) {
    transport_factory_ = std::move(factory);
    return *this;
}
BotBuilder& BotBuilder::http_client(std::shared_ptr<corvana_http_client::HttpClient> http) {
    http_ = std::move(http);
    return *this;
}
BotBuilder& BotBuilder::device_props_override(corvana_core::CompanionPropsOverride change) {
    props_override_ = std::move(change);
    return *this;
}
BotBuilder& BotBuilder::event_handler(std::shared_ptr<corvana_core::EventHandler> handler,
                                      KindMask mask) {
    event_handlers_.emplace_back(std::move(handler), mask);
    return *this;
}
BotBuilder& BotBuilder::on_event(std::shared_ptr<Handler> handler, KindMask mask) {
    callbacks_.push_back({std::move(handler), mask});
    return *this;
}
BotBuilder& BotBuilder::ordered(std::size_t capacity) {
    ordered_capacity_ = capacity;
    return *this;
}
BotBuilder& BotBuilder::hooks(ClientHooks hooks) {
    hooks_ = std::move(hooks);
    return *this;
}
BotBuilder& BotBuilder::client_builder(ClientBuilder builder) {
    client_builder_.emplace(std::move(builder));
    return *this;
}

Task<std::expected<Bot, BotBuildError>> BotBuilder::build() && {
    if (!runtime_) runtime_ = std::make_shared<corvana_runtime::DefaultRuntime>();
    ClientBuilder builder = client_builder_ ? std::move(*client_builder_) : ClientBuilder();
    builder.runtime(runtime_).hooks(std::move(hooks_));
    if (backend_) {
        auto created = co_await PersistenceManager::create(backend_);
        if (!created) co_return std::unexpected(BotBuildError{BotBuildError::Store{created.error()}});
        std::shared_ptr<PersistenceManager> persistence = std::move(*created);
        if (props_override_) {
            log::info(log_target, "Applying device props override: {}", describe_override(*props_override_));
            const auto& change = *props_override_;
            co_await persistence->modify_device(
                [&change](corvana_core::Device& device) { device.set_companion_props(change); });
        }
        builder.persistence(std::move(persistence));
    }
    builder.transport_factory(transport_factory_
                                  ? transport_factory_
                                  : std::make_shared<corvana_transport::WebSocketTransportFactory>(runtime_));
    builder.http_client(http_ ? http_ : std::make_shared<corvana_http_client::CurlHttpClient>(*runtime_));

    auto built = co_await std::move(builder).build();
    if (!built) co_return std::unexpected(BotBuildError{BotBuildError::Client{built.error()}});

    // Event delivery: the callbacks through the bot's handler, the other handlers as they are.
    const auto& client = built->client;
    if (!callbacks_.empty()) {
        KindMask wanted;
        for (const auto& entry : callbacks_) wanted = wanted | entry.mask;
        if (ordered_capacity_) {
            auto [handler, queue] = BotEventHandler::ordered(client, std::max<std::size_t>(*ordered_capacity_, 1));
            auto callbacks = std::make_shared<const std::vector<HandlerEntry>>(std::move(callbacks_));
            std::weak_ptr<Client> weak = client;
            OrderedCallback deliver = [callbacks, weak](SharedEvent event) -> Task<void> {
                auto strong = weak.lock();
                if (!strong) co_return;
                const std::uint8_t kind = event->kind_index();
                for (const HandlerEntry& entry : *callbacks) {
                    if (!entry.mask.has(kind)) continue;
                    // One failing handler costs only its own work on this event.
                    bool failed = false;
                    try {
                        co_await entry.handler->handle(event, strong);
                    } catch (...) {
                        failed = true;
                    }
                    if (failed) log::warn(log_target, "ordered event delivery callback panicked; continuing");
                }
            };
            built->runtime->spawn_detached(OrderedEventDelivery::run(std::move(queue), std::move(deliver)));
            client->event_bus()->subscribe(wanted, handler);
        } else {
            client->event_bus()->subscribe(wanted, BotEventHandler::concurrent(client, std::move(callbacks_)));
        }
    }
    for (auto& [handler, mask] : event_handlers_) client->event_bus()->subscribe(mask, handler);

    co_return Bot(std::move(*built), std::move(ab_props_));
}

Bot::Bot(BuiltClient built, std::vector<AbPropDefinition> ab_props)
    : runtime_(std::move(built.runtime)),
      client_(std::move(built.client)),
      tasks_(std::move(built.tasks)),
      ab_props_(std::move(ab_props)) {}

// --- h29p: pairing by code ---

namespace {

constexpr std::string_view bot_pair_log = "Bot/PairCode";
constexpr std::chrono::seconds socket_wait_limit{30};
constexpr std::chrono::milliseconds socket_poll{50};

Task<std::expected<void, ClientStateError>> wait_for_socket(Client& client) {
    std::chrono::nanoseconds waited{0};
    while (!client.is_connected()) {
        if (waited >= socket_wait_limit) {
            co_return std::unexpected(ClientStateError{
                ClientStateError::TimedOut{ConnectPhase::SocketWait, socket_wait_limit}});
        }
        co_await client.runtime().sleep(socket_poll);
        waited += socket_poll;
    }
    co_return std::expected<void, ClientStateError>{};
}

}  // namespace

Task<void> Bot::request_pair_code(PairCodeOptions options) const {
    auto client = client_;
    auto ready = co_await wait_for_socket(*client);
    if (!ready) {
        const std::string text = ready.error().to_string();
        log::warn(bot_pair_log, "Timeout waiting for socket: {}", text);
        client->event_bus()->dispatch(
            corvana_core::ClientEvent{corvana_core::event::PairingCodeFailed{text, {}, {}}});
        co_return;
    }
    if (client->is_logged_in()) {
        log::info(bot_pair_log, "Already logged in, skipping pair code request");
        co_return;
    }
    auto code = co_await client->pair_with_code(std::move(options));
    if (code) {
        // The code is for the user's eyes only; the log notes that one exists.
        log::info(bot_pair_log, "Pair code generated: <{} characters>", code->size());
        co_return;
    }
    const PairError& error = code.error();
    log::warn(bot_pair_log, "Failed to request pair code: {}", error.to_string());
    if (const auto* inner = std::get_if<PairError::PairCode>(&error.kind)) {
        using corvana_core::PairCodeError;
        if (std::holds_alternative<PairCodeError::CodeAlreadyOutstanding>(inner->error.kind) ||
            std::holds_alternative<PairCodeError::Cancelled>(inner->error.kind))
            co_return;
    }
    // A failed second request must not disturb a code the user may be typing.
    bool outstanding = false;
    {
        auto& slot = *client->pair_code_state();
        auto guard = co_await slot.lock.lock();
        outstanding = slot.state.outstanding(pair_code::monotonic_nanos());
    }
    if (outstanding) co_return;
    pair_code::FailureClass failure;
    if (const auto* request = std::get_if<PairError::RequestFailed>(&error.kind))
        failure = pair_code::classify_failure(corvana_runtime::ErrorRef(request->error));
    client->event_bus()->dispatch(corvana_core::ClientEvent{
        corvana_core::event::PairingCodeFailed{error.to_string(), failure.reason, failure.backoff}});
}

// --- end h29p ---

}  // namespace corvana::bot
