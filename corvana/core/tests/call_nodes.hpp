#pragma once

// Small builders of received call stanzas for the group-call tests and their fuzz seeds.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/node.hpp"

namespace corvana_core::test {

using AttrList = std::vector<std::pair<std::string, std::string>>;

inline corvana_binary::Node node(std::string_view tag, const AttrList& attrs,
                                 std::vector<corvana_binary::Node> children = {}) {
    corvana_binary::Node n;
    n.tag = corvana_binary::ShortString(tag);
    for (const auto& [k, v] : attrs)
        n.attrs.push_back({corvana_binary::ShortString(k), corvana_binary::NodeValue(corvana_binary::ShortString(v))});
    if (!children.empty()) n.content = corvana_binary::NodeContent{std::move(children)};
    return n;
}

inline corvana_binary::Node bytes_node(std::string_view tag, const AttrList& attrs, std::vector<std::uint8_t> bytes) {
    corvana_binary::Node n = node(tag, attrs);
    n.content = corvana_binary::NodeContent{std::move(bytes)};
    return n;
}

// The node as it arrives: encoded and decoded by the real codec, so attribute values take the
// forms the decoder gives them (address texts become addresses).
inline corvana_binary::Node through_codec(const corvana_binary::Node& n) {
    auto wire = corvana_binary::binary::marshal(n).value();
    auto decoded = corvana_binary::binary::unmarshal(
                       corvana_binary::SharedBytes(std::vector<std::uint8_t>(wire.begin() + 1, wire.end())))
                       .value();
    return decoded.root().to_owned();
}

}  // namespace corvana_core::test
