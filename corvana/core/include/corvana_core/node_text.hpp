#pragma once

#include <string>

#include "corvana_binary/node.hpp"

namespace corvana_core::node_text {

// Appends ` key="value"` for each attribute, keys in ascending byte order (a shorter key before
// its extensions, equal keys in stored order), each with the value of the first attribute of that
// key. Values are written as they are: this is a text for logs and comparisons, not XML.
void attribute_text_sorted(const corvana_binary::Attrs& attrs, std::string& out);

}  // namespace corvana_core::node_text
