#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/bytes.hpp"

namespace corvana_binary::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string hex(const Bytes& b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0xF];
    }
    return out;
}

}  // namespace corvana_binary::testing

#include <ostream>

#include "corvana_binary/node.hpp"

namespace corvana_binary {

// Lets GoogleTest show nodes in failure messages.
inline void PrintTo(const Node& node, std::ostream* os) {
    *os << "<" << node.tag.view();
    for (const auto& a : node.attrs) {
        *os << " " << a.key.view() << "=";
        if (const auto* j = a.value.jid())
            *os << "jid(" << j->to_string() << ", i" << j->integrator << ")";
        else
            *os << '"' << a.value.text()->view() << '"';
    }
    if (!node.content) {
        *os << "/>";
        return;
    }
    *os << ">";
    if (const auto* t = node.content->text()) *os << '"' << t->view() << '"';
    if (const auto* b = node.content->bytes()) *os << "[" << b->size() << " bytes]";
    if (const auto* kids = node.content->nodes())
        for (const auto& k : *kids) PrintTo(k, os);
    *os << "</" << node.tag.view() << ">";
}

}  // namespace corvana_binary
