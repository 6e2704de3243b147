#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

namespace zorvane_instance {

// Kinds of failure that have no system error number of their own.
enum class InstanceErrc {
    invalid_data = 1,  // a key file, an answer or a line that is not what the channel expects
    write_zero = 2,    // the peer took no bytes of a write
    foreign_folder = 3,  // a data folder that is a link, not a folder, or another user's
};

const std::error_category& instance_category() noexcept;
std::error_code make_error_code(InstanceErrc errc) noexcept;

// A failure of the single-instance channel: a kind to match on and the text to show. System
// failures carry the system's error code and its own text.
struct InstanceError {
    std::error_code code;
    std::string message;  // empty: the code's own text

    static InstanceError system(int errno_value);
    static InstanceError invalid_input(std::string message);
    static InstanceError invalid_data(std::string message);
    static InstanceError write_zero();
    static InstanceError foreign_folder(std::string message);

    bool is(std::errc kind) const { return code == kind; }
    std::string to_string() const;

    friend bool operator==(const InstanceError&, const InstanceError&) = default;
};

}  // namespace zorvane_instance

template <>
struct std::is_error_code_enum<zorvane_instance::InstanceErrc> : std::true_type {};

template <>
struct fmt::formatter<zorvane_instance::InstanceError> : fmt::formatter<std::string_view> {
    auto format(const zorvane_instance::InstanceError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
