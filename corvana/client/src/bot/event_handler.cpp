#include "corvana/bot/event_handler.hpp"

#include <exception>

#include "corvana_runtime/log.hpp"

namespace corvana::bot {

namespace log = corvana_runtime::log;
using corvana_runtime::ChannelError;
using corvana_runtime::Task;

namespace {

constexpr std::string_view log_target = "corvana::bot";

Task<void> run_handler(std::shared_ptr<Handler> handler, std::shared_ptr<Client> client,
                       SharedEvent event) {
    co_await handler->handle(std::move(event), std::move(client));
}

}  // namespace

BotEventHandler::BotEventHandler(std::weak_ptr<Client> client, Delivery delivery)
    : delivery_(std::move(delivery)), client_(std::move(client)) {}

std::shared_ptr<BotEventHandler> BotEventHandler::concurrent(std::weak_ptr<Client> client,
                                                             std::vector<HandlerEntry> handlers) {
    auto list = std::make_shared<const std::vector<HandlerEntry>>(std::move(handlers));
    return std::shared_ptr<BotEventHandler>(new BotEventHandler(std::move(client), std::move(list)));
}

std::pair<std::shared_ptr<BotEventHandler>, EventQueue::Receiver> BotEventHandler::ordered(
    std::weak_ptr<Client> client, std::size_t capacity) {
    auto [sender, receiver] = EventQueue::make(capacity);
    std::shared_ptr<BotEventHandler> handler(
        new BotEventHandler(std::move(client), std::move(sender)));
    return {std::move(handler), std::move(receiver)};
}

void BotEventHandler::handle(SharedEvent event) {
    if (const auto* handlers = std::get_if<Handlers>(&delivery_)) {
        const auto client = client_.lock();
        if (!client) return;
        const std::uint8_t kind = event->kind_index();
        for (const HandlerEntry& entry : **handlers) {
            if (entry.mask.has(kind)) {
                client->runtime().spawn_detached(run_handler(entry.handler, client, event));
            }
        }
        return;
    }

    const corvana_core::EventKind kind = event->kind();
    auto queued = std::get<EventQueue::Sender>(delivery_).try_send(std::move(event));
    if (queued) return;
    if (queued.error().error == ChannelError::Closed) {
        log::debug(log_target, "ordered event delivery channel closed; dropping event");
        return;
    }
    if (const auto client = client_.lock()) {
        client->stats().ordered_events_dropped.fetch_add(1, std::memory_order_relaxed);
    }
    // A lost event must be visible, else the application just misses it.
    log::warn(log_target, "ordered event delivery queue full; dropping {} event",
              corvana_core::event_kind_name(kind));
}

KindMask BotEventHandler::interest() const {
    if (const auto* handlers = std::get_if<Handlers>(&delivery_)) {
        KindMask mask;
        for (const HandlerEntry& entry : **handlers) mask = mask | entry.mask;
        return mask;
    }
    return KindMask::all();
}

Task<void> OrderedEventDelivery::run(EventQueue::Receiver queue, OrderedCallback callback) {
    while (true) {
        auto event = co_await queue.receive();
        if (!event) co_return;
        co_await call_callback(callback, std::move(*event));
    }
}

Task<void> OrderedEventDelivery::call_callback(const OrderedCallback& callback, SharedEvent event) {
    bool failed = false;
    try {
        co_await callback(std::move(event));
    } catch (...) {
        failed = true;
    }
    if (failed) log::warn(log_target, "ordered event delivery callback panicked; continuing");
}

}  // namespace corvana::bot
