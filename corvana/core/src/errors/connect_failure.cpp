#include "corvana_core/errors/connect_failure.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "corvana_binary/node.hpp"

namespace corvana_core {

namespace {

using Kind = ConnectFailureReason::Kind;

struct Entry {
    std::string_view name;
    std::int32_t code;
};

// In the order of `Kind`, Unknown excluded.
constexpr std::array<Entry, 14> entries = {{
    {"Generic", 400},
    {"LoggedOut", 401},
    {"TempBanned", 402},
    {"AccountLocked", 403},
    {"UnknownLogout", 406},
    {"ClientOutdated", 405},
    {"BadUserAgent", 409},
    {"CatExpired", 413},
    {"CatInvalid", 414},
    {"NotFound", 415},
    {"ClientUnknown", 418},
    {"InternalServerError", 500},
    {"Experimental", 501},
    {"ServiceUnavailable", 503},
}};

}  // namespace

ConnectFailureReason ConnectFailureReason::from_code(std::int32_t code) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].code == code) return ConnectFailureReason(static_cast<Kind>(i));
    }
    return unknown(code);
}

std::optional<ConnectFailureReason> ConnectFailureReason::from_attr(
    std::optional<std::uint64_t> value) {
    if (!value || *value > 2147483647) return std::nullopt;
    return from_code(static_cast<std::int32_t>(*value));
}

std::optional<ConnectFailureReason> ConnectFailureReason::read(
    const corvana_binary::Node& failure) {
    // A malformed reason is no reason: the parser's noted failure is not wanted here.
    corvana_binary::AttrParser attrs(failure);
    return from_attr(attrs.optional_u64("reason"));
}

std::int32_t ConnectFailureReason::code() const {
    if (kind_ == Kind::Unknown) return unknown_code_;
    return entries[static_cast<std::size_t>(kind_)].code;
}

std::string ConnectFailureReason::debug_string() const {
    if (kind_ == Kind::Unknown) return fmt::format("Unknown({})", unknown_code_);
    return std::string(entries[static_cast<std::size_t>(kind_)].name);
}

}  // namespace corvana_core
