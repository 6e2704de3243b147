#include "corvana_core/node_text.hpp"

#include <algorithm>
#include <vector>

#include "corvana_runtime/utf8.hpp"

namespace corvana_core::node_text {

namespace {

using corvana_binary::Node;

bool printable(std::string_view text) {
    if (!corvana_runtime::is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 32 || b == 127) return false;
        // U+0080..U+009F are C2 80..C2 9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// A child's text form split into lines and joined without a separator: line feeds inside it
// (and a carriage return before each) are dropped.
void append_child(const Node& child, std::string& out) {
    std::string text;
    fmt_sorted(child, text);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line(text.data() + start,
                              (end == std::string::npos ? text.size() : end) - start);
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

void attribute_text_sorted(const corvana_binary::Attrs& attrs, std::string& out) {
    std::vector<const corvana_binary::Attr*> sorted;
    sorted.reserve(attrs.size());
    for (const auto& attr : attrs) sorted.push_back(&attr);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->key.view() < b->key.view(); });
    for (const auto* attr : sorted) {
        const auto* value = attrs.find(attr->key.view());
        out += ' ';
        out += attr->key.view();
        out += "=\"";
        out += value->to_string();
        out += '"';
    }
}

void fmt_sorted(const Node& node, std::string& out) {
    std::string body;
    bool has_lines = false;
    if (node.content) {
        if (const auto* kids = node.content->nodes()) {
            for (const Node& child : *kids) append_child(child, body);
            has_lines = !kids->empty();
        } else if (const auto* text = node.content->text()) {
            for (char c : text->view()) {
                if (c == '\n')
                    body += "\\n";
                else
                    body += c;
            }
            has_lines = true;
        } else if (const auto* bytes = node.content->bytes()) {
            std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (printable(view))
                body += view;
            else
                body += "<!-- " + std::to_string(bytes->size()) + " bytes -->";
            has_lines = true;
        }
    }
    out += '<';
    out += node.tag.view();
    attribute_text_sorted(node.attrs, out);
    if (!has_lines) {
        out += "/>";
        return;
    }
    out += '>';
    out += body;
    out += "</";
    out += node.tag.view();
    out += '>';
}

std::string fmt_sorted(const Node& node) {
    std::string out;
    fmt_sorted(node, out);
    return out;
}

}  // namespace corvana_core::node_text
