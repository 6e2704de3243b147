#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "corvana_binary/error.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_binary/token.hpp"

// Writes nodes in the protocol's compact binary form. Every writer appends to `out`.
namespace corvana_binary::encoder {

using Output = std::vector<std::uint8_t>;

enum class Packing : std::uint8_t { Nibble, Hex };

// A text that spells an address, split the way the address forms write it.
struct JidText {
    std::string_view user;
    std::optional<JidServer> server;  // none: the server name is not one we know
    std::optional<std::uint8_t> device;
};

// How a text of at most 127 bytes is written.
struct TextForm {
    enum class Kind : std::uint8_t { Empty, Token, Packed, Jid, Raw };
    Kind kind;
    token::Token token{};      // Kind::Token
    Packing packing{};         // Kind::Packed
    JidText jid{};             // Kind::Jid
};

TextForm classify_text(std::string_view text);
std::optional<JidText> classify_jid_text(std::string_view text);

std::expected<void, BinaryError> write_node(Output& out, const Node& node);
std::expected<void, BinaryError> write_list_start(Output& out, std::size_t count);
void write_string(Output& out, std::string_view text);
// Writes an address value: the interop form, the device form or the address pair.
std::expected<void, BinaryError> write_jid(Output& out, const Jid& jid);
// The same for an address whose user text is viewed (a decoded address, say).
std::expected<void, BinaryError> write_jid(Output& out, const detail::JidParts& jid);
// The text must fit the packing's alphabet and be at most 127 bytes long.
void write_packed(Output& out, std::string_view text, Packing packing);

}  // namespace corvana_binary::encoder
