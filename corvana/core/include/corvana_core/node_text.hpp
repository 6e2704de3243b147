#pragma once

// The one-line text form of protocol nodes, for logs and error texts: <tag key="value">...</tag>.
// Nothing is escaped and nothing reads it back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/node.hpp"

namespace corvana_core::node_text {

// Appends ` key="value"` for each attribute, keys in ascending byte order (a shorter key before
// its extensions, equal keys in stored order), each with the value of the first attribute of that
// key. Values are written as they are: this is a text for logs and comparisons, not XML.
void attribute_text_sorted(const corvana_binary::Attrs& attrs, std::string& out);

// The text form with the attributes in stored order.
void fmt_text(const corvana_binary::Node& node, std::string& out);
std::string fmt_text(const corvana_binary::Node& node);

// The same form with every level's attributes in ascending byte order of their keys, so two
// nodes that differ only in attribute order print alike.
void fmt_sorted(const corvana_binary::Node& node, std::string& out);
std::string fmt_sorted(const corvana_binary::Node& node);

// A child's text form cut into lines at its line feeds (a carriage return before one dropped).
std::vector<std::string> lines_of(const corvana_binary::Node& child);

// A text as lines: with `split` the pieces between line feeds, else one line with each line feed
// written as a backslash and "n".
std::vector<std::string> text_lines(std::string_view text, bool split);
// Bytes that are UTF-8 without characters below 32 or from 127 to 159 as `text_lines` gives
// them; any other bytes as the one line "<!-- {n} bytes -->".
std::vector<std::string> bytes_lines(std::string_view bytes, bool split);
// A node's content as lines: children one after the other, each by `lines_of`; text and bytes as
// above; no content gives no lines.
std::vector<std::string> content_lines(const std::optional<corvana_binary::NodeContent>& content,
                                       bool split);

}  // namespace corvana_core::node_text

// "{}" of a node prints its text form.
template <>
struct fmt::formatter<corvana_binary::Node> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const corvana_binary::Node& node, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(corvana_core::node_text::fmt_text(node), ctx);
    }
};
