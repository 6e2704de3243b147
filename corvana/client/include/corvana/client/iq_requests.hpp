#pragma once

// The typed requests the application and the client's own paths hand to `Client::execute_iq`:
// each builds its query from the protocol core's builders and reads its answer with the core's
// readers. A request whose answer carries nothing of interest reads any result as `std::monostate`.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/usync.hpp"
#include "corvana_core/groups/group_info.hpp"
#include "corvana_core/groups/group_iq.hpp"
#include "corvana_core/iq/blocklist.hpp"
#include "corvana_core/iq/privacy.hpp"
#include "corvana_core/iq/profile.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_core/usync/usync_query.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana {

// The device lists of the queried users (and the LID pairs the answer gave). The answer is read in
// two steps, the response first, then its users' device lists; the first failing step fails it.
struct UsyncDevicesRequest {
    corvana_core::DeviceListRequest request;

    corvana_core::InfoQuery build_iq() const;
    std::expected<corvana_core::DeviceQueryResult, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const;
};

// The per-number contact results: registered addresses and flags.
class ContactQueryRequest {
  public:
    // Refused as the builder refuses it (an empty sid).
    static std::expected<ContactQueryRequest, corvana_core::UsyncQueryError> create(
        const corvana_core::ContactRequest& request);

    corvana_core::InfoQuery build_iq() const { return query_; }
    std::expected<std::vector<corvana_core::ContactLookupResult>, corvana_runtime::Error>
    parse_response(const corvana_binary::Node& answer) const;

  private:
    explicit ContactQueryRequest(corvana_core::InfoQuery query) : query_(std::move(query)) {}
    corvana_core::InfoQuery query_;
};

// The group's metadata; none when the server left it out because `phash` still matches.
struct GroupInfoRequest {
    corvana_binary::Jid group;
    std::optional<std::string> phash;

    corvana_core::InfoQuery build_iq() const;
    std::expected<std::optional<corvana_core::GroupDetails>, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const;
};

// Sets or clears a group's description; `id` names the new description, `prev` the one replaced.
struct SetGroupDescriptionRequest {
    corvana_binary::Jid group;
    std::string id;
    std::optional<std::string> body;
    std::optional<std::string> prev;

    corvana_core::InfoQuery build_iq() const;
    std::expected<std::monostate, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const;
};

// Approves or rejects pending membership requests; one outcome per participant.
struct MembershipRequestsActionRequest {
    corvana_core::MembershipActionRequest request;

    corvana_core::InfoQuery build_iq() const;
    std::expected<std::vector<corvana_core::ParticipantChangeResult>, corvana_runtime::Error>
    parse_response(const corvana_binary::Node& answer) const;
};

// Sets (or removes) a profile picture; the result is the new picture's id.
struct SetPictureRequest {
    corvana_core::profile::SetPictureRequest request;

    corvana_core::InfoQuery build_iq() const;
    std::expected<std::string, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const;
};

// Blocks or unblocks one contact.
struct BlocklistRequest {
    corvana_core::blocklist::BlocklistChange change;

    corvana_core::InfoQuery build_iq() const;
    std::expected<std::monostate, corvana_runtime::Error> parse_response(
        const corvana_binary::Node& answer) const;
};

// The account's privacy settings as the server holds them.
struct PrivacySettingsRequest {
    corvana_core::InfoQuery build_iq() const;
    std::expected<std::vector<corvana_core::privacy::PrivacySetting>, corvana_runtime::Error>
    parse_response(const corvana_binary::Node& answer) const;
};

}  // namespace corvana
