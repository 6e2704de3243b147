#include "corvana/bot/bot.hpp"

#include <fmt/format.h>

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

}  // namespace corvana::bot
