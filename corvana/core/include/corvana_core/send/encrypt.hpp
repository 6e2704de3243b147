#pragma once

// The pure steps of an encrypted send: the per-device "to"/"enc" nodes, the stanza attributes the
// content calls for, the outcome of one device's encryption, and the recipient lists.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/groups/group_routing_info.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_signal/address.hpp"

namespace corvana_proto {
struct Message;
struct ADVSignedDeviceIdentity;
}  // namespace corvana_proto

namespace corvana_core::send {

// One device the message was encrypted for.
struct EncryptedDevice {
    std::vector<std::uint8_t> ciphertext;
    corvana_binary::Jid device;
    std::string_view enc_type;  // "pkmsg" or "msg"
    bool is_prekey = false;
};

// What encrypting for one device gave.
struct DeviceEncryptOutcome {
    struct Encrypted {
        EncryptedDevice device;
        bool is_prekey = false;
    };
    struct Skipped {};
    struct Failed {
        corvana_runtime::Error error;
    };
    std::variant<Encrypted, Skipped, Failed> value;
};

// The serialised Signal message of one device, by kind. The Signal layer's own ciphertext type
// takes its place once it exists.
struct SignalCiphertext {
    enum Kind : std::uint8_t { PreKey, Whisper, SenderKey, Plaintext };
    Kind kind = Whisper;
    std::shared_ptr<const std::vector<std::uint8_t>> serialized;
};

struct CiphertextParts {
    std::string_view enc_type;
    bool is_prekey = false;
    std::vector<std::uint8_t> bytes;
};


// The destination of a retry resend.
struct RetryTarget {
    enum Kind : std::uint8_t { Direct, Participant };
    Kind kind = Direct;
    std::optional<corvana_json::AddressingMode> addressing_mode;
    std::optional<corvana_binary::Jid> destination;  // Direct: the recipient; Participant: the group or list
    corvana_binary::Jid target;                      // Direct: the chat; Participant: the device
};

// Non-empty user on the phone-number, lid, hosted, hosted.lid or bot server.
bool is_user_jid(const corvana_binary::Jid& jid);

namespace encrypt {
// <to jid><enc v="2" type [mediatype] [decrypt-fail="hide"]>ciphertext</enc></to>
corvana_binary::Node build_enc_node(EncryptedDevice device, std::optional<std::string_view> media_type, bool hide);
// "pkmsg" for a pre-key message, "msg" for a plain one; nothing for any other kind.
std::optional<CiphertextParts> ciphertext_type_and_bytes(SignalCiphertext message);
std::optional<std::string_view> media_type_attr(const corvana_proto::Message& message);
std::string_view stanza_type_attr(const corvana_proto::Message& message);
bool should_hide_decrypt_fail(const corvana_proto::Message& message);
// Encoded account identity for the "device-identity" child, when `include` is set.
std::expected<std::optional<std::vector<std::uint8_t>>, corvana_runtime::Error> device_identity_bytes(
    bool include, const corvana_proto::ADVSignedDeviceIdentity* account);

struct DeviceResults {
    std::vector<EncryptedDevice> encrypted;
    bool any_prekey = false;
    std::optional<corvana_runtime::Error> first_error;
    std::size_t failures = 0;
};
// Files one device's outcome; a failure is logged and counted unless the device is in `uncounted`.
void record_device_result(DeviceEncryptOutcome outcome, const corvana_binary::Jid& device, DeviceResults& results,
                          std::span<const corvana_binary::Jid> uncounted);
// The Signal address of device `position`: the prepared one when there is one, else the
// replacement recorded there, else the device itself, with device id 0.
corvana_signal::ProtocolAddress address_for_device(std::span<const corvana_signal::ProtocolAddress> prepared,
                                                   std::span<const corvana_binary::Jid> devices,
                                                   std::span<const std::optional<corvana_binary::Jid>> replacements,
                                                   std::size_t position);
// Stores `address` at `position`, first filling an empty vector with `wanted` empty slots.
void result_slot(std::vector<std::optional<corvana_binary::Jid>>& slots, std::size_t wanted, std::size_t position,
                 corvana_binary::Jid address);
// The sender-key record key of a group send: group text, ":", sender name, ".0"; and where the
// ":" is.
std::pair<std::string, std::size_t> device_key_text(const corvana_binary::Jid& group, const corvana_binary::Jid& sender);
}  // namespace encrypt

namespace messages {
// False for a revoke or a reaction; the status send adds its "status_setting" meta only when true.
bool kind_check(const corvana_proto::Message& message);
}  // namespace messages

namespace group_send {
// Adds a <to jid/> per address to the message's "participants" child, skipping listed ones.
corvana_binary::Node build_participants_node(corvana_binary::Node message, std::span<const corvana_binary::Jid> addresses);
std::optional<corvana_binary::Jid> parse_participant_jid(const corvana_binary::NodeValue& value);
}  // namespace group_send

namespace retry {
std::optional<corvana_runtime::Error> resolve_destination(const RetryTarget& target,
                                                          const corvana_binary::Jid& encryption_target);
}  // namespace retry

namespace context {
// The user texts to resolve devices for; each once, in no set order.
std::vector<std::string> select_device_list(bool enabled, std::span<const corvana_binary::Jid> explicit_users,
                                            std::span<const corvana_binary::Jid> participants,
                                            std::span<const corvana_binary::Jid> excluded,
                                            const GroupRoutingInfo& routing);
// Companions always stay; a primary device only when it is allowed. Equal lengths keep all.
void retain_devices_in_set(std::vector<corvana_binary::Jid>& devices, std::span<const corvana_binary::Jid> allowed);
}  // namespace context

namespace devices {
std::vector<corvana_binary::Jid> collect_unique_jids(std::span<const corvana_binary::Jid> participants,
                                                     const corvana_binary::Jid& own_device);
void remove_self_and_hosted(std::vector<corvana_binary::Jid>& devices, const corvana_binary::Jid& own_device);
}  // namespace devices

namespace jids {
// Stable sort by user text then server kind; one of each such run is kept.
void sort_dedup(std::vector<corvana_binary::Jid>& list);
}  // namespace jids

namespace device_jids {
// Stable sort by address order; one of each run of equal addresses is kept.
void sort_dedup(std::vector<corvana_binary::Jid>& list);
}  // namespace device_jids

// Server domain text, then user text, then device number; agent and integrator are not compared.
std::strong_ordering compare_server_user_device(const corvana_binary::Jid& a, const corvana_binary::Jid& b);

}  // namespace corvana_core::send
