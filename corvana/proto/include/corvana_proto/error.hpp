#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "corvana_proto/wire.hpp"

namespace corvana_proto {

// Why a decode stopped. Every decode returns it; no input stops the program.
struct DecodeError {
    struct UnexpectedEof {
        friend bool operator==(const UnexpectedEof&, const UnexpectedEof&) = default;
    };
    struct VarintTooLong {
        friend bool operator==(const VarintTooLong&, const VarintTooLong&) = default;
    };
    struct InvalidWireType {
        std::uint32_t wire_type;
        friend bool operator==(const InvalidWireType&, const InvalidWireType&) = default;
    };
    struct InvalidFieldNumber {
        friend bool operator==(const InvalidFieldNumber&, const InvalidFieldNumber&) = default;
    };
    // A length prefix of 2^31 or more.
    struct MessageTooLarge {
        friend bool operator==(const MessageTooLarge&, const MessageTooLarge&) = default;
    };
    struct WireTypeMismatch {
        std::uint32_t field_number;
        std::uint8_t expected;
        std::uint8_t actual;
        friend bool operator==(const WireTypeMismatch&, const WireTypeMismatch&) = default;
    };
    struct InvalidUtf8 {
        friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
    };
    struct RecursionLimitExceeded {
        friend bool operator==(const RecursionLimitExceeded&,
                               const RecursionLimitExceeded&) = default;
    };
    // An end-group tag closing a group opened under another number; holds the end tag's number.
    struct InvalidEndGroup {
        std::uint32_t field_number;
        friend bool operator==(const InvalidEndGroup&, const InvalidEndGroup&) = default;
    };
    struct ElementMemoryLimitExceeded {
        friend bool operator==(const ElementMemoryLimitExceeded&,
                               const ElementMemoryLimitExceeded&) = default;
    };
    struct UnknownFieldLimitExceeded {
        friend bool operator==(const UnknownFieldLimitExceeded&,
                               const UnknownFieldLimitExceeded&) = default;
    };

    using Kind =
        std::variant<UnexpectedEof, VarintTooLong, InvalidWireType, InvalidFieldNumber,
                     MessageTooLarge, WireTypeMismatch, InvalidUtf8, RecursionLimitExceeded,
                     InvalidEndGroup, ElementMemoryLimitExceeded, UnknownFieldLimitExceeded>;
    Kind kind;

    template <class T>
    static constexpr bool is_kind = []<class... Ks>(std::variant<Ks...>*) {
        return (std::is_same_v<T, Ks> || ...);
    }(static_cast<Kind*>(nullptr));

    template <class T>
        requires is_kind<T>
    DecodeError(T k) : kind(k) {}

    // A declared field that arrived with a wire type it does not accept.
    static DecodeError wire_type_mismatch(std::uint32_t field_number, WireType expected,
                                          WireType actual) {
        return WireTypeMismatch{field_number, static_cast<std::uint8_t>(expected),
                                static_cast<std::uint8_t>(actual)};
    }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }

    std::string to_string() const;  // the display text
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The outcome of one step of a decode, success or a DecodeError, in one 64-bit word so that it
// comes back in a register: the field decoders return one per field, and a larger result would
// make every field pay a round trip through memory. Reads like std::expected<void, DecodeError>
// and converts to and from it.
class [[nodiscard]] DecodeStatus {
public:
    DecodeStatus() = default;
    template <class E>
    DecodeStatus(const std::unexpected<E>& failure) : bits_(pack(DecodeError(failure.error()))) {}
    DecodeStatus(const std::expected<void, DecodeError>& result)
        : bits_(result ? 0 : pack(result.error())) {}

    explicit operator bool() const { return bits_ == 0; }
    // Only for a failure.
    DecodeError error() const;

    operator std::expected<void, DecodeError>() const {
        if (bits_ == 0) return {};
        return std::unexpected(error());
    }

private:
    static std::uint64_t pack(const DecodeError& error);

    std::uint64_t bits_ = 0;
};

// A record that cannot be encoded: its result would pass the 2 GiB limit of the wire format
// (`size` is the computed size, which saturates at 2^32 - 1), or one of its texts is not UTF-8,
// which no decoder would take back.
struct EncodeError {
    enum class Kind : std::uint8_t { TooLarge, InvalidUtf8, TooDeep };

    Kind kind = Kind::TooLarge;
    std::uint32_t size = 0;

    static EncodeError too_large(std::uint32_t size) { return {Kind::TooLarge, size}; }
    static EncodeError invalid_utf8() { return {Kind::InvalidUtf8, 0}; }
    static EncodeError too_deep() { return {Kind::TooDeep, 0}; }

    std::string to_string() const;
    friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

}  // namespace corvana_proto

template <>
struct fmt::formatter<corvana_proto::DecodeError> : fmt::formatter<std::string_view> {
    auto format(const corvana_proto::DecodeError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<corvana_proto::EncodeError> : fmt::formatter<std::string_view> {
    auto format(const corvana_proto::EncodeError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
