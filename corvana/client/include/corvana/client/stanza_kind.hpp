#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvana_binary/node.hpp"
#include "corvana_core/stanza/vocabulary.hpp"

namespace corvana::stanza {

// The kind of a top-level stanza, by its exact tag.
using StanzaKind = corvana_core::StanzaTag;

// A tag that names no kind: "unknown stanza tag: {}".
struct UnknownStanzaTag {
    std::string tag;
    std::string to_string() const;
    friend bool operator==(const UnknownStanzaTag&, const UnknownStanzaTag&) = default;
};

// Byte for byte and case-sensitive: "stream:error", "xmlstreamend", ...
std::expected<StanzaKind, UnknownStanzaTag> parse_stanza_kind(std::string_view tag);
std::string_view tag_of(StanzaKind kind);

// "from" is the status broadcast address (user "status" on the broadcast server).
bool is_status_broadcast(const corvana_binary::Node& node);
// An "iq" of type "get" with a "ping" child or xmlns "urn:xmpp:ping".
bool is_ping(const corvana_binary::Node& node);
// Whether the server redelivers the stanza until it is acknowledged and nobody else will do it:
// an "id" and a "from", and a call, notification or receipt; a status from the status broadcast;
// a message from a channel or from the status broadcast.
bool needs_auto_ack(const corvana_binary::Node& node, std::optional<StanzaKind> kind);
// Stanzas of the session itself, and server pings, are never offered to interceptors.
bool bypasses_interceptors(const corvana_binary::Node& node, std::optional<StanzaKind> kind);

// A count attribute of the offline markers: an optional "+" and decimal digits that fit in 64
// bits; anything else, and an absent value, is 0.
std::uint64_t parse_offline_count(const std::optional<std::string>& text);

}  // namespace corvana::stanza
