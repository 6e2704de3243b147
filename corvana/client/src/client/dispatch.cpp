#include "corvana/client/dispatch.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/node_io.hpp"
#include "corvana/client/stanza_kind.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Node;
using corvana_runtime::Task;
using stanza::StanzaKind;

namespace {

constexpr std::string_view recv_target = "Client/Recv";
constexpr std::string_view node_io_target = "corvana::client::node_io";

std::string attr_or_empty(const Node& node, std::string_view key) {
    return node.attr_text(key).value_or(std::string());
}

}  // namespace

// ---- hook defaults: the least harmless thing ----

Task<void> InboundHooks::handle_message_stanza(std::shared_ptr<Client>, std::shared_ptr<const Node>,
                                               std::shared_ptr<std::atomic<bool>>) {
    // Left unacknowledged: the server delivers it again once a receive pipeline is in place.
    co_return;
}

void InboundHooks::handle_receipt(std::shared_ptr<Client>, std::shared_ptr<const Node>) {}


void FeatureHooks::note_response(const Node&) {}

// ---- routing ----

void Client::set_stanza_routes(std::shared_ptr<const StanzaRoutes> routes) {
    std::lock_guard lock(routes_mutex_);
    stanza_routes_ = std::move(routes);
}

void Client::add_stanza_interceptor(std::shared_ptr<StanzaInterceptor> interceptor) {
    std::unique_lock lock(interceptors_mutex_);
    auto list = std::make_shared<std::vector<std::shared_ptr<StanzaInterceptor>>>(*interceptors_);
    list->push_back(std::move(interceptor));
    interceptors_ = std::move(list);
}

void Client::remove_stanza_interceptor(const std::shared_ptr<StanzaInterceptor>& interceptor) {
    std::unique_lock lock(interceptors_mutex_);
    auto list = std::make_shared<std::vector<std::shared_ptr<StanzaInterceptor>>>(*interceptors_);
    std::erase(*list, interceptor);
    interceptors_ = std::move(list);
}

bool Client::run_interceptors(const SharedNode& node) {
    std::shared_ptr<const std::vector<std::shared_ptr<StanzaInterceptor>>> list;
    {
        std::shared_lock lock(interceptors_mutex_);
        list = interceptors_;
    }
    for (const auto& interceptor : *list) {
        if (!interceptor->intercept(node)) continue;
        log::debug(recv_target, "Stanza <{}> taken by an interceptor", node->tag.view());
        return true;
    }
    return false;
}

