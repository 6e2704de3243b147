#pragma once

// The answer to a user-sync request read into typed per-user, per-protocol results. The reader
// accepts any mix of protocols; what a caller makes of them is the caller's business.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/usync.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_core/stanza/vocabulary.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

// The server's "error" child of a protocol node.
struct IqErrorInfo {
    std::optional<std::string> text;
    std::optional<std::uint32_t> backoff;
    std::optional<std::uint16_t> code;
    friend bool operator==(const IqErrorInfo&, const IqErrorInfo&) = default;
};

struct UsyncProtocolStatus {
    std::optional<IqErrorInfo> error;
    std::optional<std::uint32_t> refresh;
    UsyncProtocolKind protocol = UsyncProtocolKind::Devices;
    friend bool operator==(const UsyncProtocolStatus&, const UsyncProtocolStatus&) = default;
};

// The tag of a per-user result child, in the order of the protocols.
enum class UsyncProtocolResultTag : std::uint8_t {
    Contact,
    Devices,
    Status,
    TextStatus,
    DisappearingMode,
    Business,
    Picture,
    Lid,
    Username,
    Bot,
    Feature,
};
std::string_view to_string(UsyncProtocolResultTag tag);

struct UsyncContact {
    std::string contact_type;
    std::optional<std::string> username;
    std::optional<std::string> text;
    friend bool operator==(const UsyncContact&, const UsyncContact&) = default;
};

struct UsyncDevice {
    std::optional<std::uint32_t> key_index;
    std::uint16_t id = 0;
    bool is_hosted = false;
    friend bool operator==(const UsyncDevice&, const UsyncDevice&) = default;
};

struct UsyncDeviceList {
    std::optional<std::string> hash;
    std::vector<UsyncDevice> devices;
    friend bool operator==(const UsyncDeviceList&, const UsyncDeviceList&) = default;
};

struct UsyncKeyIndexList {
    std::int64_t ts = 0;
    std::optional<std::int64_t> expected_ts;
    std::optional<std::vector<std::uint8_t>> signed_bytes;
    friend bool operator==(const UsyncKeyIndexList&, const UsyncKeyIndexList&) = default;
};

struct UsyncDevices {
    std::optional<UsyncDeviceList> device_list;
    std::optional<UsyncKeyIndexList> key_index;
    friend bool operator==(const UsyncDevices&, const UsyncDevices&) = default;
};

struct UsyncStatus {
    std::optional<std::string> text;
    std::optional<std::int64_t> t;
    friend bool operator==(const UsyncStatus&, const UsyncStatus&) = default;
};

struct UsyncTextStatus {
    std::optional<std::string> text;
    std::optional<std::uint32_t> ephemeral_duration_sec;
    std::optional<std::string> last_update_time;
    std::optional<std::string> emoji;
    friend bool operator==(const UsyncTextStatus&, const UsyncTextStatus&) = default;
};

struct UsyncDisappearingMode {
    std::uint32_t duration = 0;
    std::int64_t t = 0;
    bool ephemerality_disabled = false;
    friend bool operator==(const UsyncDisappearingMode&, const UsyncDisappearingMode&) = default;
};

struct UsyncBusiness {
    std::optional<VerifiedName> verified_name;
    std::optional<corvana_binary::Jid> pn_jid;
    friend bool operator==(const UsyncBusiness&, const UsyncBusiness&) = default;
};

struct UsyncPicture {
    std::uint64_t id = 0;
    friend bool operator==(const UsyncPicture&, const UsyncPicture&) = default;
};

struct UsyncLid {
    std::optional<corvana_binary::Jid> lid;  // on the LID or hosted-LID server
    friend bool operator==(const UsyncLid&, const UsyncLid&) = default;
};

struct UsyncUsername {
    std::optional<std::string> username;
    friend bool operator==(const UsyncUsername&, const UsyncUsername&) = default;
};

// Whether a bot poses as a professional: "unknown", "yes", "no", or any other text kept.
struct ProfessionalPosing {
    enum class Known : std::uint8_t { Unknown, Yes, No };
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Known, Other> value;
    friend bool operator==(const ProfessionalPosing&, const ProfessionalPosing&) = default;
};

struct UsyncBotPrompt {
    std::string emoji;
    std::string text;
    friend bool operator==(const UsyncBotPrompt&, const UsyncBotPrompt&) = default;
};

struct UsyncBotCommand {
    std::string name;
    std::string description;
    friend bool operator==(const UsyncBotCommand&, const UsyncBotCommand&) = default;
};

struct UsyncBotCreator {
    std::optional<std::string> name;
    std::optional<std::string> profile_url;
    friend bool operator==(const UsyncBotCreator&, const UsyncBotCreator&) = default;
};

