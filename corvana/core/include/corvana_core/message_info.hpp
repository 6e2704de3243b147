#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/time.hpp"
#include "corvana_json/jid_json.hpp"
#include "corvana_proto/record.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

// How a group addresses its members.
using AddressingMode = corvana_json::AddressingMode;
// "pn", "lid"; anything else is "unknown AddressingMode: {text}".
std::expected<AddressingMode, corvana_runtime::Error> parse_addressing_mode(std::string_view text);

// Who a received message is from and which conversation it belongs to.
struct MessageSource {
    corvana_binary::Jid chat;    // the other party, the group, the broadcast list or the channel
    corvana_binary::Jid sender;  // the device that sent it
    bool is_from_me = false;
    bool is_group = false;  // groups and broadcast lists, status included
    std::optional<AddressingMode> addressing_mode;
    std::optional<corvana_binary::Jid> sender_alt;  // the sender's other address form
    // The addressee the server names for a message sent from another of the account's devices.
    std::optional<corvana_binary::Jid> recipient;
    std::optional<corvana_binary::Jid> broadcast_list_owner;  // broadcast lists other than status

    // Sent by us, from another device, to one other party (not a group, channel or status).
    bool is_own_direct_message() const;
    // A bot sent it into a chat that is not a bot's.
    bool bot_sender_in_non_bot_chat() const;
    friend bool operator==(const MessageSource&, const MessageSource&) = default;
};

// The message stanza's "type".
struct MessageStanzaType {
    enum Kind : std::uint8_t { Text, Media, MediaNotify, Pay, Poll, Reaction, Event, Other };
    Kind kind = Other;
    std::string other;  // the text of an unrecognised type

    static MessageStanzaType from_text(std::string_view text);
    friend bool operator==(const MessageStanzaType&, const MessageStanzaType&) = default;
};

// The message stanza's "edit".
struct EditAttribute {
    enum Kind : std::uint8_t { None, Edit, Pin, Value3, SenderRevoke, AdminRevoke, Other };
    Kind kind = None;
    std::string other;

    // "" none, "1" edit, "2" pin, "3", "7" sender revoke, "8" admin revoke, else the text kept.
    static EditAttribute from_text(std::string_view text);
    // The wire text: none for `None`.
    std::optional<std::string> to_text() const;
    friend bool operator==(const EditAttribute&, const EditAttribute&) = default;
};

// A business's verified name, from a "verified_name" child.
struct VerifiedName {
    std::optional<std::string> name;
    std::optional<std::string> serial;
    std::optional<std::string> issuer;
    std::optional<std::vector<std::uint8_t>> certificate;
    friend bool operator==(const VerifiedName&, const VerifiedName&) = default;
};

enum class PollType : std::uint8_t { Creation, QuizCreation, Vote, ResultSnapshot, Edit };

// The "meta" and "reporting" children of a message stanza.
struct MessageMeta {
    std::optional<std::string> target_id;
    std::optional<corvana_binary::Jid> target_sender_jid;
    std::optional<corvana_binary::Jid> target_chat_jid;
    std::optional<std::string> thread_msg_id;
    std::optional<corvana_binary::Jid> thread_msg_sender_jid;
    std::optional<std::string> content_type;
    std::optional<std::string> appdata;
    std::optional<PollType> poll_type;
    std::optional<std::vector<std::uint8_t>> reporting_tag;
    std::optional<std::vector<std::uint8_t>> reporting_token;
    std::optional<std::uint64_t> reporting_token_version;
    friend bool operator==(const MessageMeta&, const MessageMeta&) = default;
};

enum class BotEditType : std::uint8_t { First, Inner, Last };

// The "bot" child of a message stanza.
struct MessageBotInfo {
    std::optional<BotEditType> edit;
    std::optional<std::string> edit_target_id;
    std::optional<time::UtcTime> sender_timestamp;
    friend bool operator==(const MessageBotInfo&, const MessageBotInfo&) = default;
};

// What the receive pipeline keeps of one received message stanza.
struct MessageInfo {
    std::string id;
    MessageSource source;
    std::optional<MessageStanzaType> type;
    std::string push_name;
    time::UtcTime timestamp{};
    // The stanza's "category": absent, "peer" between the account's own devices, or another text.
    std::optional<std::string> category;
    std::uint32_t server_id = 0;  // 0: none
    bool is_offline = false;
    std::optional<std::int64_t> sts;
    std::optional<std::int64_t> verified_name_value;
    std::optional<std::string> verified_level;
    corvana_proto::Box<VerifiedName> verified_name;
    std::optional<corvana_binary::Jid> peer_recipient_pn;
    EditAttribute edit;
    corvana_proto::Box<MessageMeta> meta;
    corvana_proto::Box<MessageBotInfo> bot_info;
    std::vector<corvana_binary::Jid> broadcast_recipients;

    bool is_peer() const { return category && *category == "peer"; }
    // The status broadcast: broadcast server, user "status".
    bool is_status_broadcast() const {
        return source.chat.server == corvana_binary::JidServer::Broadcast && source.chat.user == "status";
    }
    // A status update older than a day, by the process's clock.
    bool is_expired_status() const;
};

namespace messages {
// Reads a "message" stanza. Fails only on a missing or empty "id", a bad "from", and a bad
// "participant" (groups, broadcasts) or "recipient" (own one-to-one messages); any other odd
// attribute is dropped and its field keeps its default.
std::expected<MessageInfo, corvana_runtime::Error> parse_message_stanza(
    const corvana_binary::NodeRef& node, const corvana_binary::Jid& own_pn,
    const std::optional<corvana_binary::Jid>& own_lid);
std::expected<MessageInfo, corvana_runtime::Error> parse_message_stanza(
    const corvana_binary::Node& node, const corvana_binary::Jid& own_pn,
    const std::optional<corvana_binary::Jid>& own_lid);

// "first", "inner", "last"; else "unknown BotEditType: {text}".
std::expected<BotEditType, corvana_runtime::Error> parse_edit_attr(std::string_view text);
}  // namespace messages

namespace verified_name {
// Reads a "verified_name" child; the certificate fills what the attributes leave out. Never fails.
VerifiedName parse(const corvana_binary::NodeRef& node);
}  // namespace verified_name

namespace text {
// The user parts of two addresses are byte-for-byte equal.
inline bool eq_compact(const corvana_binary::Jid& a, const corvana_binary::Jid& b) {
    return a.user.view() == b.user.view();
}
}  // namespace text

namespace node {
// Steps over `children` from `pos`: the "jid" of the next child tagged `tag` with a valid one.
std::optional<corvana_binary::Jid> jid_attr(const std::vector<corvana_binary::NodeRef>& children,
                                            std::size_t& pos, std::string_view tag);
}  // namespace node

}  // namespace corvana_core
