#pragma once

// The four user-sync requests of the client (device lists, LID lookup, contact lookup, user
// information): each a build step to an `InfoQuery` and a read step of its answer.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/usync.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_core/usync/usync_query.hpp"
#include "corvana_core/usync/usync_response.hpp"
#include "corvana_json/device_json.hpp"
#include "corvana_json/lid_pn_json.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

inline constexpr std::string_view usync_log_target = "corvana_core::iq::usync";

// A phone-number user and the LID user the same answer gave for it.
struct LidPair {
    std::string pn_user;
    std::string lid_user;
    friend bool operator==(const LidPair&, const LidPair&) = default;
};

// The device list of one answered user.
struct UserDeviceList {
    corvana_binary::Jid user;
    std::vector<UsyncDevice> devices;
    std::optional<std::string> hash;
    std::optional<UsyncKeyIndexList> key_index;
    friend bool operator==(const UserDeviceList&, const UserDeviceList&) = default;
};

struct DeviceQueryResult {
    std::vector<UserDeviceList> device_lists;
    std::vector<LidPair> lid_pairs;
    friend bool operator==(const DeviceQueryResult&, const DeviceQueryResult&) = default;
};

// The (device hash, time) of a device list the client already holds.
struct KnownDeviceList {
    std::string device_hash;
    std::int64_t ts = 0;
};

struct DeviceListRequest {
    std::vector<corvana_binary::Jid> users;
    std::string sid;
    // Keyed by address; compared as whole addresses, the agent ignored where it is never shown.
    std::vector<std::pair<corvana_binary::Jid, KnownDeviceList>> known;
};

struct LidRequest {
    std::vector<corvana_binary::Jid> users;
    std::string sid;
};

// One entry of a contact lookup: an address, or a phone number with an optional known LID user.
struct ContactPhone {
    std::string phone;
    std::optional<std::string> known_lid_user;
};
using ContactEntry = std::variant<corvana_binary::Jid, ContactPhone>;

struct ContactRequest {
    std::vector<ContactEntry> entries;
    bool skip_contact_protocol = false;
    std::string sid;
};

// A protocol's error for one user: code and text.
struct UsyncUserError {
    std::optional<std::uint16_t> code;
    std::optional<std::string> text;
    friend bool operator==(const UsyncUserError&, const UsyncUserError&) = default;
};

struct ContactLookupResult {
    corvana_binary::Jid jid;
    bool registered = false;
    std::optional<UsyncUserError> contact_error;
    std::optional<corvana_binary::Jid> lid;
    std::optional<UsyncBusiness> business;
    std::optional<std::string> username;
    friend bool operator==(const ContactLookupResult&, const ContactLookupResult&) = default;
};

struct UserInfoRequest {
    std::vector<corvana_binary::Jid> users;
    std::string sid;
    // Keyed by an address's text form.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> tc_tokens;
};

struct UserInfoResult {
    std::optional<corvana_binary::Jid> lid;
    std::optional<std::variant<UsyncStatus, UsyncUserError>> status;
    std::optional<std::variant<UsyncPicture, UsyncUserError>> picture;
    std::optional<std::vector<std::uint16_t>> devices;
    std::optional<UsyncBusiness> business;
    std::optional<std::string> username;
    friend bool operator==(const UserInfoResult&, const UserInfoResult&) = default;
};

// Where an address mapping was learned; the one table of names lives with its JSON record.
using LearningSource = corvana_json::LearningSource;

// The in-memory form of a cached device list: shared, fixed-size parts.
struct SharedDeviceListRecord {
    std::shared_ptr<const std::string> user;
    std::shared_ptr<const std::vector<corvana_json::DeviceInfo>> devices;
    std::optional<std::shared_ptr<const std::string>> phash;
    std::optional<std::uint32_t> raw_id;
    std::int64_t timestamp = 0;

    // A known device only takes the hosted mark (its key index stays); an unknown one is
    // appended. The list is replaced, never changed in place: other holders share it.
    void upsert_device(std::uint16_t device_id, std::optional<std::uint32_t> key_index, bool hosted);
};

namespace learning_source {
std::expected<LearningSource, corvana_runtime::Error> from_str(std::string_view text);
std::string_view name(LearningSource source);
}  // namespace learning_source

namespace device_list_record {
corvana_json::DeviceListRecord to_stored(const SharedDeviceListRecord& record);
SharedDeviceListRecord from_stored(corvana_json::DeviceListRecord record);
}  // namespace device_list_record

namespace usync {

// An address as a user-sync query names it: the agent dropped on the servers that never show it.
corvana_binary::Jid query_address(const corvana_binary::Jid& jid);

// "usync {protocol} error {code}: {text}", "unknown" for an absent code, no ": {text}" for an
// absent or empty text.
std::string protocol_error_message(std::string_view protocol, const IqErrorInfo& error);

// (phone-number user, LID user) when the user is a phone-number address with a LID result, or a
// LID address with a phone-number pn_jid.
std::optional<LidPair> user_lid_pair(const UsyncUserResult& user);

// Every request refuses an empty sid with `EmptySid`.
std::expected<InfoQuery, UsyncQueryError> build_device_list_iq(const DeviceListRequest& request);
std::expected<InfoQuery, UsyncQueryError> build_lid_iq(const LidRequest& request);
std::expected<InfoQuery, UsyncQueryError> build_contact_iq(const ContactRequest& request);
std::expected<InfoQuery, UsyncQueryError> build_user_info_iq(const UserInfoRequest& request);

// The device lists of the answered users and the LID pairs of the answer (warnings to the usync
// log target); fails on a protocol error of contact, picture, status, business or lid.
std::expected<DeviceQueryResult, corvana_runtime::Error> parse_user_device_list(const UsyncResponse& response);
// Also fails when a requested user is left unanswered or answered without devices.
std::expected<DeviceQueryResult, corvana_runtime::Error> parse_device_list(
    const DeviceListRequest& request, const corvana_binary::NodeRef& answer);
std::expected<std::vector<LidPair>, corvana_runtime::Error> parse_lid_response(const corvana_binary::NodeRef& answer);
std::expected<std::vector<ContactLookupResult>, corvana_runtime::Error> parse_contact_response(
    const corvana_binary::NodeRef& answer);
std::expected<std::map<corvana_binary::Jid, UserInfoResult>, corvana_runtime::Error> parse_user_info_response(
    const corvana_binary::NodeRef& answer);

}  // namespace usync

}  // namespace corvana_core