Task<void> Client::dispatch_top_level_node(std::shared_ptr<Client> self, Node owned) {
    Client& client = *self;
    OfflineSyncTracker& tracker = *client.offline_sync_;

    // Acks are the most frequent stanza; when nobody else needs them they are never shared.
    if (owned.tag == "ack" && !client.raw_node_delivery_.load(std::memory_order_acquire) &&
        client.incoming_waiters_.count() == 0 && !tracker.active()) {
        if (log::enabled(log::Level::Debug, recv_target))
            log::debug(recv_target, "{}", node_io::log_text(owned));
        client.handle_ack_inline(std::move(owned));
        co_return;
    }

    const auto node = std::make_shared<const Node>(std::move(owned));
    std::optional<StanzaKind> kind;
    if (auto parsed = stanza::parse_stanza_kind(node->tag.view())) kind = *parsed;
    const auto now = corvana_runtime::time::provider().now();

    if (kind == StanzaKind::Ib && node->children() && !node->children()->empty()) {
        if (const Node* preview = node->child_by_tag("offline_preview")) {
            tracker.announce(stanza::parse_offline_count(preview->attr_text("count")), now);
        } else if (tracker.active() && node->child_by_tag("offline")) {
            tracker.end_marker(now);
        }
    }

    if (tracker.active() && node->attrs.find("offline")) {
        if (auto progress = tracker.count_offline(now)) client.note_offline_progress(progress->remaining);
    }

    if (log::enabled(log::Level::Debug, recv_target)) {
        const Node* collection =
            kind == StanzaKind::Iq ? node->child_by_path({"sync", "collection"}) : nullptr;
        if (collection) {
            log::debug(recv_target, "Received app state sync response for '{}' (hiding content).",
                       collection->attr_text("name").value_or("<unknown>"));
        } else {
            log::debug(recv_target, "{}", node_io::log_text(*node));
        }
    }

    auto acked = std::make_shared<std::atomic<bool>>(false);
    if (client.raw_node_delivery_.load(std::memory_order_acquire))
        client.event_bus_->dispatch(corvana_core::ClientEvent{corvana_core::event::RawNode{node}});

    if (kind == StanzaKind::XmlStreamEnd) {
        if (client.expected_disconnect_.load(std::memory_order_acquire)) {
            log::debug("corvana::client::node_io", "Received <xmlstreamend/>, expected disconnect.");
        } else {
            log::info("corvana::client::node_io",
                      "Received <xmlstreamend/> (server stream end); reconnecting.");
        }
        client.signal_connection_shutdown();
        co_return;
    }

    if (client.incoming_waiters_.count() != 0) client.notify_node_waiters(node);

    if (kind == StanzaKind::Iq) {
        if (auto id = node->attr_text("id")) {
            if (auto waiter = client.response_waiters_->take(*id)) {
                client.refresh_lid_from_ack(*node);
                if (auto* response = std::get_if<ResponseWaiter::Response>(&waiter->kind)) {
                    client.hooks_.features->note_response(*node);
                    if (!response->sender.set_value(node))
                        log::warn("Client/IQ",
                                  "Failed to send IQ response to waiter. Receiver was likely dropped.");
                } else if (auto* streaming = std::get_if<ResponseWaiter::Streaming>(&waiter->kind)) {
                    client.hooks_.features->note_response(*node);
                    streaming->callback(StreamingAnswer{node});
                } else {
                    log::warn("Client/IQ",
                              "IQ id collided with a pending phash waiter; dropping the phash check");
                }
                co_return;
            }
        }
    }

    const bool needs_ack = stanza::needs_auto_ack(*node, kind);

    bool has_interceptors;
    {
        std::shared_lock lock(client.interceptors_mutex_);
        has_interceptors = !client.interceptors_->empty();
    }
    std::shared_ptr<const StanzaRoutes> routes;
    {
        std::lock_guard lock(client.routes_mutex_);
        routes = client.stanza_routes_;
    }

    if (has_interceptors && !stanza::bypasses_interceptors(*node, kind) &&
        client.run_interceptors(node)) {
        if (needs_ack) {
            co_await client.acknowledge_node(node);
            co_return;
        }
        // A tag some handler serves is acknowledged where that handler would have done it.
        if (routes && routes->serves(node->tag.view())) co_return;
        if (node->attrs.find("id") && node->attrs.find("from")) co_await client.acknowledge_node(node);
        co_return;
    }

    const bool status_broadcast = kind == StanzaKind::Status && stanza::is_status_broadcast(*node);
    if (kind == StanzaKind::Ack) {
        client.handle_ack(node);
    } else if (kind == StanzaKind::Message || status_broadcast) {
        co_await client.hooks_.inbound->handle_message_stanza(self, node, acked);
    } else if (kind == StanzaKind::Receipt) {
        client.hooks_.inbound->handle_receipt(self, node);
    } else {
        std::optional<bool> handled;
        if (routes) handled = co_await routes->route(self, node, acked);
        if (!handled.value_or(false)) {
            log::warn(node_io_target, "Received unknown top-level node: {}", node_io::log_text(*node));
            if (node->attrs.find("id") && node->attrs.find("from")) {
                auto sent = co_await client.send_receipt_ack(*node);
                if (!sent && !node_io::is_disconnect(sent.error()))
                    log::warn("Client/Ack", "Failed to send ack: {}", sent.error().to_string());
                acked->store(true, std::memory_order_release);
            }
        }
    }

    if (!acked->load(std::memory_order_acquire) && needs_ack) co_await client.acknowledge_node(node);
}

// ---- answers to what we sent ----

std::expected<std::optional<Node>, corvana_noise::CryptoError> Client::resolve_iq_response(
    std::vector<std::uint8_t> frame, corvana_core::NoiseSocket& socket) {
    auto opened = socket.decrypt_frame(std::move(frame));
    if (!opened) {
        log::error(node_io_target, "Failed to decrypt frame: {}", opened.error().to_string());
        return std::unexpected(std::move(opened.error()));
    }
    corvana_binary::SharedBytes payload(std::move(*opened));

    if (response_waiters_->streaming_count().load(std::memory_order_acquire) > 0 &&
        incoming_waiters_.count() == 0 && !raw_node_delivery_.load(std::memory_order_acquire)) {
        auto stream = corvana_binary::NodeStream::create(payload);
        if (!stream) {
            log::warn(recv_target, "Failed to decode frame: {}", stream.error().to_string());
            return std::optional<Node>();
        }
        auto first = stream->next();
        if (!first || !std::holds_alternative<corvana_binary::NodeHead>(*first)) {
            const std::string why = first ? std::string("no root element") : first.error().to_string();
            log::warn(recv_target, "Failed to decode frame: {}", why);
            return std::optional<Node>();
        }
        auto& root = std::get<corvana_binary::NodeHead>(*first);
        const auto* type = root.attrs.find("type");
        const auto* id = root.attrs.find("id");
        if (root.tag == "iq" && type && type->to_string() == "result" && id) {
            if (auto waiter = response_waiters_->take_streaming(id->to_string())) {
                log::debug(recv_target, "<iq type=\"result\"> consumed as a stream");
                waiter->callback(StreamingAnswer{StreamedAnswer{std::move(root), std::move(*stream)}});
                return std::optional<Node>();
            }
        }
        // Not a streamed answer: read the frame whole, as below.
    }

    auto bytes = corvana_binary::binary::decompress_payload(payload);
    if (!bytes) {
        log::warn(recv_target, "Failed to decompress frame: {}", bytes.error().to_string());
        return std::optional<Node>();
    }
    auto decoded = corvana_binary::binary::unmarshal(std::move(*bytes));
    if (!decoded) {
        log::warn(recv_target, "Failed to unmarshal node: {}", decoded.error().to_string());
        return std::optional<Node>();
    }
    return std::optional<Node>(decoded->root().to_owned());
}

