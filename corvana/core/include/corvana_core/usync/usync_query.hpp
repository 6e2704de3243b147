#pragma once

// The user-sync ("usync") request: which users, which protocols, and its encoding into the
// "usync" info-query.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/usync.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_core/stanza/vocabulary.hpp"

namespace corvana_core {

enum class UsyncMode : std::uint8_t { Query, Full, Delta };
enum class UsyncContext : std::uint8_t { Interactive, Background, Message, Voip };
std::string_view to_string(UsyncMode mode);
std::string_view to_string(UsyncContext context);

// One protocol of a query; the kinds in dispatch order.
struct UsyncProtocol {
    struct Contact {
        bool lid_addressing = false;
        friend bool operator==(const Contact&, const Contact&) = default;
    };
    struct Devices { friend bool operator==(const Devices&, const Devices&) = default; };
    struct Status { friend bool operator==(const Status&, const Status&) = default; };
    struct TextStatus { friend bool operator==(const TextStatus&, const TextStatus&) = default; };
    struct DisappearingMode {
        friend bool operator==(const DisappearingMode&, const DisappearingMode&) = default;
    };
    struct Business { friend bool operator==(const Business&, const Business&) = default; };
    struct Picture { friend bool operator==(const Picture&, const Picture&) = default; };
    struct Lid { friend bool operator==(const Lid&, const Lid&) = default; };
    struct Username { friend bool operator==(const Username&, const Username&) = default; };
    struct Bot { friend bool operator==(const Bot&, const Bot&) = default; };
    struct Feature {
        std::vector<UsyncFeature> features;
        friend bool operator==(const Feature&, const Feature&) = default;
    };
    std::variant<Contact, Devices, Status, TextStatus, DisappearingMode, Business, Picture, Lid,
                 Username, Bot, Feature>
        value;

    UsyncProtocolKind kind() const;
    friend bool operator==(const UsyncProtocol&, const UsyncProtocol&) = default;
};

// What the client already knows of a user's device list.
struct UsyncDeviceSync {
    std::optional<std::int64_t> ts;
    std::optional<std::int64_t> expected_ts;
    std::optional<std::string> device_hash;
    bool any() const { return ts || expected_ts || device_hash; }
    friend bool operator==(const UsyncDeviceSync&, const UsyncDeviceSync&) = default;
};

// One user asked about; every field optional.
struct UsyncUser {
    std::optional<UsyncDeviceSync> device_sync;
    std::optional<std::vector<std::uint8_t>> tc_token;
    std::optional<corvana_binary::Jid> jid;
    std::optional<corvana_binary::Jid> pn_jid;
    std::optional<corvana_binary::Jid> known_lid;
    std::optional<std::string> phone;  // "+" and digits
    std::optional<std::string> persona_id;
    std::optional<std::string> username;
    std::optional<std::string> username_pin;
    std::optional<std::string> contact_type;
    friend bool operator==(const UsyncUser&, const UsyncUser&) = default;
};

struct UsyncQuery {
    std::vector<UsyncProtocol> protocols;
    std::vector<UsyncUser> users;
    UsyncMode mode = UsyncMode::Query;
    UsyncContext context = UsyncContext::Interactive;

    // The record when it is well formed, else the first fault found. Builders that assemble a
    // query from their own values may fill the record directly.
    static std::expected<UsyncQuery, UsyncQueryError> create(UsyncMode mode, UsyncContext context,
                                                             std::vector<UsyncProtocol> protocols,
                                                             std::vector<UsyncUser> users);

    // The "get" info-query in namespace "usync" to the bare phone-number server, holding
    // <usync sid mode context index="0" last="true"> with <query> and <list>. Checks nothing.
    InfoQuery to_node(std::string_view sid) const;
    // The children of one <user> node, in protocol order.
    static std::vector<corvana_binary::Node> user_node(const std::vector<UsyncProtocol>& protocols,
                                                       const UsyncUser& user);
};

}  // namespace corvana_core
