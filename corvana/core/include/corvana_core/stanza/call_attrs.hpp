#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_runtime/error.hpp"

// The attribute rules of the group-call stanzas. Values are read through their text form, also
// where the node holds an address.
namespace corvana_core::call_stanza {

using corvana_runtime::Error;

// The text; fails with "missing group-call string attribute" when absent or empty.
std::expected<std::string, Error> required_str_attr(const corvana_binary::Attrs& attrs, std::string_view key);
// A decimal number below 2^32, one leading "+" allowed; fails with "missing group-call integer
// attribute" when absent and "invalid group-call integer attribute" when not such a number.
std::expected<std::uint32_t, Error> required_u32_attr(const corvana_binary::Attrs& attrs, std::string_view key);
// As above, none when absent.
std::expected<std::optional<std::uint32_t>, Error> optional_u32_attr(const corvana_binary::Attrs& attrs,
                                                                     std::string_view key);
// The address; fails with "missing or invalid group-call jid" when absent or not an address (the
// reader also notes the latter).
std::expected<corvana_binary::Jid, Error> required_jid_attr(corvana_binary::AttrParser& parser,
                                                            std::string_view key);
// True exactly when the attribute is the one character "1".
bool flag_attr(const corvana_binary::Attrs& attrs, std::string_view key);
// The "av-upgradable" flag of an <av_upgrade> element's attributes; false without the element.
bool av_upgradable_flag(const corvana_binary::Attrs* attrs);
// "audio" is false, "video" true; anything else fails with "unsupported call-link media".
std::expected<bool, Error> call_link_media(std::string_view media);
// Fails with "unexpected group-call attributes" when the reader noted any failure, dropping them.
std::expected<void, Error> reject_unexpected_attrs(corvana_binary::AttrParser& parser);

}  // namespace corvana_core::call_stanza