void Client::refresh_lid_from_ack(const Node& node) {
    const auto* refresh = node.attrs.find("refresh_lid");
    if (!refresh || refresh->to_string() != "true") return;
    const auto* from = node.attrs.find("from");
    if (!from) return;
    auto jid = from->to_jid();
    if (!jid) return;
    runtime_.spawn(refresh_lid(shared_from_this(), std::move(*jid)));
}

std::optional<ResponseWaiter> Client::take_ack_waiter(const Node& node) {
    const auto id = node.attr_text("id");
    if (auto error = node.attr_text("error")) {
        const std::string shown = id.value_or(std::string());
        if (*error == "463") {
            log::warn("Client/Ack",
                      "Received 463 (MissingTcToken) nack for msg {}. The recipient requires a valid "
                      "tctoken or cstoken. This may indicate a reachout timelock on the account.",
                      shown);
        } else if (*error == "479") {
            log::warn("Client/Ack",
                      "Received 479 (SmaxInvalid) nack for msg {}. A stanza field has an incorrect "
                      "format (e.g. wrong JID format or content type).",
                      shown);
        } else {
            log::warn("Client/Ack",
                      "Received {} nack for msg {}; the message was likely not delivered (e.g. 400 = "
                      "malformed stanza, 404 = recipient not found, 503 = service unavailable).",
                      *error, shown);
        }
        if (id) {
            corvana_core::event::MessageNack nack;
            nack.message_id = *id;
            if (const auto* from = node.attrs.find("from"))
                if (auto jid = from->to_jid()) nack.to = std::move(*jid);
            std::uint16_t code = 0;
            const std::string& text = *error;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
            if (ec != std::errc() || end != text.data() + text.size()) code = 0;
            nack.code = code;
            event_bus_->dispatch(corvana_core::ClientEvent{std::move(nack)});
        }
    }
    if (!id) return std::nullopt;
    return response_waiters_->take(*id);
}

void Client::resolve_ack(ResponseWaiter waiter, const Node& node, SharedNode shared) {
    if (auto* response = std::get_if<ResponseWaiter::Response>(&waiter.kind)) {
        hooks_.features->note_response(node);
        if (!shared) shared = std::make_shared<const Node>(node);
        if (!response->sender.set_value(std::move(shared)))
            log::warn("Client/Ack",
                      "Failed to send ACK response to waiter for ID {}. Receiver was likely dropped.",
                      attr_or_empty(node, "id"));
    } else if (auto* check = std::get_if<ResponseWaiter::PhashCheck>(&waiter.kind)) {
        check_ack_phash(node, std::move(*check));
    } else {
        log::warn("Client/IQ", "ack id collided with a pending streaming IQ waiter; dropping the waiter");
    }
}

bool Client::handle_ack(const SharedNode& node) {
    refresh_lid_from_ack(*node);
    auto waiter = take_ack_waiter(*node);
    if (!waiter) return false;
    resolve_ack(std::move(*waiter), *node, node);
    return true;
}

bool Client::handle_ack_inline(Node node) {
    refresh_lid_from_ack(node);
    auto waiter = take_ack_waiter(node);
    if (!waiter) return false;
    // Shared only for a waiter that keeps the node.
    SharedNode shared;
    if (std::holds_alternative<ResponseWaiter::Response>(waiter->kind))
        shared = std::make_shared<const Node>(std::move(node));
    const Node& view = shared ? *shared : node;
    resolve_ack(std::move(*waiter), view, shared);
    return true;
}

}  // namespace corvana
