#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"

namespace corvana_binary {

// Where a byte string stops being UTF-8.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence; none when the input ends inside a sequence.
    std::optional<std::uint8_t> error_len;

    std::string to_string() const;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first fault of `bytes` as UTF-8, or none when all of it is.
std::optional<Utf8Error> check_utf8(std::string_view bytes);
// `bytes` with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The one error type of the binary node codec.
struct BinaryError {
    struct Io {
        std::string kind;  // e.g. "InvalidData"
        std::string message;
        friend bool operator==(const Io&, const Io&) = default;
    };
    struct InvalidToken {
        std::uint8_t byte;
        friend bool operator==(const InvalidToken&, const InvalidToken&) = default;
    };
    struct InvalidNode {
        friend bool operator==(const InvalidNode&, const InvalidNode&) = default;
    };
    struct NonStringKey {
        friend bool operator==(const NonStringKey&, const NonStringKey&) = default;
    };
    struct AttrParse {
        std::string text;
        friend bool operator==(const AttrParse&, const AttrParse&) = default;
    };
    struct MissingAttr {
        std::string name;
        friend bool operator==(const MissingAttr&, const MissingAttr&) = default;
    };
    struct InvalidUtf8 {
        Utf8Error error;
        friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
    };
    struct Zlib {
        std::string text;
        friend bool operator==(const Zlib&, const Zlib&) = default;
    };
    struct Jid {
        JidError error;
        friend bool operator==(const Jid&, const Jid&) = default;
    };
    struct UnexpectedEof {
        friend bool operator==(const UnexpectedEof&, const UnexpectedEof&) = default;
    };
    struct EmptyData {
        friend bool operator==(const EmptyData&, const EmptyData&) = default;
    };
    struct LeftoverData {
        std::size_t remaining;
        friend bool operator==(const LeftoverData&, const LeftoverData&) = default;
    };
    struct AttrList {
        std::vector<BinaryError> errors;
        friend bool operator==(const AttrList&, const AttrList&) = default;
    };
    struct MaxDepthExceeded {
        friend bool operator==(const MaxDepthExceeded&, const MaxDepthExceeded&) = default;
    };
    struct PlanMismatch {
        friend bool operator==(const PlanMismatch&, const PlanMismatch&) = default;
    };
    struct UnexpectedFormatByte {
        std::uint8_t byte;
        friend bool operator==(const UnexpectedFormatByte&, const UnexpectedFormatByte&) = default;
    };
    // A stanza that decodes to more nodes or more memory than one stanza may take.
    struct DecodeLimitExceeded {
        std::string text;  // which limit, e.g. "more than 1048576 nodes in one stanza"
        friend bool operator==(const DecodeLimitExceeded&, const DecodeLimitExceeded&) = default;
    };

    // In this order: the index is the variant's number.
    using Kind = std::variant<Io, InvalidToken, InvalidNode, NonStringKey, AttrParse, MissingAttr,
                              InvalidUtf8, Zlib, Jid, UnexpectedEof, EmptyData, LeftoverData,
                              AttrList, MaxDepthExceeded, PlanMismatch, UnexpectedFormatByte,
                              DecodeLimitExceeded>;
    Kind kind;

    template <class T>
    static constexpr bool is_kind = []<class... Ks>(std::variant<Ks...>*) {
        return (std::is_same_v<T, Ks> || ...);
    }(static_cast<Kind*>(nullptr));

    template <class T>
        requires is_kind<T>
    BinaryError(T k) : kind(std::move(k)) {}
    BinaryError(JidError e) : kind(Jid{std::move(e)}) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }

    std::string to_string() const;     // the display text
    std::string debug_string() const;  // e.g. MissingAttr("id")
    friend bool operator==(const BinaryError&, const BinaryError&);
};

}  // namespace corvana_binary

template <>
struct fmt::formatter<corvana_binary::BinaryError> : fmt::formatter<std::string_view> {
    auto format(const corvana_binary::BinaryError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
