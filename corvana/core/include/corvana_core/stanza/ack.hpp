#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/error.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// Why a response to a received stanza could not be built.
struct StanzaResponseError {
    // Shown as the client's error itself.
    struct Other {
        ClientError error;
        friend bool operator==(const Other&, const Other&) = default;
    };
    struct MissingAttribute {
        std::string name;
        friend bool operator==(const MissingAttribute&, const MissingAttribute&) = default;
    };
    struct MissingLocalIdentity {
        friend bool operator==(const MissingLocalIdentity&, const MissingLocalIdentity&) = default;
    };
    struct UnsupportedStanzaClass {
        friend bool operator==(const UnsupportedStanzaClass&, const UnsupportedStanzaClass&) = default;
    };
    struct Encode {
        corvana_binary::BinaryError error;
        friend bool operator==(const Encode&, const Encode&) = default;
    };
    std::variant<Other, MissingAttribute, MissingLocalIdentity, UnsupportedStanzaClass, Encode> kind;

    // "stanza is missing required 'id' attribute", "failed to encode stanza response", ...
    std::string to_string() const;
    // MissingAttribute("id"), Encode(InvalidNode), ...
    std::string debug_string() const;
    // The client's error of `Other`, the codec's error of `Encode`; none otherwise.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const StanzaResponseError&, const StanzaResponseError&) = default;
};

namespace ack {

// The transport acknowledgement of a received stanza, as wire bytes ready to be framed: the flag
// byte 0, then <ack class=TAG id=ID to=FROM [from=OWN] [participant] [recipient] [type]>.
// `own_address` is the account's phone-number address, needed for "message" and "status" only.
// `drop_echoed_participant` leaves out a receipt's participant that repeats its sender.
std::expected<std::vector<std::uint8_t>, StanzaResponseError> build_node(
    const corvana_binary::Node& node, const std::optional<corvana_binary::Jid>& own_address,
    bool drop_echoed_participant);
// The same for a stanza as decoded, read in place.
std::expected<std::vector<std::uint8_t>, StanzaResponseError> build_node(
    const corvana_binary::NodeRef& node, const std::optional<corvana_binary::Jid>& own_address,
    bool drop_echoed_participant);

}  // namespace ack

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::StanzaResponseError>
    : corvana_runtime::ErrorFormatter<corvana_core::StanzaResponseError> {};
