#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/node.hpp"

namespace corvana_core {

// A receipt's "type".
struct ReceiptType {
    enum Kind : std::uint8_t {
        Delivered,  // no type, or "delivery"
        Sent,
        Sender,
        Retry,
        EncRekeyRetry,
        Read,
        ReadSelf,
        Played,
        PlayedSelf,
        ServerError,
        Inactive,
        PeerMsg,
        HistorySync,
        Other,
    };
    Kind kind = Delivered;
    std::string other;  // the text of an unrecognised type
    friend bool operator==(const ReceiptType&, const ReceiptType&) = default;
};

namespace receipt {
ReceiptType parse_type(std::string_view text);

// The message ids a receipt covers: the "server_id" (by server id) or "id" of each <item> of
// its <list>, then, unless by server id, the receipt's own id.
std::vector<std::string> collect_message_ids(const corvana_binary::NodeRef& receipt, std::string_view own_id,
                                             bool by_server_id);
// Steps over the children of a <list> from `pos`: the `attr` of the next <item> that has it.
std::optional<std::string> next_item_id(const std::vector<corvana_binary::NodeRef>& children, std::size_t& pos,
                                        std::string_view attr);
// A delivery receipt the peer could not take over LID ("lid", "feature-incapable") counts as sent.
ReceiptType parse_error_child(const corvana_binary::NodeRef& receipt, ReceiptType type);
}  // namespace receipt

}  // namespace corvana_core
