#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/iq_requests.hpp"
#include "corvana_core/usync/usync_response.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Node;
using corvana_core::InfoQuery;
using corvana_runtime::Error;

namespace {

constexpr std::string_view iq_ops_log_target = "corvana::client::iq_ops";

}  // namespace

// The sid is always a fresh request id, which the builder never refuses.
InfoQuery UsyncDevicesRequest::build_iq() const {
    auto query = corvana_core::usync::build_device_list_iq(request);
    return query ? std::move(*query) : InfoQuery{};
}

std::expected<corvana_core::DeviceQueryResult, Error> UsyncDevicesRequest::parse_response(
    const Node& answer) const {
    auto response = corvana_core::usync::parse_response(answer.as_ref());
    if (!response) return std::unexpected(std::move(response.error()));
    return corvana_core::usync::parse_user_device_list(*response);
}

std::expected<ContactQueryRequest, corvana_core::UsyncQueryError> ContactQueryRequest::create(
    const corvana_core::ContactRequest& request) {
    auto query = corvana_core::usync::build_contact_iq(request);
    if (!query) return std::unexpected(std::move(query.error()));
    return ContactQueryRequest(std::move(*query));
}

std::expected<std::vector<corvana_core::ContactLookupResult>, Error>
ContactQueryRequest::parse_response(const Node& answer) const {
    return corvana_core::usync::parse_contact_response(answer.as_ref());
}

InfoQuery GroupInfoRequest::build_iq() const {
    std::optional<std::string_view> hash;
    if (phash) hash = *phash;
    return corvana_core::groups::build_query_iq(group, hash);
}

std::expected<std::optional<corvana_core::GroupDetails>, Error> GroupInfoRequest::parse_response(
    const Node& answer) const {
    return corvana_core::groups::parse_group_info_response(answer.as_ref());
}

InfoQuery SetGroupDescriptionRequest::build_iq() const {
    std::optional<std::string_view> text;
    if (body) text = *body;
    std::optional<std::string_view> previous;
    if (prev) previous = *prev;
    return corvana_core::groups::build_description_iq(group, id, text, previous);
}

std::expected<std::monostate, Error> SetGroupDescriptionRequest::parse_response(const Node&) const {
    return std::monostate{};
}

InfoQuery MembershipRequestsActionRequest::build_iq() const {
    return corvana_core::groups::build_membership_requests_action_iq(request);
}

std::expected<std::vector<corvana_core::ParticipantChangeResult>, Error>
MembershipRequestsActionRequest::parse_response(const Node& answer) const {
    return corvana_core::groups::parse_membership_requests_action_response(request,
                                                                           answer.as_ref());
}

InfoQuery SetPictureRequest::build_iq() const {
    return corvana_core::profile::build_set_picture_iq(request);
}

std::expected<std::string, Error> SetPictureRequest::parse_response(const Node& answer) const {
    return corvana_core::profile::parse_set_picture_response(request, answer.as_ref());
}

InfoQuery BlocklistRequest::build_iq() const {
    return corvana_core::blocklist::build_iq(change);
}

std::expected<std::monostate, Error> BlocklistRequest::parse_response(const Node&) const {
    return std::monostate{};
}

InfoQuery PrivacySettingsRequest::build_iq() const {
    std::vector<Node> children;
    children.push_back(corvana_binary::NodeBuilder("privacy").build());
    return InfoQuery::get(
        "privacy", corvana_binary::Jid("", corvana_binary::JidServer::Pn),
        corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{std::move(children)}});
}

std::expected<std::vector<corvana_core::privacy::PrivacySetting>, Error>
PrivacySettingsRequest::parse_response(const Node& answer) const {
    return corvana_core::privacy::parse_settings(answer.as_ref());
}

// --- h29d: small operations ---

bool Client::ab_prop_enabled(std::string_view name) const {
    return ab_props_->lookup(name);
}

corvana_runtime::Task<
    std::expected<std::vector<corvana_core::privacy::PrivacySetting>, corvana_core::IqError>>
Client::fetch_privacy_settings() {
    log::debug(iq_ops_log_target, "Fetching privacy settings...");
    auto settings = co_await execute_iq(PrivacySettingsRequest{});
    co_return settings;
}

}  // namespace corvana
