#include "corvana_core/usync/usync_requests.hpp"

#include <array>

#include <fmt/format.h>

#include "corvana_binary/binary.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::NodeRef;
using corvana_runtime::Error;
namespace log = corvana_runtime::log;

namespace {


bool is_pn(const Jid& jid) { return jid.server == JidServer::Pn || jid.server == JidServer::Hosted; }
bool is_lid(const Jid& jid) { return jid.server == JidServer::Lid || jid.server == JidServer::HostedLid; }

using Kind = UsyncProtocolKind;
using Tag = UsyncProtocolResultTag;

std::expected<InfoQuery, UsyncQueryError> finish(UsyncQuery query, std::string_view sid) {
    if (sid.empty()) return std::unexpected(UsyncQueryError{UsyncQueryError::EmptySid{}});
    return query.to_node(sid);
}

// Fails on an error of a protocol in `fatal`; logs one of `warned` and goes on.
std::expected<void, Error> check_outcomes(const UsyncResponse& response, std::initializer_list<Kind> fatal,
                                          std::optional<Kind> warned) {
    for (const auto& status : response.protocol_statuses) {
        if (!status.error) continue;
        auto message = usync::protocol_error_message(to_string(status.protocol), *status.error);
        for (Kind k : fatal)
            if (k == status.protocol) return std::unexpected(Error(std::move(message)));
        if (warned && *warned == status.protocol)
            log::warn(usync_log_target, "{}; continuing with returned users", message);
    }
    return {};
}

UsyncUserError user_error(const IqErrorInfo& error) { return UsyncUserError{error.code, error.text}; }

std::expected<UsyncResponse, Error> read(const NodeRef& answer, std::initializer_list<Kind> fatal,
                                         std::optional<Kind> warned) {
    auto response = usync::parse_response(answer);
    if (!response) return std::unexpected(std::move(response.error()));
    if (auto checked = check_outcomes(*response, fatal, warned); !checked)
        return std::unexpected(std::move(checked.error()));
    return response;
}

constexpr std::initializer_list<Kind> all_fatal = {Kind::Devices, Kind::Contact, Kind::Picture,
                                                   Kind::Status,  Kind::Business, Kind::Lid};

}  // namespace

namespace learning_source {
std::expected<LearningSource, Error> from_str(std::string_view text) {
    auto source = corvana_json::learning_source_json::from_str(text);
    if (!source) return std::unexpected(Error(std::move(source.error())));
    return *source;
}
std::string_view name(LearningSource source) { return corvana_json::learning_source_json::name(source); }
}  // namespace learning_source

void SharedDeviceListRecord::upsert_device(std::uint16_t device_id,
                                           std::optional<std::uint32_t> key_index, bool hosted) {
    std::vector<corvana_json::DeviceInfo> list;
    if (devices) {
        list.reserve(devices->size() + 1);
        list = *devices;
    }
    bool known = false;
    for (auto& info : list) {
        if (info.device_id != device_id) continue;
        info.is_hosted = hosted;
        known = true;
        break;
    }
    if (!known) list.push_back({device_id, key_index, hosted});
    list.shrink_to_fit();
    devices = std::make_shared<const std::vector<corvana_json::DeviceInfo>>(std::move(list));
}

namespace device_list_record {

corvana_json::DeviceListRecord to_stored(const SharedDeviceListRecord& record) {
    corvana_json::DeviceListRecord out;
    if (record.user) out.user = *record.user;
    if (record.devices) out.devices = *record.devices;
    if (record.phash && *record.phash) out.phash = **record.phash;
    out.raw_id = record.raw_id;
    out.timestamp = record.timestamp;
    return out;
}

SharedDeviceListRecord from_stored(corvana_json::DeviceListRecord record) {
    SharedDeviceListRecord out;
    out.user = std::make_shared<const std::string>(std::move(record.user));
    record.devices.shrink_to_fit();
    out.devices = std::make_shared<const std::vector<corvana_json::DeviceInfo>>(std::move(record.devices));
    if (record.phash) out.phash = std::make_shared<const std::string>(std::move(*record.phash));
    out.raw_id = record.raw_id;
    out.timestamp = record.timestamp;
    return out;
}

}  // namespace device_list_record

