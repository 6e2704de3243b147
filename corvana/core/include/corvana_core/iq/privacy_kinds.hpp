#pragma once

// The privacy settings' categories and values: named kinds, and any other text kept as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace corvana_core {

struct PrivacyCategory {
    enum class Known : std::uint8_t {
        Last = 0,          // "last"
        Online = 1,        // "online"
        Profile = 2,       // "profile"
        Status = 3,        // "status"
        GroupAdd = 4,      // "groupadd"
        ReadReceipts = 5,  // "readreceipts"
        CallAdd = 6,       // "calladd"
        Messages = 7,      // "messages"
        Defense = 8,       // "defense"
    };
    std::variant<Known, std::string> value = Known::Last;

    // Exact and case-sensitive; never fails: any other text, the empty one included, is kept.
    static PrivacyCategory from_text(std::string_view text);
    std::string_view text() const;
    friend bool operator==(const PrivacyCategory&, const PrivacyCategory&) = default;
};

struct PrivacyValue {
    enum class Known : std::uint8_t {
        All = 0,               // "all"
        Contacts = 1,          // "contacts"
        None = 2,              // "none"
        ContactBlacklist = 3,  // "contact_blacklist"
        MatchLastSeen = 4,     // "match_last_seen"
        KnownContacts = 5,     // "known"
        Off = 6,               // "off"
        OnStandard = 7,        // "on_standard"
    };
    std::variant<Known, std::string> value = Known::All;

    static PrivacyValue from_text(std::string_view text);
    std::string_view text() const;
    friend bool operator==(const PrivacyValue&, const PrivacyValue&) = default;
};

}  // namespace corvana_core
