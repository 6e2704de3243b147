#pragma once

// The one entry every chat message send passes: it checks the caller's options, counts the send,
// applies the disappearing timer, fixes the id and the send time, and then either sends a channel
// message in the clear or hands the message to the encrypted send pipeline.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/messages/message_readers.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_proto {
struct Message;
}

namespace corvana_core::send {

// The message stanza's "type" when a caller overrides what the message implies.
enum class StanzaType : std::uint8_t { Text, Media, Reaction, Poll, Event, Pay };
// "text", "media", "reaction", "poll", "event", "pay"
std::string_view to_string(StanzaType type);

struct SendOptions {
    // Appended after the children the send derives itself.
    std::vector<corvana_binary::Node> extra_children{};
    // None: a fresh id. Present but empty is refused.
    std::optional<std::string> message_id{};
    // Seconds; written into the message's context info when not 0.
    std::optional<std::uint32_t> ephemeral_expiration{};
    bool pipeline_flag_first = false;
    bool pipeline_flag_second = false;
    // None: derived from the message.
    std::optional<StanzaType> stanza_type{};
};

// What the encrypted send pipeline receives for one message.
struct EncryptedSendRequest {
    std::int64_t now = 0;  // Unix seconds, as read; may be negative
    std::vector<corvana_binary::Node> extra_children;
    std::optional<std::string> edit;
    std::string message_id;
    bool pipeline_flag_first = false;
    bool pipeline_flag_second = false;
    std::optional<StanzaType> stanza_type;
    corvana_binary::Jid to;
    std::shared_ptr<const corvana_proto::Message> message;
};

// What the send entry needs of the client.
class SendEntryContext {
  public:
    virtual ~SendEntryContext() = default;

    // Encodes the node and hands it to the connection.
    virtual corvana_runtime::Task<std::expected<void, SendError>> send_node(
        corvana_binary::Node node) = 0;
    // Resolves the devices, encrypts and sends; a failure of any type.
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::Error>>
    run_encrypted_pipeline(EncryptedSendRequest request) = 0;
    // The account's phone-number address; none before pairing.
    virtual std::optional<corvana_binary::Jid> own_pn() = 0;
    // Counts send attempts that passed the option checks.
    virtual std::atomic<std::uint64_t>& send_counter() = 0;
    // Whole seconds since the Unix epoch, truncated toward zero.
    virtual std::int64_t now_unix() = 0;
    virtual const corvana_core::messages::MessageReaders& message_readers() = 0;
};

// Sends with every option at its default; the result is the id sent under.
corvana_runtime::Task<std::expected<std::string, ClientError>> send_message(
    SendEntryContext& context, corvana_binary::Jid to,
    std::shared_ptr<const corvana_proto::Message> message);

// The caller's message is never changed: a timer is written into a private copy.
corvana_runtime::Task<std::expected<std::string, ClientError>> send_message_with_options(
    SendEntryContext& context, corvana_binary::Jid to,
    std::shared_ptr<const corvana_proto::Message> message, SendOptions options);

// A node send's failure as the caller of a send sees it.
ClientError client_error_from(SendError error);
// A pipeline failure: one of the client's own error types keeps its kind, anything else is
// internal.
ClientError client_error_from_pipeline(corvana_runtime::Error error);

}  // namespace corvana_core::send
