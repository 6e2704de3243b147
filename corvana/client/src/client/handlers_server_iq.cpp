#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/handlers.hpp"
#include "corvana/client/node_io.hpp"
#include "corvana/client/stanza_kind.hpp"
#include "corvana/pair/pair_success.hpp"
#include "corvana/pair/qr_rotation.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Task;

namespace {

constexpr std::string_view ping_target = "corvana::client::node_io";
constexpr std::string_view pair_target = "corvana::pair";
constexpr std::string_view iq_target = "corvana::handlers::iq";

// The phone-number server itself: no user, agent or device.
bool is_server_address(const Node& node) {
    const auto* from = node.attrs.find("from");
    if (!from) return false;
    auto jid = from->to_jid();
    return jid && *jid == Jid("", JidServer::Pn);
}

Node build_pong(const std::string& to, const std::optional<std::string>& id) {
    NodeBuilder pong("iq");
    pong.attr_string("to", to);
    pong.attr("type", "result");
    if (id) pong.attr_string("id", *id);
    return pong.build();
}

// The acknowledgement of a pairing request; none without both "from" and "id".
std::optional<Node> build_iq_result(const Node& request) {
    const auto* from = request.attrs.find("from");
    auto id = request.attr_text("id");
    if (!from || !id) return std::nullopt;
    NodeBuilder result("iq");
    if (const Jid* jid = from->jid()) {
        result.attr_jid("to", *jid);
    } else {
        result.attr_string("to", from->to_string());
    }
    result.attr_string("id", *id);
    result.attr("type", "result");
    return result.build();
}

// The QR references of a pairing request: each "ref" whose content is a byte string of valid
// UTF-8, in order.
std::vector<std::string> qr_refs(const Node& pair_device) {
    std::vector<std::string> refs;
    const auto* children = pair_device.children();
    if (!children) return refs;
    for (const Node& child : *children) {
        if (child.tag != "ref" || !child.content) continue;
        std::string text;
        if (const auto* bytes = child.content->bytes()) {
            text.assign(bytes->begin(), bytes->end());
        } else if (const auto* chars = child.content->text()) {
            text = std::string(chars->view());
        } else {
            continue;
        }
        if (corvana_binary::check_utf8(text)) continue;
        refs.push_back(std::move(text));
    }
    return refs;
}

Task<void> handle_pair_device(std::shared_ptr<Client> client, const Node& request,
                              const Node& pair_device) {
    if (auto ack = build_iq_result(request)) {
        auto sent = co_await client->send_node(std::move(*ack));
        if (!sent)
            log::warn(pair_target, "Failed to send acknowledgement: {}", sent.error().to_string());
    }
    auto refs = qr_refs(pair_device);
    auto [stop_sender, stop_receiver] = PairingSignal::make(1);
    auto [reemit_sender, reemit_receiver] = PairingSignal::make(1);
    co_await client->replace_pairing_channel(Client::PairingSlot::Stop, std::move(stop_sender));
    co_await client->replace_pairing_channel(Client::PairingSlot::Reemit, std::move(reemit_sender));
    client->runtime().spawn_detached(pair::qr_rotation_task(
        client, std::move(refs), std::move(stop_receiver), std::move(reemit_receiver)));
}

}  // namespace

namespace handlers {

Task<void> handle_iq(std::shared_ptr<Client> client, SharedNode node) {
    if (stanza::is_ping(*node)) {
        log::debug(ping_target, "Received ping, sending pong.");
        std::string to;
        if (const auto* from = node->attrs.find("from")) {
            to = from->to_string();
        } else {
            to = Jid("", JidServer::Pn).to_string();
        }
        auto sent = co_await client->send_node(build_pong(to, node->attr_text("id")));
        if (!sent) log::warn(ping_target, "Failed to send pong: {}", sent.error().to_string());
        co_return;
    }

    if (is_server_address(*node) && node->children()) {
        for (const Node& child : *node->children()) {
            if (child.tag == "pair-device") {
                co_await handle_pair_device(client, *node, child);
                co_return;
            }
            if (child.tag == "pair-success") {
                co_await pair::handle_pair_success(client, *node, child);
                co_return;
            }
        }
    }

    if (node->attr_text("type") == std::optional<std::string>("result")) {
        log::debug(iq_target, "Received late IQ response (waiter already removed): {}",
                   node_io::log_text(*node));
    } else {
        log::warn(iq_target, "Received unhandled IQ: {}", node_io::log_text(*node));
    }
}

}  // namespace handlers

// ---- the pairing slots ----

Task<void> Client::replace_pairing_channel(PairingSlot slot, PairingSignal::Sender sender) {
    auto& lock = slot == PairingSlot::Stop ? pairing_stop_lock_ : pairing_reemit_lock_;
    auto& held = slot == PairingSlot::Stop ? pairing_stop_ : pairing_reemit_;
    std::optional<PairingSignal::Sender> old;
    {
        auto guard = co_await lock.lock();
        old = std::exchange(held, std::move(sender));
    }
    // Dropped outside the lock: the old rotation sees its channel close.
}

Task<bool> Client::signal_pairing(PairingSlot slot) {
    auto& lock = slot == PairingSlot::Stop ? pairing_stop_lock_ : pairing_reemit_lock_;
    auto& held = slot == PairingSlot::Stop ? pairing_stop_ : pairing_reemit_;
    auto guard = co_await lock.lock();
    if (!held) co_return false;
    co_return held->try_send(std::monostate{}).has_value();
}

std::optional<Jid> Client::login_lid() const {
    std::lock_guard lock(login_lid_mutex_);
    return login_lid_;
}

}  // namespace corvana
