#include "corvana_core/usync/usync_query.hpp"

#include <array>

#include "corvana_core/iq/tctoken.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_runtime::Overloaded;

std::string_view to_string(UsyncMode mode) {
    static constexpr std::array<std::string_view, 3> names = {"query", "full", "delta"};
    return names[static_cast<std::size_t>(mode)];
}

std::string_view to_string(UsyncContext context) {
    static constexpr std::array<std::string_view, 4> names = {"interactive", "background", "message",
                                                              "voip"};
    return names[static_cast<std::size_t>(context)];
}

UsyncProtocolKind UsyncProtocol::kind() const {
    using K = UsyncProtocolKind;
    return std::visit(Overloaded{
                          [](const Contact&) { return K::Contact; },
                          [](const Devices&) { return K::Devices; },
                          [](const Status&) { return K::Status; },
                          [](const TextStatus&) { return K::TextStatus; },
                          [](const DisappearingMode&) { return K::DisappearingMode; },
                          [](const Business&) { return K::Business; },
                          [](const Picture&) { return K::Picture; },
                          [](const Lid&) { return K::Lid; },
                          [](const Username&) { return K::Username; },
                          [](const Bot&) { return K::Bot; },
                          [](const Feature&) { return K::Feature; },
                      },
                      value);
}

