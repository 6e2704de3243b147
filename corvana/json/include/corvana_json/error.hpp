#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace corvana_json {

// A place in a JSON text: 1-based line, and the column of the byte counted from 1 on that line
// (bytes, not characters). Line 0 means the error has no place in a text.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    bool known() const { return line != 0; }
    friend bool operator==(const Position&, const Position&) = default;
    friend auto operator<=>(const Position&, const Position&) = default;
};

// Why a JSON text or a value read from it is refused. The first problem met decides.
struct Error {
    // The text is not JSON (an unexpected byte, a cut-off text, a bad escape, a raw control
    // character, a lone surrogate, invalid UTF-8, a byte order mark, a number out of range).
    struct Syntax {
        std::string message;
        friend bool operator==(const Syntax&, const Syntax&) = default;
    };
    struct TrailingCharacters {
        friend bool operator==(const TrailingCharacters&, const TrailingCharacters&) = default;
    };
    // The 128th nested container.
    struct RecursionLimit {
        friend bool operator==(const RecursionLimit&, const RecursionLimit&) = default;
    };
    struct MissingField {
        std::string field;
        friend bool operator==(const MissingField&, const MissingField&) = default;
    };
    struct DuplicateField {
        std::string field;
        friend bool operator==(const DuplicateField&, const DuplicateField&) = default;
    };
    struct UnknownField {
        std::string field;
        std::string expected;  // "`a`, `b`"
        friend bool operator==(const UnknownField&, const UnknownField&) = default;
    };
    struct UnknownVariant {
        std::string variant;
        std::string expected;  // "`pn` or `lid`"
        friend bool operator==(const UnknownVariant&, const UnknownVariant&) = default;
    };
    // A value of the wrong JSON kind: `unexpected` describes what was found ("null",
    // "floating point `1.0`"), `expected` what the field takes ("u16", "a string").
    struct InvalidType {
        std::string unexpected;
        std::string expected;
        friend bool operator==(const InvalidType&, const InvalidType&) = default;
    };
    // A value of the right kind out of the field's range ("integer `70000`", "u16").
    struct InvalidValue {
        std::string unexpected;
        std::string expected;
        friend bool operator==(const InvalidValue&, const InvalidValue&) = default;
    };
    // An array form of the wrong length; `expected` is "struct Jid with 5 elements".
    struct InvalidLength {
        std::size_t length = 0;
        std::string expected;
        friend bool operator==(const InvalidLength&, const InvalidLength&) = default;
    };
    // A record's own refusal, with its own text ("unknown server: LID").
    struct Custom {
        std::string message;
        friend bool operator==(const Custom&, const Custom&) = default;
    };

    using Kind = std::variant<Syntax, TrailingCharacters, RecursionLimit, MissingField,
                              DuplicateField, UnknownField, UnknownVariant, InvalidType,
                              InvalidValue, InvalidLength, Custom>;
    Kind kind;
    Position position;

    // The text without its place: "missing field `server`".
    std::string message() const;
    // The text with its place when it has one: "missing field `server` at line 1 column 30".
    std::string to_string() const;
    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace corvana_json

template <>
struct fmt::formatter<corvana_json::Error> : fmt::formatter<std::string_view> {
    auto format(const corvana_json::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
