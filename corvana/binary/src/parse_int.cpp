#include "corvana_binary/parse_int.hpp"

#include <limits>

namespace corvana_binary {

std::string_view describe(IntErrorKind kind) {
    switch (kind) {
        case IntErrorKind::Empty: return "cannot parse integer from empty string";
        case IntErrorKind::InvalidDigit: return "invalid digit found in string";
        case IntErrorKind::PosOverflow: return "number too large to fit in target type";
        case IntErrorKind::NegOverflow: return "number too small to fit in target type";
    }
    return "";
}

std::string_view debug_name(IntErrorKind kind) {
    switch (kind) {
        case IntErrorKind::Empty: return "Empty";
        case IntErrorKind::InvalidDigit: return "InvalidDigit";
        case IntErrorKind::PosOverflow: return "PosOverflow";
        case IntErrorKind::NegOverflow: return "NegOverflow";
    }
    return "";
}

namespace {

// Accumulates digits; `negative` counts down so that the minimum of a signed type fits.
template <class T>
std::expected<T, IntErrorKind> accumulate(std::string_view digits, bool negative, T limit) {
    if (digits.empty()) return std::unexpected(IntErrorKind::InvalidDigit);
    T value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(IntErrorKind::InvalidDigit);
        T digit = static_cast<T>(c - '0');
        if (!negative) {
            // `limit - digit` must not wrap when the limit is a single digit.
            if (digit > limit || value > (limit - digit) / 10)
                return std::unexpected(IntErrorKind::PosOverflow);
            value = value * 10 + digit;
        } else {
            if (value < (limit + digit) / 10) return std::unexpected(IntErrorKind::NegOverflow);
            value = value * 10 - digit;
        }
    }
    return value;
}

}  // namespace

std::expected<std::uint64_t, IntErrorKind> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::unexpected(IntErrorKind::Empty);
    if (text.front() == '+') text.remove_prefix(1);
    return accumulate<std::uint64_t>(text, false, max);
}

std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text) {
    if (text.empty()) return std::unexpected(IntErrorKind::Empty);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return negative ? accumulate<std::int64_t>(text, true, std::numeric_limits<std::int64_t>::min())
                    : accumulate<std::int64_t>(text, false, std::numeric_limits<std::int64_t>::max());
}

}  // namespace corvana_binary
