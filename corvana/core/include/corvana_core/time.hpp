#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_binary {
struct Node;
struct NodeRef;
}  // namespace corvana_binary

namespace corvana_core::time {

// A UTC date and time to the millisecond.
using UtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

// The time provider's own clock lies outside the dates the client handles: an internal fault,
// since no ordinary clock gets there.
struct ProviderTimeOutOfRange {
    std::int64_t millis;  // what the provider returned

    std::string to_string() const {
        return "time provider returned out-of-range millisecond timestamp";
    }
    std::string debug_string() const;  // ProviderTimeOutOfRange { millis: -9223372036854775808 }
    friend bool operator==(const ProviderTimeOutOfRange&, const ProviderTimeOutOfRange&) = default;
};

// The system's wall clock in milliseconds since the Unix epoch. A clock set before 1970 reads as a
// negative value, never as a failure.
struct SystemTimeSource {
    static std::int64_t now_millis();
};

// Milliseconds since the Unix epoch of a wall-clock reading, rounded down.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);

// The current time in whole seconds since the Unix epoch, from the process's time provider.
std::int64_t now_unix();

// The date and time `millis` after the Unix epoch; none outside the dates the client handles
// (years -262143 to 262142).
std::optional<UtcTime> utc_from_millis(std::int64_t millis);

// As `utc_from_millis`, but a value outside the range gives the current time; fails only when
// the time provider's own value is outside it.
std::expected<UtcTime, ProviderTimeOutOfRange> utc_from_millis_or_now(std::int64_t millis);

// The time a stanza carries in its "t" attribute (whole seconds since the Unix epoch), or the
// current time when it has none, or one that is malformed or outside the dates the client
// handles. A time provider outside that range is a fault of the program and ends it.
UtcTime node_time_or_now(const corvana_binary::Node& node);
UtcTime node_time_or_now(const corvana_binary::NodeRef& node);

}  // namespace corvana_core::time

template <>
struct fmt::formatter<corvana_core::time::ProviderTimeOutOfRange>
    : corvana_runtime::ErrorFormatter<corvana_core::time::ProviderTimeOutOfRange> {};
