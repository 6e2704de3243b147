#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana/pair/pair_code.hpp"
#include "corvana_runtime/fatal.hpp"

namespace corvana {

using corvana_runtime::Task;

void StanzaRouter::register_handler(std::shared_ptr<const StanzaHandler> handler) {
    const std::string tag(handler->tag());
    auto [entry, inserted] = handlers_.insert_or_assign(tag, std::move(handler));
    (void)entry;
    if (!inserted)
        corvana_runtime::fatal(fmt::format("Handler for tag '{}' already registered", tag));
}

std::shared_ptr<const StanzaHandler> StanzaRouter::get(std::string_view tag) const {
    const auto found = handlers_.find(tag);
    if (found == handlers_.end()) return nullptr;
    return found->second;
}

Task<std::optional<bool>> StanzaRouter::route(std::shared_ptr<Client> client, SharedNode node,
                                              AckFlag acked) const {
    auto handler = get(node->tag.view());
    if (!handler) co_return std::nullopt;
    co_return co_await handler->handle(std::move(client), std::move(node), std::move(acked));
}

namespace {

// Each handler names its tag and hands the stanza on; the table holds one of each.

class MessageHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "message"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node,
                      AckFlag acked) const override {
        auto hooks = client->hooks().inbound;
        co_await hooks->handle_message_stanza(std::move(client), std::move(node), std::move(acked));
        co_return true;
    }
};

class ReceiptHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "receipt"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        auto hooks = client->hooks().inbound;
        hooks->handle_receipt(std::move(client), std::move(node));
        co_return true;
    }
};

class IqHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "iq"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        co_await handlers::handle_iq(std::move(client), std::move(node));
        co_return true;
    }
};

class SuccessHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "success"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        co_await handlers::handle_success(std::move(client), std::move(node));
        co_return true;
    }
};

class FailureHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "failure"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        co_await handlers::handle_failure(std::move(client), std::move(node));
        co_return true;
    }
};

class StreamErrorHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "stream:error"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        co_await handlers::handle_stream_error(std::move(client), std::move(node));
        co_return true;
    }
};

class IbHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "ib"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        co_await handlers::handle_ib(std::move(client), std::move(node));
        co_return true;
    }
};

class NotificationHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "notification"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node,
                      AckFlag acked) const override {
        // --- h29p: linking by code; acknowledged by the dispatch like any notification
        if (const auto* registration = node->child_by_tag("link_code_companion_reg")) {
            co_await pair_code::handle_link_code_notification(std::move(client), *registration);
            co_return true;
        }
        // --- end h29p ---
        if (node->attr_text("type") == "devices") {
            co_await Client::apply_device_notification(std::move(client), std::move(node));
            co_return true;
        }
        auto hooks = client->hooks().inbound;
        co_await hooks->handle_notification(std::move(client), std::move(node), std::move(acked));
        co_return true;
    }
};

class AckHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "ack"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        co_await handlers::handle_ack(std::move(client), std::move(node));
        co_return true;
    }
};

class ChatstateHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "chatstate"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        auto hooks = client->hooks().inbound;
        co_await hooks->handle_chatstate(std::move(client), std::move(node));
        co_return true;
    }
};

class CallHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "call"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node,
                      AckFlag acked) const override {
        auto hooks = client->hooks().features;
        co_await hooks->handle_call(std::move(client), std::move(node), std::move(acked));
        co_return true;
    }
};

class PresenceHandler final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "presence"; }
    Task<bool> handle(std::shared_ptr<Client> client, SharedNode node, AckFlag) const override {
        auto hooks = client->hooks().inbound;
        co_await hooks->handle_presence(std::move(client), std::move(node));
        co_return true;
    }
};

}  // namespace

std::shared_ptr<StanzaRouter> StanzaRouter::standard() {
    auto router = std::make_shared<StanzaRouter>();
    router->register_handler(std::make_shared<MessageHandler>());
    router->register_handler(std::make_shared<ReceiptHandler>());
    router->register_handler(std::make_shared<IqHandler>());
    router->register_handler(std::make_shared<SuccessHandler>());
    router->register_handler(std::make_shared<FailureHandler>());
    router->register_handler(std::make_shared<StreamErrorHandler>());
    router->register_handler(std::make_shared<IbHandler>());
    router->register_handler(std::make_shared<NotificationHandler>());
    router->register_handler(std::make_shared<AckHandler>());
    router->register_handler(std::make_shared<ChatstateHandler>());
    router->register_handler(std::make_shared<CallHandler>());
    router->register_handler(std::make_shared<PresenceHandler>());
    return router;
}

// ---- hook defaults ----

// Left unacknowledged, like a message without a receive pipeline: the server delivers it again
// once a handler is in place instead of losing it to an automatic acknowledgement.
Task<void> InboundHooks::handle_notification(std::shared_ptr<Client>, SharedNode,
                                             std::shared_ptr<std::atomic<bool>> acked) {
    acked->store(true, std::memory_order_release);
    co_return;
}

Task<void> InboundHooks::handle_chatstate(std::shared_ptr<Client>, SharedNode) {
    co_return;
}

Task<void> InboundHooks::handle_presence(std::shared_ptr<Client>, SharedNode) {
    co_return;
}

Task<void> FeatureHooks::handle_call(std::shared_ptr<Client>, SharedNode,
                                     std::shared_ptr<std::atomic<bool>> acked) {
    acked->store(true, std::memory_order_release);
    co_return;
}

}  // namespace corvana
