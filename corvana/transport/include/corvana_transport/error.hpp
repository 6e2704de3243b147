#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvana_transport {

// A failure told by its text: a message and the causes beneath it, outermost first. Shown as
// "message: cause: cause".
struct Error {
    std::string message;
    std::vector<std::string> causes;

    static Error with_cause(std::string message, std::string cause);
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace corvana_transport

template <>
struct fmt::formatter<corvana_transport::Error> : fmt::formatter<std::string_view> {
    auto format(const corvana_transport::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
