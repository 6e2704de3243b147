#include "corvana_json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "corvana_json/value.hpp"
#include "corvana_runtime/utf8.hpp"

namespace corvana_json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Escapes of the bytes below 0x20, '"' and '\'; 0 where the byte is written as it is.
constexpr char short_escape(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        default:
            return 0;
    }
}

// Appends valid UTF-8 text, escaping what JSON needs escaped.
void append_escaped(std::string& out, std::string_view s) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (const char e = short_escape(c)) {
            out += '\\';
            out += e;
        } else {
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
}

// Lays out the shortest scientific form of `value` ("d.ddde±x") as the Ryū reference does;
// `max_plain` and `min_plain` are the decimal exponents (as 0.ddd times ten to the power) that
// still write plain digits.
void append_float(std::string& out, std::string_view sci, int max_plain, int min_plain) {
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    char digits[32];
    int length = 0;
    for (const char c : sci.substr(0, e))
        if (c != '.') digits[length++] = c;
    int exponent = 0;
    std::string_view exponent_text = sci.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value is 0.digits times ten to the power kk.
    const int kk = exponent + 1;
    const std::string_view d(digits, static_cast<std::size_t>(length));
    if (length <= kk && kk <= max_plain) {
        out += d;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_plain) {
        out += d.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.substr(static_cast<std::size_t>(kk));
    } else if (min_plain < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d;
    } else {
        out += d.front();
        if (length > 1) {
            out += '.';
            out += d.substr(1);
        }
        out += 'e';
        char buf[8];
        const auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
        out.append(buf, r.ptr);
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    out += '"';
    if (corvana_runtime::is_valid_utf8(s)) {
        append_escaped(out, s);
    } else {
        std::size_t i = 0;
        while (true) {
            const auto fault = corvana_runtime::first_utf8_fault(s, i);
            if (!fault) {
                append_escaped(out, s.substr(i));
                break;
            }
            append_escaped(out, s.substr(i, fault->valid_up_to - i));
            out += "\xEF\xBF\xBD";
            if (!fault->error_len) break;
            i = fault->valid_up_to + *fault->error_len;
        }
    }
    out += '"';
}

void append_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == 0.0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    append_float(out, std::string_view(buf, r.ptr), 16, -5);
}

void append_f32(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    if (f == 0.0f) {
        out += std::signbit(f) ? "-0.0" : "0.0";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    append_float(out, std::string_view(buf, r.ptr), 13, -6);
}

void Writer::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty()) return;
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    if (style_ == Style::Indented) newline(filled_.size());
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::signed_integer(std::int64_t n) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t n) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void Writer::f64(double d) {
    if (!std::isfinite(d)) return null();
    before_value();
    append_f64(out_, d);
}

void Writer::f32(float f) {
    if (!std::isfinite(f)) return null();
    before_value();
    append_f32(out_, f);
}

void Writer::string(std::string_view s) {
    before_value();
    refuse_unless_utf8(s);
    append_string(out_, s);
}

// The text written for such a string holds U+FFFD instead of the bytes, so it would read back
// as another value: a checked write must not pass it off as the record.
void Writer::refuse_unless_utf8(std::string_view s) {
    if (!refusal_ && !corvana_runtime::is_valid_utf8(s))
        refusal_ = Error{Error::Custom{"string is not valid UTF-8"}, {}};
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    filled_.push_back(false);
}

void Writer::key(std::string_view k) {
    before_value();
    refuse_unless_utf8(k);
    append_string(out_, k);
    out_ += style_ == Style::Indented ? ": " : ":";
    after_key_ = true;
}

void Writer::end_object() {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled && style_ == Style::Indented) newline(filled_.size());
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    filled_.push_back(false);
}

void Writer::end_array() {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled && style_ == Style::Indented) newline(filled_.size());
    out_ += ']';
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return null();
        case Value::Kind::Bool:
            return boolean(*v.boolean());
        case Value::Kind::Negative:
            return signed_integer(*v.signed_integer());
        case Value::Kind::Unsigned:
            return unsigned_integer(*v.unsigned_integer());
        case Value::Kind::Float:
            return f64(*v.number());
        case Value::Kind::String:
            return string(*v.string());
        case Value::Kind::Array:
            begin_array();
            for (const Value& item : v.items()) value(item);
            return end_array();
        case Value::Kind::Object:
            begin_object();
            for (const Member& m : v.members()) {
                key(m.key);
                value(m.value);
            }
            return end_object();
    }
}

std::string to_string(const Value& v, Style style) {
    Writer w(style);
    w.value(v);
    return w.take();
}

}  // namespace corvana_json
