#include "corvana_core/node_text.hpp"

#include <algorithm>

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

void attribute_text(const corvana_binary::Attrs& attrs, std::string& out) {
    for (const auto& attr : attrs) {
        out += ' ';
        out += attr.key.view();
        out += "=\"";
        out += attr.value.to_string();
        out += '"';
    }
}

// The line-cut of a child's form joined with nothing between: line feeds inside it (and a
// carriage return before each) are dropped.
void append_joined_lines(std::string_view text, std::string& out) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

void escape_line_feeds(std::string_view text, std::string& out) {
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
}

template <bool Sorted>
void render(const Node& node, std::string& out) {
    // The compact content lines, joined with nothing between them.
    std::string body;
    bool has_lines = false;
    if (node.content) {
        if (const auto* kids = node.content->nodes()) {
            for (const Node& child : *kids) {
                std::string text;
                render<Sorted>(child, text);
                append_joined_lines(text, body);
            }
            has_lines = !kids->empty();
        } else if (const auto* text = node.content->text()) {
            escape_line_feeds(text->view(), body);
            has_lines = true;
        } else if (const auto* bytes = node.content->bytes()) {
            std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (printable(view))
                escape_line_feeds(view, body);
            else
                body += "<!-- " + std::to_string(bytes->size()) + " bytes -->";
            has_lines = true;
        }
    }
    out += '<';
    out += node.tag.view();
    if constexpr (Sorted)
        attribute_text_sorted(node.attrs, out);
    else
        attribute_text(node.attrs, out);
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

void fmt_text(const Node& node, std::string& out) { render<false>(node, out); }

std::string fmt_text(const Node& node) {
    std::string out;
    render<false>(node, out);
    return out;
}

void fmt_sorted(const Node& node, std::string& out) { render<true>(node, out); }

std::string fmt_sorted(const Node& node) {
    std::string out;
    render<true>(node, out);
    return out;
}

std::vector<std::string> lines_of(const Node& child) {
    std::string text = fmt_text(child);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> text_lines(std::string_view text, bool split) {
    std::vector<std::string> lines;
    if (!split) {
        std::string line;
        escape_line_feeds(text, line);
        lines.push_back(std::move(line));
        return lines;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, (end == std::string_view::npos ? text.size() : end) - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> bytes_lines(std::string_view bytes, bool split) {
    if (printable(bytes)) return text_lines(bytes, split);
    return {"<!-- " + std::to_string(bytes.size()) + " bytes -->"};
}

std::vector<std::string> content_lines(const std::optional<corvana_binary::NodeContent>& content,
                                       bool split) {
    if (!content) return {};
    if (const auto* kids = content->nodes()) {
        std::vector<std::string> lines;
        for (const Node& child : *kids) {
            auto more = lines_of(child);
            for (auto& line : more) lines.push_back(std::move(line));
        }
        return lines;
    }
    if (const auto* text = content->text()) return text_lines(text->view(), split);
    const auto& bytes = *content->bytes();
    return bytes_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), split);
}

}  // namespace corvana_core::node_text
