#include "corvana_core/errors/usync.hpp"

#include <array>
#include <type_traits>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::Overloaded;

namespace {

struct ProtocolName {
    std::string_view tag;
    std::string_view name;
};

// In the order of `UsyncProtocolKind`.
constexpr std::array<ProtocolName, 11> protocol_names = {{
    {"feature", "Feature"},
    {"devices", "Devices"},
    {"contact", "Contact"},
    {"picture", "Picture"},
    {"status", "Status"},
    {"business", "Business"},
    {"disappearing_mode", "DisappearingMode"},
    {"lid", "Lid"},
    {"bot", "Bot"},
    {"username", "Username"},
    {"text_status", "TextStatus"},
}};

// The texts of the variants about one user, by variant: "USync user at index {} " then this.
template <class V>
constexpr std::string_view user_text() {
    using E = UsyncQueryError;
    if constexpr (std::is_same_v<V, E::MissingUserIdentity>) return "has no identity";
    if constexpr (std::is_same_v<V, E::InvalidPnJid>) return "has a non-PN pn_jid value";
    if constexpr (std::is_same_v<V, E::EmptyPhone>) return "has an empty phone number";
    if constexpr (std::is_same_v<V, E::InvalidPhone>) return "has an invalid phone number";
    if constexpr (std::is_same_v<V, E::EmptyUsername>) return "has an empty username";
    if constexpr (std::is_same_v<V, E::UsernamePinWithoutUsername>)
        return "has a username pin without a username";
    if constexpr (std::is_same_v<V, E::InvalidKnownLid>) return "has a non-LID known_lid value";
    if constexpr (std::is_same_v<V, E::EmptyDeviceHash>) return "has an empty device hash";
    if constexpr (std::is_same_v<V, E::ConflictingContactInputs>)
        return "has conflicting contact inputs";
    if constexpr (std::is_same_v<V, E::ContactInputWithoutProtocol>)
        return "has contact input without the contact protocol";
    if constexpr (std::is_same_v<V, E::DeviceSyncWithoutProtocol>)
        return "has device sync input without the devices protocol";
    if constexpr (std::is_same_v<V, E::TcTokenWithoutProtocol>)
        return "has a trusted-contact token without the status protocol";
    if constexpr (std::is_same_v<V, E::PersonaIdWithoutProtocol>)
        return "has a persona ID without the bot protocol";
    if constexpr (std::is_same_v<V, E::KnownLidWithoutProtocol>)
        return "has a known LID unused by the selected protocols";
    return "";
}

template <class V>
constexpr std::string_view variant_name() {
    using E = UsyncQueryError;
    if constexpr (std::is_same_v<V, E::MissingUserIdentity>) return "MissingUserIdentity";
    if constexpr (std::is_same_v<V, E::InvalidPnJid>) return "InvalidPnJid";
    if constexpr (std::is_same_v<V, E::EmptyPhone>) return "EmptyPhone";
    if constexpr (std::is_same_v<V, E::InvalidPhone>) return "InvalidPhone";
    if constexpr (std::is_same_v<V, E::EmptyUsername>) return "EmptyUsername";
    if constexpr (std::is_same_v<V, E::UsernamePinWithoutUsername>)
        return "UsernamePinWithoutUsername";
    if constexpr (std::is_same_v<V, E::InvalidKnownLid>) return "InvalidKnownLid";
    if constexpr (std::is_same_v<V, E::EmptyDeviceHash>) return "EmptyDeviceHash";
    if constexpr (std::is_same_v<V, E::ConflictingContactInputs>) return "ConflictingContactInputs";
    if constexpr (std::is_same_v<V, E::ContactInputWithoutProtocol>)
        return "ContactInputWithoutProtocol";
    if constexpr (std::is_same_v<V, E::DeviceSyncWithoutProtocol>)
        return "DeviceSyncWithoutProtocol";
    if constexpr (std::is_same_v<V, E::TcTokenWithoutProtocol>) return "TcTokenWithoutProtocol";
    if constexpr (std::is_same_v<V, E::PersonaIdWithoutProtocol>) return "PersonaIdWithoutProtocol";
    if constexpr (std::is_same_v<V, E::KnownLidWithoutProtocol>) return "KnownLidWithoutProtocol";
    return "";
}

}  // namespace

std::string_view to_string(UsyncProtocolKind kind) {
    return protocol_names[static_cast<std::size_t>(kind)].tag;
}

std::string_view debug_string(UsyncProtocolKind kind) {
    return protocol_names[static_cast<std::size_t>(kind)].name;
}

std::string UsyncQueryError::to_string() const {
    using S = std::string;
    return std::visit(
        Overloaded{
            [](const EmptyProtocols&) {
                return S("a USync query must contain at least one protocol");
            },
            [](const EmptyUsers&) { return S("a USync query must contain at least one user"); },
            [](const DuplicateProtocol& e) {
                return fmt::format("duplicate USync protocol: {}",
                                   corvana_core::to_string(e.protocol));
            },
            [](const EmptyFeatureSet&) {
                return S("the USync feature protocol requires at least one feature");
            },
            [](const InvalidUserJid& e) {
                return fmt::format("USync user at index {} has an invalid JID: {}", e.index, e.jid);
            },
            [](const EmptySid&) { return S("USync sid must not be empty"); },
            [](const auto& e) {
                return fmt::format("USync user at index {} {}", e.index,
                                   user_text<std::decay_t<decltype(e)>>());
            },
        },
        kind);
}

std::string UsyncQueryError::debug_string() const {
    using S = std::string;
    return std::visit(
        Overloaded{
            [](const EmptyProtocols&) { return S("EmptyProtocols"); },
            [](const EmptyUsers&) { return S("EmptyUsers"); },
            [](const DuplicateProtocol& e) {
                return fmt::format("DuplicateProtocol({})", corvana_core::debug_string(e.protocol));
            },
            [](const EmptyFeatureSet&) { return S("EmptyFeatureSet"); },
            [](const InvalidUserJid& e) {
                return fmt::format("InvalidUserJid {{ index: {}, jid: {} }}", e.index,
                                   corvana_runtime::debug_quoted(e.jid));
            },
            [](const EmptySid&) { return S("EmptySid"); },
            [](const auto& e) {
                return fmt::format("{} {{ index: {} }}", variant_name<std::decay_t<decltype(e)>>(),
                                   e.index);
            },
        },
        kind);
}

}  // namespace corvana_core
