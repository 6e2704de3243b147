#pragma once

// The client's version as the service's web client announces it, and how the companion names
// its platform when it links by code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvana_core/device/device.hpp"

namespace corvana_core::version {

struct AppVersion {
    std::uint32_t primary = 0;
    std::uint32_t secondary = 0;
    std::uint32_t tertiary = 0;
    friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// The request that fetches the web client's script; the host is configuration.
struct VersionSource {
    static constexpr std::string_view method = "GET";
    static constexpr std::string_view path = "/sw.js";
    static constexpr std::string_view sec_fetch_site = "none";
    static constexpr std::string_view connection = "close";
    static constexpr std::string_view user_agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/131.0.0.0 Safari/537.36";
    static constexpr std::string_view marker = "client_revision";
};

// (2, 3000, revision) from the first number after "client_revision" that fits in 32 bits; none
// otherwise.
std::optional<AppVersion> parse_client_revision(std::string_view script);

}  // namespace corvana_core::version

namespace corvana_core::pair_code {

// What the caller chose for the companion's name when linking by code.
struct PairingOptions {
    std::uint8_t browser = 255;  // 255: not chosen, take it from the platform type
    std::optional<std::string> custom_name;
};

// The companion platform kind and its display text, "Chrome (Linux)" or "Android (name)".
std::pair<std::uint8_t, std::string> companion_platform_display(const PairingOptions& options,
                                                                const CompanionProps& props);

}  // namespace corvana_core::pair_code

namespace corvana_core::device_platform {

// Whether a lower-cased OS name has the word "ios" / "arch" or "cros"; words are runs of ASCII
// letters and digits.
bool mentions_ios(std::string_view lower_os_name);
bool mentions_arch_or_cros(std::string_view lower_os_name);

}  // namespace corvana_core::device_platform
