#pragma once

#include <string>

#include "corvana_binary/node.hpp"

namespace corvana_core::node_text {

// Appends ` key="value"` for each attribute, keys in ascending byte order (a shorter key before
// its extensions, equal keys in stored order), each with the value of the first attribute of that
// key. Values are written as they are: this is a text for logs and comparisons, not XML.
void attribute_text_sorted(const corvana_binary::Attrs& attrs, std::string& out);

// The one-line text form of a node with every level's attributes in ascending byte order of their
// keys, so two nodes that differ only in attribute order print alike. For logs and error texts;
// nothing is escaped and nothing reads it back.
void fmt_sorted(const corvana_binary::Node& node, std::string& out);
std::string fmt_sorted(const corvana_binary::Node& node);

}  // namespace corvana_core::node_text
