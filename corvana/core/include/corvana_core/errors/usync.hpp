#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// The kind of a protocol of a user-sync query, without its payload; its text is the protocol's
// tag.
enum class UsyncProtocolKind : std::uint8_t {
    Feature,
    Devices,
    Contact,
    Picture,
    Status,
    Business,
    DisappearingMode,
    Lid,
    Bot,
    Username,
    TextStatus,
};
std::string_view to_string(UsyncProtocolKind kind);     // "disappearing_mode"
std::string_view debug_string(UsyncProtocolKind kind);  // "DisappearingMode"

// Why a user-sync query is not well formed. `index` is the offending user's position in the
// query's user list, from 0.
struct UsyncQueryError {
    struct EmptyProtocols {
        friend bool operator==(const EmptyProtocols&, const EmptyProtocols&) = default;
    };
    struct EmptyUsers {
        friend bool operator==(const EmptyUsers&, const EmptyUsers&) = default;
    };
    struct DuplicateProtocol {
        UsyncProtocolKind protocol;
        friend bool operator==(const DuplicateProtocol&, const DuplicateProtocol&) = default;
    };
    struct EmptyFeatureSet {
        friend bool operator==(const EmptyFeatureSet&, const EmptyFeatureSet&) = default;
    };
    struct MissingUserIdentity {
        std::size_t index;
        friend bool operator==(const MissingUserIdentity&, const MissingUserIdentity&) = default;
    };
    struct InvalidUserJid {
        std::size_t index;
        std::string jid;
        friend bool operator==(const InvalidUserJid&, const InvalidUserJid&) = default;
    };
    struct InvalidPnJid {
        std::size_t index;
        friend bool operator==(const InvalidPnJid&, const InvalidPnJid&) = default;
    };
    struct EmptyPhone {
        std::size_t index;
        friend bool operator==(const EmptyPhone&, const EmptyPhone&) = default;
    };
    struct InvalidPhone {
        std::size_t index;
        friend bool operator==(const InvalidPhone&, const InvalidPhone&) = default;
    };
    struct EmptyUsername {
        std::size_t index;
        friend bool operator==(const EmptyUsername&, const EmptyUsername&) = default;
    };
    struct UsernamePinWithoutUsername {
        std::size_t index;
        friend bool operator==(const UsernamePinWithoutUsername&,
                               const UsernamePinWithoutUsername&) = default;
    };
    struct InvalidKnownLid {
        std::size_t index;
        friend bool operator==(const InvalidKnownLid&, const InvalidKnownLid&) = default;
    };
    struct EmptyDeviceHash {
        std::size_t index;
        friend bool operator==(const EmptyDeviceHash&, const EmptyDeviceHash&) = default;
    };
    struct ConflictingContactInputs {
        std::size_t index;
        friend bool operator==(const ConflictingContactInputs&,
                               const ConflictingContactInputs&) = default;
    };
    struct ContactInputWithoutProtocol {
        std::size_t index;
        friend bool operator==(const ContactInputWithoutProtocol&,
                               const ContactInputWithoutProtocol&) = default;
    };
    struct DeviceSyncWithoutProtocol {
        std::size_t index;
        friend bool operator==(const DeviceSyncWithoutProtocol&,
                               const DeviceSyncWithoutProtocol&) = default;
    };
    struct TcTokenWithoutProtocol {
        std::size_t index;
        friend bool operator==(const TcTokenWithoutProtocol&,
                               const TcTokenWithoutProtocol&) = default;
    };
    struct PersonaIdWithoutProtocol {
        std::size_t index;
        friend bool operator==(const PersonaIdWithoutProtocol&,
                               const PersonaIdWithoutProtocol&) = default;
    };
    struct KnownLidWithoutProtocol {
        std::size_t index;
        friend bool operator==(const KnownLidWithoutProtocol&,
                               const KnownLidWithoutProtocol&) = default;
    };
    struct EmptySid {
        friend bool operator==(const EmptySid&, const EmptySid&) = default;
    };
    // In this order: the index is the variant's number.
    using Kind =
        std::variant<EmptyProtocols, EmptyUsers, DuplicateProtocol, EmptyFeatureSet,
                     MissingUserIdentity, InvalidUserJid, InvalidPnJid, EmptyPhone, InvalidPhone,
                     EmptyUsername, UsernamePinWithoutUsername, InvalidKnownLid, EmptyDeviceHash,
                     ConflictingContactInputs, ContactInputWithoutProtocol,
                     DeviceSyncWithoutProtocol, TcTokenWithoutProtocol, PersonaIdWithoutProtocol,
                     KnownLidWithoutProtocol, EmptySid>;
    Kind kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. InvalidUserJid { index: 2, jid: "x" }
    friend bool operator==(const UsyncQueryError&, const UsyncQueryError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::UsyncProtocolKind>
    : corvana_runtime::ErrorFormatter<corvana_core::UsyncProtocolKind> {};
template <>
struct fmt::formatter<corvana_core::UsyncQueryError>
    : corvana_runtime::ErrorFormatter<corvana_core::UsyncQueryError> {};
