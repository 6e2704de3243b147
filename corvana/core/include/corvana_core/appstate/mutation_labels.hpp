#pragma once

// The only forms in which texts taken from app-state mutations may reach the log: their values
// hold phone numbers, message ids and other private data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvana_core/appstate/decoded_mutation.hpp"

namespace corvana_core::appstate {

struct AppStateAction {
    // The action name as the log may show it: "<no-command>" when empty; "unknown=" and an
    // opaque tag for a name nobody claimed that is not a known action; otherwise at most 48
    // characters, control and direction characters replaced by U+FFFD, "…" when cut.
    static std::string name(std::string_view action, const MutationOutcome& outcome);
    // Whether the name is one of the service's action names (exact, case-sensitive).
    static bool is_known(std::string_view action);
};

// The short label and value a log shows for a chat action whose value is one flag.
struct ChatActionLabel {
    struct Flag {
        bool value;
        friend bool operator==(const Flag&, const Flag&) = default;
    };
    // A mute with its end time, in milliseconds since the Unix epoch.
    struct FlagWithTime {
        bool value;
        std::int64_t time;
        friend bool operator==(const FlagWithTime&, const FlagWithTime&) = default;
    };
    // How many favourites the action lists.
    struct Count {
        std::size_t count;
        friend bool operator==(const Count&, const Count&) = default;
    };
    // A cleared chat: the app-state processing prints its own clear-chat summary.
    struct ClearChat {
        friend bool operator==(const ClearChat&, const ClearChat&) = default;
    };

    std::string_view label;  // "pinned", "muted", ...; empty for ClearChat
    std::variant<Flag, FlagWithTime, Count, ClearChat> value;

    friend bool operator==(const ChatActionLabel&, const ChatActionLabel&) = default;
};

struct ChatActionKind {
    // None for any other action, for a mutation without a value and for a flag that is not set.
    static std::optional<ChatActionLabel> name(const DecodedMutation& mutation);
};

}  // namespace corvana_core::appstate

namespace corvana_core::log_redact {

// One index element as the log may show it: "0" as is; an address as "…@" and its server; any
// other text as "id#" and 16 hex digits of a keyed hash whose key is drawn once per process, so
// equal texts give equal tags within one run only.
std::string index_element(std::string_view element);
// A private value as log lines show it: "id#" and the same 16 hex digits of the per-process keyed
// hash; "{label}={fingerprint}" for the pair.
std::string log_fingerprint(std::string_view value);
std::string log_fingerprint_pair(std::string_view label, std::string_view value);

}  // namespace corvana_core::log_redact
