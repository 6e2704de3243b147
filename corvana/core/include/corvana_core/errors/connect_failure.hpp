#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_binary {
struct Node;
}

namespace corvana_core {

// The reason the service gives in a "failure" stanza, with its code.
class ConnectFailureReason {
public:
    // In this order; the order is not that of the codes.
    enum class Kind : std::uint8_t {
        Generic,              // 400
        LoggedOut,            // 401
        TempBanned,           // 402
        AccountLocked,        // 403
        UnknownLogout,        // 406
        ClientOutdated,       // 405
        BadUserAgent,         // 409
        CatExpired,           // 413
        CatInvalid,           // 414
        NotFound,             // 415
        ClientUnknown,        // 418
        InternalServerError,  // 500
        Experimental,         // 501
        ServiceUnavailable,   // 503
        Unknown,              // any other code, carried unchanged
    };

    constexpr ConnectFailureReason(Kind kind) : kind_(kind) {}
    static constexpr ConnectFailureReason unknown(std::int32_t code) {
        ConnectFailureReason reason(Kind::Unknown);
        reason.unknown_code_ = code;
        return reason;
    }
    // The kind of the table with `code`, else Unknown with it.
    static ConnectFailureReason from_code(std::int32_t code);
    // The reason of a "failure" stanza's "reason" attribute read as an unsigned number: none when
    // it is absent, not a number or above 2147483647.
    static std::optional<ConnectFailureReason> from_attr(std::optional<std::uint64_t> value);
    static std::optional<ConnectFailureReason> read(const corvana_binary::Node& failure);

    Kind kind() const { return kind_; }
    std::int32_t code() const;
    std::string debug_string() const;  // LoggedOut, Unknown(404)

    friend bool operator==(const ConnectFailureReason&, const ConnectFailureReason&) = default;

private:
    Kind kind_;
    std::int32_t unknown_code_ = 0;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::ConnectFailureReason>
    : corvana_runtime::DebugFormatter<corvana_core::ConnectFailureReason> {};
