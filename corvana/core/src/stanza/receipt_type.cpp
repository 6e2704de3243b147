#include "corvana_core/stanza/receipt_type.hpp"

#include <utility>

namespace corvana_core::receipt {

using corvana_binary::AttrParser;
using corvana_binary::NodeRef;

ReceiptType parse_type(std::string_view text) {
    static constexpr std::pair<std::string_view, ReceiptType::Kind> known[] = {
        {"", ReceiptType::Delivered},
        {"delivery", ReceiptType::Delivered},
        {"sent", ReceiptType::Sent},
        {"sender", ReceiptType::Sender},
        {"retry", ReceiptType::Retry},
        {"enc_rekey_retry", ReceiptType::EncRekeyRetry},
        {"read", ReceiptType::Read},
        {"read-self", ReceiptType::ReadSelf},
        {"played", ReceiptType::Played},
        {"played-self", ReceiptType::PlayedSelf},
        {"server-error", ReceiptType::ServerError},
        {"inactive", ReceiptType::Inactive},
        {"peer_msg", ReceiptType::PeerMsg},
        {"hist_sync", ReceiptType::HistorySync},
    };
    for (const auto& [name, kind] : known)
        if (name == text) return {kind, {}};
    return {ReceiptType::Other, std::string(text)};
}

std::optional<std::string> next_item_id(const std::vector<NodeRef>& children, std::size_t& pos,
                                        std::string_view attr) {
    while (pos < children.size()) {
        const NodeRef& child = children[pos++];
        if (child.tag.view() != "item") continue;
        if (auto id = AttrParser(child).optional_string(attr)) return id;
    }
    return std::nullopt;
}

std::vector<std::string> collect_message_ids(const NodeRef& receipt, std::string_view own_id, bool by_server_id) {
    std::vector<std::string> ids;
    ids.reserve(4);
    const NodeRef* list = receipt.children() ? receipt.child_by_tag("list") : nullptr;
    if (list && list->children()) {
        std::size_t pos = 0;
        const std::string_view attr = by_server_id ? "server_id" : "id";
        while (auto id = next_item_id(*list->children(), pos, attr)) ids.push_back(std::move(*id));
    }
    if (!by_server_id) ids.emplace_back(own_id);
    return ids;
}

ReceiptType parse_error_child(const NodeRef& receipt, ReceiptType type) {
    if (type.kind != ReceiptType::Delivered || !receipt.children()) return type;
    const NodeRef* error = receipt.child_by_tag("error");
    if (!error) return type;
    AttrParser attrs(*error);
    auto reason = attrs.optional_string("reason");
    auto error_type = attrs.optional_string("type");
    if (reason == "lid" && error_type == "feature-incapable") return {ReceiptType::Sent, {}};
    return type;
}

}  // namespace corvana_core::receipt
