#include "corvana_runtime/debug_text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace corvana_runtime {

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
    if (!text) return "None";
    return fmt::format("Some({})", debug_quoted(*text));
}

namespace {

// The integer part, then the fraction without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale,
                    std::string_view unit) {
    std::string out = fmt::format("{}", whole);
    if (fraction != 0) {
        out += '.';
        for (std::uint64_t digit = scale / 10; digit > 0 && fraction > 0; digit /= 10) {
            out += static_cast<char>('0' + fraction / digit);
            fraction %= digit;
        }
    }
    out += unit;
    return out;
}

}  // namespace

std::string debug_duration(std::chrono::nanoseconds duration) {
    const bool negative = duration.count() < 0;
    const auto total = negative ? 0 - static_cast<std::uint64_t>(duration.count())
                                : static_cast<std::uint64_t>(duration.count());
    std::string text;
    if (total >= 1'000'000'000) {
        text = decimal(total / 1'000'000'000, total % 1'000'000'000, 1'000'000'000, "s");
    } else if (total >= 1'000'000) {
        text = decimal(total / 1'000'000, total % 1'000'000, 1'000'000, "ms");
    } else if (total >= 1'000) {
        text = decimal(total / 1'000, total % 1'000, 1'000, "\xC2\xB5s");
    } else {
        text = decimal(total, 0, 1, "ns");
    }
    return negative ? "-" + text : text;
}

namespace {

char closing_of(char open) {
    return open == '(' ? ')' : open == '[' ? ']' : '}';
}

}  // namespace

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

std::string debug_pretty(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() * 2);
    std::size_t depth = 0;
    auto new_line = [&] {
        out += '\n';
        out.append(depth * 4, ' ');
    };
    const std::size_t n = compact.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = compact[i];
        if (c == '"') {
            // A quoted text may hold brackets and commas of its own.
            std::size_t end = i + 1;
            while (end < n && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, n);
            out.append(compact.substr(i, end - i));
            i = end - 1;
        } else if (c == '(' || c == '[' || c == '{') {
            std::size_t next = i + 1;
            if (c == '{' && next < n && compact[next] == ' ') ++next;
            out += c;
            if (next < n && compact[next] == closing_of(c)) {
                out += compact[next];  // an empty list or map stays on its line
                i = next;
                continue;
            }
            ++depth;
            new_line();
            i = next - 1;
        } else if (depth > 0 && (c == ')' || c == ']' || c == '}')) {
            out += ',';
            --depth;
            new_line();
            out += c;
        } else if (depth > 0 && c == ',' && i + 1 < n && compact[i + 1] == ' ') {
            out += ',';
            new_line();
            ++i;
        } else if (depth > 0 && c == ' ' && i + 1 < n && compact[i + 1] == '}') {
            // the blank inside a record's closing brace
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace corvana_runtime
