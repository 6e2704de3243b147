#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/messages/message_readers.hpp"

namespace corvana_proto {
struct Message;
}

// The plain children of an outgoing "message" stanza that the server reads without decrypting,
// derived from the message, and the checks of the children a caller adds.
namespace corvana_core::send {

// The stanza's "edit" attribute and the "meta" child: what kind of poll, event, member-label
// update or view-once message this is. No "meta" when nothing applies.
std::pair<std::optional<std::string>, std::optional<corvana_binary::Node>> build_meta_node(
    const corvana_proto::Message& message, const messages::MessageReaders& readers);

// The "biz" child of a message with interactive business content, or none. `now_seconds` is the
// send time in Unix seconds.
std::optional<corvana_binary::Node> build_biz_node(const corvana_proto::Message& message,
                                                   std::uint64_t now_seconds);

// The extra children as sent: "meta", a "bot" marker (a "biz" child to a non-group destination),
// "biz", then the caller's children in their order. A caller's child that would clash with a
// derived "biz" or "bot" refuses the send with `ClientError::InvalidRequest`, as do the checks
// below.
std::expected<std::vector<corvana_binary::Node>, ClientError> attach_derived_children(
    const corvana_binary::Jid& destination, std::optional<corvana_binary::Node> meta,
    std::optional<corvana_binary::Node> biz, std::vector<corvana_binary::Node> extra_children);

// Refuses the children the send pipeline writes itself: "enc", "plaintext", "participants" and
// "device-identity".
std::expected<void, ClientError> check_reserved_children(
    const std::vector<corvana_binary::Node>& extra_children);

}  // namespace corvana_core::send

namespace corvana_core::status {

// A status stanza id must not be empty, and a status revocation must not reuse the id of the
// message it revokes. No id chosen: nothing to check.
std::expected<void, ClientError> validate_revoke(const corvana_proto::Message& message,
                                                 const std::optional<std::string>& stanza_id,
                                                 const messages::MessageReaders& readers);

}  // namespace corvana_core::status
