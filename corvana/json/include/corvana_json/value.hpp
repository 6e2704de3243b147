#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_json/error.hpp"

namespace corvana_json {

struct Member;

// One JSON value. A value read from text remembers where it stood; an object keeps its
// members in text order, repeated keys included, so that each reader decides what a repeated
// key means.
class Value {
  public:
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Negative,  // an integer below zero, as a signed 64-bit number
        Unsigned,  // an integer from zero, as an unsigned 64-bit number
        Float,     // a number with fraction or exponent, or an integer past 64 bits
        String,
        Array,
        Object,
    };

    // Defined below, where the members of an object are complete.
    Value() noexcept;
    Value(std::nullptr_t) noexcept;
    Value(bool b) noexcept;
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T n) noexcept;
    Value(double d) noexcept;
    Value(std::string s) noexcept;
    Value(std::string_view s);
    Value(const char* s);

    static Value array();
    static Value array(std::vector<Value> items);
    static Value object();
    static Value object(std::vector<Member> members);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_integer() const { return kind() == Kind::Negative || kind() == Kind::Unsigned; }
    bool is_number() const { return is_integer() || kind() == Kind::Float; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Each accessor gives nothing for a value of another kind.
    std::optional<bool> boolean() const;
    std::optional<std::uint64_t> unsigned_integer() const;  // integers from zero
    std::optional<std::int64_t> signed_integer() const;     // integers that fit 64 signed bits
    std::optional<double> number() const;                   // any number
    const std::string* string() const;
    std::span<const Value> items() const;     // empty unless an array
    std::span<const Member> members() const;  // empty unless an object

    // The value of the last member named `key`, as a generic reader keeps it; none unless an
    // object holding that key.
    const Value* find(std::string_view key) const;
    // `find` along a path of keys.
    const Value* find_path(std::initializer_list<std::string_view> path) const;

    // Building. `push_back` needs an array, `insert` an object; `insert` appends.
    Value& push_back(Value item);
    Value& insert(std::string key, Value value, Position key_position = {});

    // Where the value stood in its text: a scalar at its last byte, a container at its opening
    // bracket; `end` is a container's closing bracket. Unknown for a value built in code.
    Position position() const { return position_; }
    Position end() const;
    void set_position(Position p) { position_ = p; }
    void set_end(Position p);

    // Same kind and content; places are not compared.
    friend bool operator==(const Value& a, const Value& b);

  private:
    struct Array {
        std::vector<Value> items;
        Position end;
    };
    struct Object {
        std::vector<Member> members;
        Position end;
    };
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                 Object>
        data_;
    Position position_;
};

struct Member {
    std::string key;
    Value value;
    Position key_position;  // the key's closing quotation mark

    friend bool operator==(const Member& a, const Member& b) {
        return a.key == b.key && a.value == b.value;
    }
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : data_(b) {}
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
Value::Value(T n) noexcept {
    if constexpr (std::is_signed_v<T>) {
        if (n < 0) {
            data_ = static_cast<std::int64_t>(n);
            return;
        }
    }
    data_ = static_cast<std::uint64_t>(n);
}
inline Value::Value(double d) noexcept : data_(d) {}
inline Value::Value(std::string s) noexcept : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}

// Reads one JSON text: one value with only white space (space, tab, line feed, carriage
// return) around it. Refused: a byte order mark, a 128th nested level, raw control characters
// and invalid UTF-8 in strings, lone surrogate escapes, numbers out of the double range, and
// anything after the value. A repeated key is kept; records refuse it.
std::expected<Value, Error> parse(std::string_view text);

}  // namespace corvana_json
