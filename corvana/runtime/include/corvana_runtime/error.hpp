#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace corvana_runtime {

// A failure told by its text: a message and the causes beneath it, outermost first. Shown as
// "message: cause: cause". The protocol libraries' general error value.
struct Error {
    std::string message;
    std::vector<std::string> causes;

    static Error with_cause(std::string message, std::string cause);
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;
};

// Why a channel (`Channel`, `OneShot`, `Watch`) moved no value.
enum class ChannelError : std::uint8_t {
    Closed,  // the other side is gone or the channel was closed
    Full,    // try_send: every place is taken
    Empty,   // try_receive: nothing is queued yet
};
std::string_view to_string(ChannelError error);

// Why a `Semaphore` handed out no permit.
enum class AcquireError : std::uint8_t {
    Closed,     // the semaphore was closed
    NoPermits,  // try_acquire: not enough permits free, or others wait first
};
std::string_view to_string(AcquireError error);

}  // namespace corvana_runtime

template <>
struct fmt::formatter<corvana_runtime::ChannelError> : fmt::formatter<std::string_view> {
    auto format(corvana_runtime::ChannelError e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(to_string(e), ctx);
    }
};

template <>
struct fmt::formatter<corvana_runtime::AcquireError> : fmt::formatter<std::string_view> {
    auto format(corvana_runtime::AcquireError e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(to_string(e), ctx);
    }
};

template <>
struct fmt::formatter<corvana_runtime::Error> : fmt::formatter<std::string_view> {
    auto format(const corvana_runtime::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
