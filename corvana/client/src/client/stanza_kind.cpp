#include "corvana/client/stanza_kind.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace corvana::stanza {

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;

// "from" as an address: a packed address as it is, a text parsed; none when absent or unreadable.
std::optional<Jid> from_address(const Node& node) {
    const auto* value = node.attrs.find("from");
    if (!value) return std::nullopt;
    auto jid = value->to_jid();
    if (!jid) return std::nullopt;
    return std::move(*jid);
}

bool is_status_address(const Jid& jid) {
    return jid.server == JidServer::Broadcast && jid.user == "status";
}

bool has_id_and_from(const Node& node) {
    return node.attrs.find("id") != nullptr && node.attrs.find("from") != nullptr;
}

}  // namespace

std::string UnknownStanzaTag::to_string() const { return fmt::format("unknown stanza tag: {}", tag); }

std::expected<StanzaKind, UnknownStanzaTag> parse_stanza_kind(std::string_view tag) {
    auto kind = corvana_core::stanza_tag::from_str(tag);
    if (!kind) return std::unexpected(UnknownStanzaTag{std::string(tag)});
    return *kind;
}

std::string_view tag_of(StanzaKind kind) { return corvana_core::stanza_tag::name(kind); }

bool is_status_broadcast(const Node& node) {
    auto from = from_address(node);
    return from && is_status_address(*from);
}

bool is_ping(const Node& node) {
    if (node.tag != "iq") return false;
    const auto* type = node.attrs.find("type");
    if (!type || type->to_string() != "get") return false;
    if (node.child_by_tag("ping")) return true;
    const auto* xmlns = node.attrs.find("xmlns");
    return xmlns && xmlns->to_string() == "urn:xmpp:ping";
}

bool needs_auto_ack(const Node& node, std::optional<StanzaKind> kind) {
    if (!kind || !has_id_and_from(node)) return false;
    switch (*kind) {
        case StanzaKind::Call:
        case StanzaKind::Notification:
        case StanzaKind::Receipt:
            return true;
        case StanzaKind::Status:
            return is_status_broadcast(node);
        case StanzaKind::Message: {
            auto from = from_address(node);
            return from && (from->server == JidServer::Newsletter || is_status_address(*from));
        }
        default:
            return false;
    }
}

bool bypasses_interceptors(const Node& node, std::optional<StanzaKind> kind) {
    if (kind) {
        switch (*kind) {
            case StanzaKind::Ack:
            case StanzaKind::Failure:
            case StanzaKind::StreamError:
            case StanzaKind::Success:
                return true;
            default:
                break;
        }
    }
    return is_ping(node);
}

std::uint64_t parse_offline_count(const std::optional<std::string>& text) {
    if (!text) return 0;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace corvana::stanza