struct UsyncBotProfile {
    std::string name;
    std::string attributes;
    std::string description;
    std::string category;
    bool is_default = false;
    std::optional<std::string> persona_id;
    std::vector<UsyncBotPrompt> prompts;
    std::vector<UsyncBotCommand> commands;
    std::optional<bool> is_meta_created;
    std::optional<UsyncBotCreator> creator;
    std::optional<ProfessionalPosing> posing_as_professional;
    friend bool operator==(const UsyncBotProfile&, const UsyncBotProfile&) = default;
};

struct UsyncFeatureValue {
    std::string value;
    UsyncFeature feature = UsyncFeature::Document;
    friend bool operator==(const UsyncFeatureValue&, const UsyncFeatureValue&) = default;
};

struct UsyncFeatures {
    std::vector<UsyncFeatureValue> features;
    friend bool operator==(const UsyncFeatures&, const UsyncFeatures&) = default;
};

// One protocol's result for one user: its data, or the server's error for it.
struct UsyncProtocolResult {
    using Data = std::variant<UsyncContact, UsyncDevices, UsyncStatus, UsyncTextStatus,
                              UsyncDisappearingMode, UsyncBusiness, UsyncPicture, UsyncLid,
                              UsyncUsername, UsyncBotProfile, UsyncFeatures>;
    UsyncProtocolResultTag tag = UsyncProtocolResultTag::Contact;
    std::variant<Data, IqErrorInfo> value;

    const IqErrorInfo* error() const { return std::get_if<IqErrorInfo>(&value); }
    template <class T>
    const T* get() const {
        const auto* data = std::get_if<Data>(&value);
        return data ? std::get_if<T>(data) : nullptr;
    }
    friend bool operator==(const UsyncProtocolResult&, const UsyncProtocolResult&) = default;
};

struct UsyncUserResult {
    std::vector<UsyncProtocolResult> results;
    std::optional<corvana_binary::Jid> jid;
    std::optional<corvana_binary::Jid> pn_jid;

    // The first result of that tag, none when the user has none.
    const UsyncProtocolResult* result(UsyncProtocolResultTag tag) const;
    friend bool operator==(const UsyncUserResult&, const UsyncUserResult&) = default;
};

struct UsyncResponse {
    std::vector<UsyncProtocolStatus> protocol_statuses;
    std::vector<UsyncUserResult> users;
    friend bool operator==(const UsyncResponse&, const UsyncResponse&) = default;
};

namespace usync_protocol_kind {
// "unknown UsyncProtocolKind: {text}" for any other text.
std::expected<UsyncProtocolKind, corvana_runtime::Error> from_str(std::string_view text);
}  // namespace usync_protocol_kind

namespace usync_protocol_result_tag {
// "unknown UsyncProtocolResultTag: {text}" for any other text.
std::expected<UsyncProtocolResultTag, corvana_runtime::Error> from_str(std::string_view text);
}  // namespace usync_protocol_result_tag

namespace iq {
// The first "error" child: none without one; its code (16 bits), text and backoff (32 bits).
std::expected<std::optional<IqErrorInfo>, corvana_runtime::Error> parse_error_child(
    const corvana_binary::NodeRef& node);
}  // namespace iq

namespace usync {

std::expected<UsyncResponse, corvana_runtime::Error> parse_response(const corvana_binary::NodeRef& iq);
std::expected<UsyncProtocolResult, corvana_runtime::Error> parse_protocol_result(
    UsyncProtocolResultTag tag, const corvana_binary::NodeRef& node);

// "'{name}' value {value} exceeds u16" / "... exceeds u32".
std::expected<std::uint16_t, corvana_runtime::Error> attr_to_u16(std::uint64_t value, std::string_view name);
std::expected<std::uint32_t, corvana_runtime::Error> attr_to_u32(std::uint64_t value, std::string_view name);
// The text of the first child with that tag; none without one.
std::optional<std::string> child_text(const corvana_binary::NodeRef& node, std::string_view tag);
// The value of the first attribute with that key as text.
std::optional<std::string> find_attr_text(std::span<const corvana_binary::AttrRef> attrs, std::string_view key);
// The required "type" attribute as a `ProfessionalPosing`.
std::expected<ProfessionalPosing, corvana_runtime::Error> read_type_attr(const corvana_binary::NodeRef& node);

}  // namespace usync

namespace text {
// "unknown", "yes", "no", or the text kept.
ProfessionalPosing parse_known_or_unknown(std::string_view text);
}  // namespace text

}  // namespace corvana_core
