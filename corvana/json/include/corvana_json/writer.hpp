#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_json/error.hpp"

namespace corvana_json {

class Value;

// Compact: no white space at all. Indented: two spaces a level, one member or element a line,
// ": " after a key, "{}" and "[]" for empty containers, no line break after the last bracket.
enum class Style : std::uint8_t { Compact, Indented };

// Writes one JSON text token by token; the caller keeps the nesting straight.
class Writer {
  public:
    explicit Writer(Style style = Style::Compact) : style_(style) {}

    void null();
    void boolean(bool b);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void integer(T n) {
        if constexpr (std::is_signed_v<T>)
            signed_integer(n);
        else
            unsigned_integer(n);
    }
    void signed_integer(std::int64_t n);
    void unsigned_integer(std::uint64_t n);
    // A value that is not finite is written as null.
    void f64(double d);
    void f32(float f);
    void string(std::string_view s);

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    // A whole value, members in their order.
    void value(const Value& v);

    // A codec that cannot write its value (one its reader would refuse) says so here; the first
    // refusal stands, and the text must not be used. Strings and keys that are not UTF-8 are
    // refused here too.
    void refuse(Error why) {
        if (!refusal_) refusal_ = std::move(why);
    }
    const std::optional<Error>& refusal() const { return refusal_; }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void newline(std::size_t depth);
    void refuse_unless_utf8(std::string_view s);

    std::string out_;
    Style style_;
    std::vector<bool> filled_;  // per open container: something written in it
    bool after_key_ = false;
    std::optional<Error> refusal_;
};

// A JSON string with its quotation marks: `"` and `\` escaped, U+0008, U+0009, U+000A, U+000C
// and U+000D as \b \t \n \f \r, the other controls as \u00xx, everything else as its UTF-8
// bytes, the solidus and U+007F included. A byte that is not part of UTF-8 becomes U+FFFD, so
// that nothing is written that the reader refuses.
void append_string(std::string& out, std::string_view s);

// The shortest decimal that reads back to the same value of the width, laid out like the Ryū
// reference: integral values keep ".0"; plain digits for 1e-5 <= |v| < 1e16 (f64) and
// 1e-6 <= |v| < 1e13 (f32), otherwise digits, "e" and the exponent ("1e16", "1.5e-7").
// A value that is not finite gives null.
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);

// A compact text of a value.
std::string to_string(const Value& v, Style style = Style::Compact);

}  // namespace corvana_json
