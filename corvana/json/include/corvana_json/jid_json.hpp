#pragma once

// The JSON form of an address, {"user", "server", "agent", "device", "integrator"} (all five
// required; the array form gives them in that order), and of a group's addressing mode.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/short_string.hpp"
#include "corvana_json/record.hpp"

namespace corvana_json {

// How a group's members are known: by phone-number addresses ("pn") or privacy addresses
// ("lid").
enum class AddressingMode : std::uint8_t { Pn = 0, Lid = 1 };

template <>
struct Codec<corvana_binary::ShortString> {
    using type = corvana_binary::ShortString;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, const type& s) const { w.string(s.view()); }
};

// The server kind by its text; the legacy phone-number domain reads as the phone-number kind
// and is never written. Another string: "unknown server: {string}".
template <>
struct Codec<corvana_binary::JidServer> {
    using type = corvana_binary::JidServer;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, type server) const;
};

template <>
struct Codec<corvana_binary::Jid> {
    using type = corvana_binary::Jid;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, const type& jid) const;
};

// "pn" or "lid", exactly; another string: "unknown AddressingMode: {string}".
template <>
struct Codec<AddressingMode> {
    using type = AddressingMode;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, type mode) const;
};

namespace jid_json {

std::expected<corvana_binary::Jid, Error> read(const Value& v);
std::expected<corvana_binary::JidServer, Error> read_server(const Value& v);
std::expected<std::vector<corvana_binary::Jid>, Error> read_list(const Value& v);
// Appends the address object; the enclosing writer has written the key or separator.
void write(Writer& w, const corvana_binary::Jid& jid);

}  // namespace jid_json

namespace addressing_mode_json {

std::expected<AddressingMode, Error> read(const Value& v);
std::string_view name(AddressingMode mode);

}  // namespace addressing_mode_json

}  // namespace corvana_json
