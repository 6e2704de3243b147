#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/voip_control/relay_parse.hpp"
#include "corvana_runtime/error.hpp"

// The group-call children of the <call> stanza: readers of the snapshots and control elements the
// server sends, and writers of the stanzas the client sends for group calls. Pure functions: a
// reader returns its whole record or one failure, never part of a record.
namespace corvana_core {

struct GroupCallDevice {
    std::vector<std::uint8_t> capability;  // the bytes of the first <capability>, empty without one
    std::optional<std::string> platform;
    std::optional<std::uint32_t> pid;
    std::optional<std::uint32_t> capability_version;  // "ver" of that <capability>
    corvana_binary::Jid jid;
    friend bool operator==(const GroupCallDevice&, const GroupCallDevice&) = default;
};

struct GroupCallUser {
    std::vector<GroupCallDevice> devices;
    std::optional<std::string> state;
    std::optional<std::string> type;
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> user_pn;  // the participant's phone-number address
    friend bool operator==(const GroupCallUser&, const GroupCallUser&) = default;
};

// The relay servers of a group call and their tokens.
struct GroupCallRelay {
    std::string uuid;
    std::string participant_uuid;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> hbh_key;
    std::vector<std::vector<std::uint8_t>> tokens;       // by "id", at most 64; unfilled places are empty
    std::vector<std::vector<std::uint8_t>> auth_tokens;  // the same
    std::vector<RelayEndpoint> endpoints;
    std::optional<std::uint32_t> transaction_id;
    std::optional<std::uint32_t> self_pid;
    std::optional<std::uint32_t> warp_mi_tag_len;
    bool attribute_padding = false;
    friend bool operator==(const GroupCallRelay&, const GroupCallRelay&) = default;
};

// A group call's whole state, from an <offer> or a <group_update>.
struct GroupCallSnapshot {
    std::string call_id;
    std::string media;
    std::vector<GroupCallUser> users;
    std::optional<GroupCallRelay> relay;  // a <group_update>'s only
    corvana_binary::Jid call_creator;
    std::optional<corvana_binary::Jid> group_jid;
    std::uint32_t transaction_id = 0;
    std::uint32_t connected_limit = 0;
    bool joinable = false;
    bool av_upgradable = false;
    bool rekey = false;
    friend bool operator==(const GroupCallSnapshot&, const GroupCallSnapshot&) = default;
};

enum class SnapshotEnvelope : std::uint8_t { Offer, GroupUpdate };

struct ScreenShareState {
    bool active = false;
    std::uint32_t version = 0;
    std::optional<std::uint32_t> screen_share_id;
    friend bool operator==(const ScreenShareState&, const ScreenShareState&) = default;
};

struct WaitingRoomUser {
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> user_pn;
    std::string state;
    friend bool operator==(const WaitingRoomUser&, const WaitingRoomUser&) = default;
};

// The waiting room of a call link.
struct WaitingRoomSnapshot {
    static constexpr std::size_t max_users = 128;
    static constexpr std::uint64_t max_retained_bytes = 1024 * 1024;

    std::string call_id;
    corvana_binary::Jid call_creator;
    std::string link_token;
    bool video = false;
    bool enabled = false;
    bool is_admin = false;
    std::optional<std::uint32_t> transaction_id;
    std::vector<WaitingRoomUser> users;
    friend bool operator==(const WaitingRoomSnapshot&, const WaitingRoomSnapshot&) = default;
};

// A received new group key epoch.
struct GroupEpochRekey {
    std::string call_id;
    corvana_binary::Jid call_creator;
    std::uint32_t transaction_id = 0;
    std::string encryption_type;  // "msg" or "pkmsg"
    std::vector<std::uint8_t> ciphertext;             // never empty
    std::uint32_t keygen = 2;
    std::uint32_t version = 2;
    friend bool operator==(const GroupEpochRekey&, const GroupEpochRekey&) = default;
};

// One device's encrypted group key.
struct GroupEpochCiphertext {
    corvana_binary::Jid target;
    std::string encryption_type;
    std::vector<std::uint8_t> bytes;
};

// What the client sends one device for a new group key epoch.
struct GroupEpochRekeyRequest {
    corvana_binary::Jid to;
    std::string stanza_id;
    std::string call_id;
    corvana_binary::Jid call_creator;
    std::uint32_t transaction_id = 0;
    GroupEpochCiphertext ciphertext;
    std::optional<std::vector<std::uint8_t>> device_identity;  // required with a pre-key message
};

namespace call {

using corvana_runtime::Error;

// Snapshots. An <offer> without <group_info> is a one-to-one offer: no snapshot, no failure.
std::expected<std::optional<GroupCallSnapshot>, Error> parse_group_snapshot(
    const corvana_binary::Node& envelope, SnapshotEnvelope kind);
std::expected<GroupCallSnapshot, Error> parse_group_update(const corvana_binary::Node& group_update);
std::expected<GroupCallSnapshot, Error> parse_group_info(const corvana_binary::Node& group_info,
                                                         std::string call_id,
                                                         corvana_binary::Jid call_creator);
std::expected<GroupCallUser, Error> parse_group_user(const corvana_binary::Node& user);
std::expected<GroupCallDevice, Error> parse_group_device(const corvana_binary::Node& device);
std::expected<GroupCallRelay, Error> parse_group_relay(const corvana_binary::Node& relay);
// The byte contents of the children tagged `tag`, placed by their "id" (appended without a
// usable one); places from 64 on are dropped.
std::vector<std::vector<std::uint8_t>> collect_indexed_tokens(std::span<const corvana_binary::Node> children, std::string_view tag);

// Control elements.
std::expected<bool, Error> parse_user_action(const corvana_binary::Node& node);  // hand raised
std::expected<ScreenShareState, Error> parse_screen_share(const corvana_binary::Node& node);
std::expected<WaitingRoomSnapshot, Error> parse_waiting_room_update(const corvana_binary::Node& node);
std::expected<WaitingRoomSnapshot, Error> parse_waiting_room(const corvana_binary::Node& node);
std::expected<GroupEpochRekey, Error> parse_enc_rekey(const corvana_binary::Node& node);

// The <call> stanza carrying one device's <enc_rekey>.
std::expected<corvana_binary::Node, Error> build_group_epoch_rekey(const GroupEpochRekeyRequest& request);
std::expected<void, Error> check_call_identity(std::string_view call_id, std::string_view stanza_id,
                                               const corvana_binary::Jid& creator);
corvana_binary::Node wrap_call_stanza(const corvana_binary::Jid& to, std::string_view stanza_id,
                                      corvana_binary::Node child);

// The server's answer to a call-link join: the joined call's id.
std::expected<std::string, Error> parse_link_join_ack(const corvana_binary::Node& ack);
std::expected<void, Error> check_call_ack_envelope(const corvana_binary::Node& ack,
                                                   std::string_view expected_type);
// The <ack> of an incoming <call> whose child `handled_tag` was handled; none when the stanza
// cannot be acknowledged.
std::optional<corvana_binary::Node> build_ack(const corvana_binary::Node& call, std::string_view handled_tag);

}  // namespace call

}  // namespace corvana_core