namespace {

using E = UsyncQueryError;

bool usable_user_jid(const Jid& jid) {
    if (jid.user.view().empty() || jid.agent != 0) return false;
    switch (jid.server) {
        case JidServer::Pn:
        case JidServer::Lid:
        case JidServer::Hosted:
        case JidServer::HostedLid:
        case JidServer::Dadoduvid:
        case JidServer::Interop:
        case JidServer::Bot:
            return true;
        default:
            return false;
    }
}

// "+", a digit 1 to 9, then at most 14 more digits.
bool valid_phone(std::string_view phone) {
    if (phone.size() < 2 || phone.size() > 16 || phone[0] != '+') return false;
    if (phone[1] < '1' || phone[1] > '9') return false;
    for (char c : phone.substr(2))
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<UsyncQueryError> check_user(std::size_t i, const UsyncUser& u,
                                          const std::array<bool, 11>& asked) {
    auto has = [&](UsyncProtocolKind k) { return asked[static_cast<std::size_t>(k)]; };
    auto fail = [](auto kind) { return std::optional<UsyncQueryError>(UsyncQueryError{kind}); };
    if (!u.jid && !u.pn_jid && !u.phone && !u.username) return fail(E::MissingUserIdentity{i});
    if (u.jid && !usable_user_jid(*u.jid)) return fail(E::InvalidUserJid{i, u.jid->to_string()});
    if (u.pn_jid) {
        if (!usable_user_jid(*u.pn_jid)) return fail(E::InvalidUserJid{i, u.pn_jid->to_string()});
        if (u.pn_jid->server != JidServer::Pn && u.pn_jid->server != JidServer::Hosted)
            return fail(E::InvalidPnJid{i});
    }
    if (u.phone && u.phone->empty()) return fail(E::EmptyPhone{i});
    if (u.phone && !valid_phone(*u.phone)) return fail(E::InvalidPhone{i});
    if (u.username && u.username->empty()) return fail(E::EmptyUsername{i});
    if (u.username_pin && !u.username) return fail(E::UsernamePinWithoutUsername{i});
    if (u.known_lid && (u.known_lid->user.view().empty() ||
                        (u.known_lid->server != JidServer::Lid && u.known_lid->server != JidServer::HostedLid)))
        return fail(E::InvalidKnownLid{i});
    if (u.device_sync && u.device_sync->device_hash && u.device_sync->device_hash->empty())
        return fail(E::EmptyDeviceHash{i});
    int contact_inputs = int(u.phone.has_value()) + int(u.username.has_value()) + int(u.contact_type.has_value());
    if (contact_inputs > 1) return fail(E::ConflictingContactInputs{i});
    if (contact_inputs == 1 && !has(UsyncProtocolKind::Contact)) return fail(E::ContactInputWithoutProtocol{i});
    if (u.device_sync && u.device_sync->any() && !has(UsyncProtocolKind::Devices))
        return fail(E::DeviceSyncWithoutProtocol{i});
    if (u.tc_token && !has(UsyncProtocolKind::Status)) return fail(E::TcTokenWithoutProtocol{i});
    if (u.persona_id && !has(UsyncProtocolKind::Bot)) return fail(E::PersonaIdWithoutProtocol{i});
    if (u.known_lid && !has(UsyncProtocolKind::Lid) && !(has(UsyncProtocolKind::Contact) && u.username))
        return fail(E::KnownLidWithoutProtocol{i});
    return std::nullopt;
}

Node protocol_node(const UsyncProtocol& protocol) {
    return std::visit(
        Overloaded{
            [](const UsyncProtocol::Contact& c) {
                NodeBuilder b("contact");
                if (c.lid_addressing) b.attr("addressing_mode", "lid");
                return b.build();
            },
            [](const UsyncProtocol::Devices&) { return NodeBuilder("devices").attr("version", "2").build(); },
            [](const UsyncProtocol::Status&) { return NodeBuilder("status").build(); },
            [](const UsyncProtocol::TextStatus&) { return NodeBuilder("text_status").build(); },
            [](const UsyncProtocol::DisappearingMode&) { return NodeBuilder("disappearing_mode").build(); },
            [](const UsyncProtocol::Business&) {
                return NodeBuilder("business").child(NodeBuilder("verified_name").build()).build();
            },
            [](const UsyncProtocol::Picture&) { return NodeBuilder("picture").build(); },
            [](const UsyncProtocol::Lid&) { return NodeBuilder("lid").build(); },
            [](const UsyncProtocol::Username&) { return NodeBuilder("username").build(); },
            [](const UsyncProtocol::Bot&) {
                return NodeBuilder("bot").child(NodeBuilder("profile").attr("v", "1").build()).build();
            },
            [](const UsyncProtocol::Feature& f) {
                std::vector<Node> kids;
                kids.reserve(f.features.size());
                for (UsyncFeature feature : f.features)
                    kids.push_back(NodeBuilder::with_tag(corvana_binary::ShortString::borrowed(
                                                             usync_feature::name(feature)))
                                       .build());
                return NodeBuilder("feature").children(std::move(kids)).build();
            },
        },
        protocol.value);
}

std::optional<Node> user_child(const UsyncProtocol& protocol, const UsyncUser& user) {
    switch (protocol.kind()) {
        case UsyncProtocolKind::Contact: {
            if (user.phone) return NodeBuilder("contact").string_content(*user.phone).build();
            if (user.username) {
                NodeBuilder b("contact");
                b.attr("username", *user.username);
                if (user.username_pin) b.attr("pin", *user.username_pin);
                if (user.known_lid) b.attr_jid("lid", *user.known_lid);
                return b.build();
            }
            if (user.contact_type) return NodeBuilder("contact").attr("type", *user.contact_type).build();
            return std::nullopt;
        }
        case UsyncProtocolKind::Devices: {
            if (!user.device_sync || !user.device_sync->any()) return std::nullopt;
            const auto& sync = *user.device_sync;
            NodeBuilder b("devices");
            if (sync.device_hash) b.attr("device_hash", *sync.device_hash);
            if (sync.ts) b.attr_i64("ts", *sync.ts);
            if (sync.expected_ts) b.attr_i64("expected_ts", *sync.expected_ts);
            return b.build();
        }
        case UsyncProtocolKind::Status:
            if (user.tc_token) return tctoken::tctoken_node(*user.tc_token);
            return std::nullopt;
        case UsyncProtocolKind::Lid:
            if (user.known_lid) return NodeBuilder("lid").attr_jid("jid", *user.known_lid).build();
            return std::nullopt;
        case UsyncProtocolKind::Bot: {
            NodeBuilder profile("profile");
            if (user.persona_id) profile.attr("persona_id", *user.persona_id);
            return NodeBuilder("bot").child(profile.build()).build();
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::expected<UsyncQuery, UsyncQueryError> UsyncQuery::create(UsyncMode mode, UsyncContext context,
                                                              std::vector<UsyncProtocol> protocols,
                                                              std::vector<UsyncUser> users) {
    if (protocols.empty()) return std::unexpected(UsyncQueryError{E::EmptyProtocols{}});
    if (users.empty()) return std::unexpected(UsyncQueryError{E::EmptyUsers{}});
    std::array<bool, 11> asked{};
    for (const auto& protocol : protocols) {
        if (const auto* f = std::get_if<UsyncProtocol::Feature>(&protocol.value); f && f->features.empty())
            return std::unexpected(UsyncQueryError{E::EmptyFeatureSet{}});
        auto k = static_cast<std::size_t>(protocol.kind());
        if (asked[k]) return std::unexpected(UsyncQueryError{E::DuplicateProtocol{protocol.kind()}});
        asked[k] = true;
    }
    for (std::size_t i = 0; i < users.size(); ++i)
        if (auto fault = check_user(i, users[i], asked)) return std::unexpected(std::move(*fault));
    return UsyncQuery{std::move(protocols), std::move(users), mode, context};
}

std::vector<Node> UsyncQuery::user_node(const std::vector<UsyncProtocol>& protocols, const UsyncUser& user) {
    std::vector<Node> kids;
    for (const auto& protocol : protocols)
        if (auto child = user_child(protocol, user)) kids.push_back(std::move(*child));
    return kids;
}

InfoQuery UsyncQuery::to_node(std::string_view sid) const {
    std::vector<Node> query;
    query.reserve(protocols.size());
    for (const auto& protocol : protocols) query.push_back(protocol_node(protocol));
    std::vector<Node> list;
    list.reserve(users.size());
    for (const auto& user : users) {
        NodeBuilder b("user");
        if (user.jid) b.attr_jid("jid", *user.jid);
        if (user.pn_jid) b.attr_jid("pn_jid", *user.pn_jid);
        auto kids = user_node(protocols, user);
        if (!kids.empty()) b.children(std::move(kids));
        list.push_back(b.build());
    }
    // Moved in, not listed in braces: an initializer list would copy every user node.
    std::vector<Node> parts;
    parts.reserve(2);
    parts.push_back(NodeBuilder("query").children(std::move(query)).build());
    parts.push_back(NodeBuilder("list").children(std::move(list)).build());
    Node usync = NodeBuilder("usync")
                     .attr("sid", sid)
                     .attr("mode", to_string(mode))
                     .attr("context", to_string(context))
                     .attr("index", "0")
                     .attr("last", "true")
                     .children(std::move(parts))
                     .build();
    std::vector<Node> content;
    content.push_back(std::move(usync));
    return InfoQuery::get("usync", Jid("", JidServer::Pn), NodeContent{std::move(content)});
}

}  // namespace corvana_core