namespace usync {

Jid query_address(const Jid& jid) {
    Jid out = jid;
    out.device = 0;
    if (corvana_binary::jid_server::is_agentless(jid.server)) out.agent = 0;
    return out;
}

std::string protocol_error_message(std::string_view protocol, const IqErrorInfo& error) {
    std::string code = error.code ? std::to_string(*error.code) : std::string("unknown");
    if (!error.text || error.text->empty()) return fmt::format("usync {} error {}", protocol, code);
    return fmt::format("usync {} error {}: {}", protocol, code, *error.text);
}

std::optional<LidPair> user_lid_pair(const UsyncUserResult& user) {
    if (!user.jid) return std::nullopt;
    if (is_pn(*user.jid)) {
        if (const auto* r = user.result(Tag::Lid))
            if (const auto* lid = r->get<UsyncLid>(); lid && lid->lid)
                return LidPair{std::string(user.jid->user.view()), std::string(lid->lid->user.view())};
        return std::nullopt;
    }
    if (is_lid(*user.jid) && user.pn_jid && is_pn(*user.pn_jid))
        return LidPair{std::string(user.pn_jid->user.view()), std::string(user.jid->user.view())};
    return std::nullopt;
}

std::expected<InfoQuery, UsyncQueryError> build_device_list_iq(const DeviceListRequest& request) {
    UsyncQuery query;
    query.protocols = {UsyncProtocol{UsyncProtocol::Devices{}}};
    query.mode = UsyncMode::Query;
    query.context = UsyncContext::Message;
    query.users.reserve(request.users.size());
    for (const Jid& jid : request.users) {
        UsyncUser user;
        user.jid = query_address(jid);
        for (const auto& [known_jid, known] : request.known) {
            if (known_jid == jid) {
                user.device_sync = UsyncDeviceSync{known.ts, std::nullopt, known.device_hash};
                break;
            }
        }
        query.users.push_back(std::move(user));
    }
    return finish(std::move(query), request.sid);
}

std::expected<InfoQuery, UsyncQueryError> build_lid_iq(const LidRequest& request) {
    UsyncQuery query;
    query.protocols = {UsyncProtocol{UsyncProtocol::Lid{}}};
    query.mode = UsyncMode::Query;
    query.context = UsyncContext::Background;
    for (const Jid& jid : request.users) {
        UsyncUser user;
        user.jid = query_address(jid);
        query.users.push_back(std::move(user));
    }
    return finish(std::move(query), request.sid);
}

std::expected<InfoQuery, UsyncQueryError> build_contact_iq(const ContactRequest& request) {
    UsyncQuery query;
    if (!request.skip_contact_protocol) query.protocols.push_back(UsyncProtocol{UsyncProtocol::Contact{false}});
    query.protocols.push_back(UsyncProtocol{UsyncProtocol::Lid{}});
    query.protocols.push_back(UsyncProtocol{UsyncProtocol::Business{}});
    query.protocols.push_back(UsyncProtocol{UsyncProtocol::Username{}});
    query.mode = UsyncMode::Query;
    query.context = UsyncContext::Interactive;
    for (const auto& entry : request.entries) {
        UsyncUser user;
        if (const auto* jid = std::get_if<Jid>(&entry)) {
            user.jid = query_address(*jid);
        } else {
            const auto& phone = std::get<ContactPhone>(entry);
            bool digits = !phone.phone.empty();
            for (char c : phone.phone) digits = digits && c >= '0' && c <= '9';
            user.phone = digits ? "+" + phone.phone : phone.phone;
            if (phone.known_lid_user) user.known_lid = Jid(*phone.known_lid_user, JidServer::Lid);
        }
        query.users.push_back(std::move(user));
    }
    return finish(std::move(query), request.sid);
}

std::expected<InfoQuery, UsyncQueryError> build_user_info_iq(const UserInfoRequest& request) {
    UsyncQuery query;
    query.protocols = {UsyncProtocol{UsyncProtocol::Business{}}, UsyncProtocol{UsyncProtocol::Status{}},
                       UsyncProtocol{UsyncProtocol::Picture{}},  UsyncProtocol{UsyncProtocol::Devices{}},
                       UsyncProtocol{UsyncProtocol::Lid{}},      UsyncProtocol{UsyncProtocol::Username{}}};
    query.mode = UsyncMode::Full;
    query.context = UsyncContext::Background;
    for (const Jid& jid : request.users) {
        UsyncUser user;
        user.jid = query_address(jid);
        if (auto it = request.tc_tokens.find(jid.to_string()); it != request.tc_tokens.end())
            user.tc_token = it->second;
        query.users.push_back(std::move(user));
    }
    return finish(std::move(query), request.sid);
}

std::expected<DeviceQueryResult, Error> parse_user_device_list(const UsyncResponse& response) {
    if (auto checked = check_outcomes(response, {Kind::Contact, Kind::Picture, Kind::Status, Kind::Business, Kind::Lid},
                                      Kind::Devices);
        !checked)
        return std::unexpected(std::move(checked.error()));
    DeviceQueryResult out;
    for (const auto& user : response.users) {
        if (!user.jid) continue;
        if (auto pair = user_lid_pair(user)) out.lid_pairs.push_back(std::move(*pair));
        const std::string jid = user.jid->to_string();
        const UsyncProtocolResult* result = user.result(Tag::Devices);
        if (result && result->error()) {
            log::warn(usync_log_target, "{} for {}; skipping user",
                      protocol_error_message("devices", *result->error()), jid);
            continue;
        }
        const UsyncDevices* devices = result ? result->get<UsyncDevices>() : nullptr;
        if (!devices || !devices->device_list) {
            log::warn(usync_log_target, "<device-list> not found for user {}, skipping", jid);
            continue;
        }
        UserDeviceList list{*user.jid, devices->device_list->devices, devices->device_list->hash, devices->key_index};
        const bool signed_list = devices->key_index && devices->key_index->signed_bytes;
        if (!signed_list) {
            bool primary = false;
            bool companions = false;
            for (const auto& d : list.devices) (d.id == 0 ? primary : companions) = true;
            if (!primary) {
                log::warn(usync_log_target, "User {} has no signedKeyIndexBytes and no primary device, skipping", jid);
                continue;
            }
            if (companions) {
                log::warn(usync_log_target,
                          "User {} has companion devices but no signedKeyIndexBytes; keeping only the primary", jid);
                std::erase_if(list.devices, [](const UsyncDevice& d) { return d.id != 0; });
            }
        }
        out.device_lists.push_back(std::move(list));
    }
    return out;
}

std::expected<DeviceQueryResult, Error> parse_device_list(const DeviceListRequest& request, const NodeRef& answer) {
    auto response = parse_response(answer);
    if (!response) return std::unexpected(std::move(response.error()));
    auto result = parse_user_device_list(*response);
    if (!result) return result;
    for (const Jid& requested : request.users) {
        const UserDeviceList* found = nullptr;
        for (const auto& list : result->device_lists) {
            if (list.user.user.view() == requested.user.view() && list.user.server == requested.server) {
                found = &list;
                break;
            }
            const bool cross = (is_pn(requested) && is_lid(list.user)) || (is_lid(requested) && is_pn(list.user));
            if (!cross) continue;
            const Jid& pn = is_pn(requested) ? requested : list.user;
            const Jid& lid = is_pn(requested) ? list.user : requested;
            for (const auto& pair : result->lid_pairs) {
                if (pair.pn_user == pn.user.view() && pair.lid_user == lid.user.view()) {
                    found = &list;
                    break;
                }
            }
            if (found) break;
        }
        if (!found)
            return std::unexpected(Error(fmt::format("device-list response omitted user {}", requested.to_string())));
        if (found->devices.empty())
            return std::unexpected(
                Error(fmt::format("device-list response returned no devices for {}", requested.to_string())));
    }
    return result;
}

std::expected<std::vector<LidPair>, Error> parse_lid_response(const NodeRef& answer) {
    auto response = read(answer, all_fatal, std::nullopt);
    if (!response) return std::unexpected(std::move(response.error()));
    std::vector<LidPair> out;
    for (const auto& user : response->users) {
        const UsyncProtocolResult* lid = user.result(Tag::Lid);
        if (lid && lid->error()) {
            log::warn(usync_log_target, "{}", protocol_error_message("lid", *lid->error()));
            continue;
        }
        if (auto pair = user_lid_pair(user)) out.push_back(std::move(*pair));
    }
    return out;
}

std::expected<std::vector<ContactLookupResult>, Error> parse_contact_response(const NodeRef& answer) {
    auto response = read(answer, all_fatal, Kind::Username);
    if (!response) return std::unexpected(std::move(response.error()));
    std::vector<ContactLookupResult> out;
    for (const auto& user : response->users) {
        if (!user.jid) continue;
        ContactLookupResult entry;
        entry.jid = *user.jid;
        if (const auto* contact = user.result(Tag::Contact)) {
            if (const auto* error = contact->error())
                entry.contact_error = user_error(*error);
            else
                entry.registered = contact->get<UsyncContact>()->contact_type == "in";
        } else {
            entry.registered = is_lid(*user.jid);
        }
        if (const auto* lid = user.result(Tag::Lid); lid && lid->get<UsyncLid>()) entry.lid = lid->get<UsyncLid>()->lid;
        if (const auto* b = user.result(Tag::Business); b && b->get<UsyncBusiness>())
            entry.business = *b->get<UsyncBusiness>();
        if (const auto* u = user.result(Tag::Username); u && u->get<UsyncUsername>())
            entry.username = u->get<UsyncUsername>()->username;
        out.push_back(std::move(entry));
    }
    return out;
}

std::expected<std::map<Jid, UserInfoResult>, Error> parse_user_info_response(const NodeRef& answer) {
    auto response = read(answer, all_fatal, Kind::Username);
    if (!response) return std::unexpected(std::move(response.error()));
    std::map<Jid, UserInfoResult> out;
    for (const auto& user : response->users) {
        if (!user.jid) continue;
        UserInfoResult entry;
        if (const auto* lid = user.result(Tag::Lid); lid && lid->get<UsyncLid>()) entry.lid = lid->get<UsyncLid>()->lid;
        if (const auto* status = user.result(Tag::Status)) {
            if (const auto* error = status->error())
                entry.status = user_error(*error);
            else
                entry.status = *status->get<UsyncStatus>();
        }
        if (const auto* picture = user.result(Tag::Picture)) {
            if (const auto* error = picture->error())
                entry.picture = user_error(*error);
            else
                entry.picture = *picture->get<UsyncPicture>();
        }
        if (const auto* devices = user.result(Tag::Devices); devices && devices->get<UsyncDevices>()) {
            std::vector<std::uint16_t> ids;
            if (const auto& list = devices->get<UsyncDevices>()->device_list)
                for (const auto& d : list->devices) ids.push_back(d.id);
            entry.devices = std::move(ids);
        }
        if (const auto* b = user.result(Tag::Business); b && b->get<UsyncBusiness>())
            entry.business = *b->get<UsyncBusiness>();
        if (const auto* u = user.result(Tag::Username); u && u->get<UsyncUsername>())
            entry.username = u->get<UsyncUsername>()->username;
        out[*user.jid] = std::move(entry);
    }
    return out;
}

}  // namespace usync

}  // namespace corvana_core
