#include "corvana_core/version/version.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "corvana_core/text.hpp"

namespace corvana_core::version {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<AppVersion> parse_client_revision(std::string_view script) {
    if (auto at = script.find("client_revision"); at != std::string_view::npos) {
        // Skipping bytes up to the first ASCII digit skips whole UTF-8 characters alike.
        std::string_view rest = script.substr(at + 15);
        const auto first = std::find_if(rest.begin(), rest.end(), is_digit);
        if (first != rest.end()) {
            const auto end = std::find_if_not(first, rest.end(), is_digit);
            std::uint32_t revision = 0;
            const auto [ptr, ec] = std::from_chars(&*first, &*first + (end - first), revision);
            if (ec == std::errc()) return AppVersion{2, 3000, revision};
        }
    }
    // A script with only an assets manifest names no revision; announcing a made-up revision 0
    // would be worse than keeping the version the client already has.
    return std::nullopt;
}

}  // namespace corvana_core::version

namespace corvana_core::device_platform {

namespace {

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <class Match>
bool any_word(std::string_view text, Match match) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !word_char(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && word_char(text[i])) ++i;
        if (i > start && match(text.substr(start, i - start))) return true;
    }
    return false;
}

// The OS display names, indexed by the classified kind; an unknown name takes the third.
constexpr std::array<std::string_view, 5> os_names = {"Windows", "Mac OS", "Linux", "Android",
                                                      "iOS"};

// A stand-in for the call-signalling classifier of OS names, enough to name the companion.
std::string_view os_display_name(std::string_view os) {
    std::string lower(os);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (mentions_ios(lower)) return os_names[4];
    auto has = [&](std::string_view word) {
        return any_word(lower, [&](std::string_view w) { return w == word; });
    };
    if (has("windows") || has("win32") || has("win")) return os_names[0];
    if (has("mac") || has("macos") || has("darwin") || has("osx")) return os_names[1];
    if (has("android")) return os_names[3];
    return os_names[2];
}

}  // namespace

bool mentions_ios(std::string_view lower_os_name) {
    return any_word(lower_os_name, [](std::string_view w) { return w == "ios"; });
}

bool mentions_arch_or_cros(std::string_view lower_os_name) {
    return any_word(lower_os_name, [](std::string_view w) { return w == "arch" || w == "cros"; });
}

}  // namespace corvana_core::device_platform

namespace corvana_core::pair_code {

namespace {

std::uint8_t browser_of_platform(int platform_type) {
    switch (platform_type) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 3;
        case 4: return 4;
        case 5: return 5;
        case 6: return 1;
        case 7: return 6;
        case 9: return 0;
        case 16: return 0;
        case 17: return 0;
        case 21: return 7;
        default: return 8;
    }
}

constexpr std::array<std::string_view, 9> browser_names = {
    "Chrome", "Edge", "Firefox", "IE", "Opera", "Safari", "Chrome", "Chrome", "Chrome"};

std::string display(std::uint8_t kind, std::string_view name) {
    if (kind <= 8) return fmt::format("{} ({})", browser_names[kind], name);
    return fmt::format("Android ({})", name);
}

}  // namespace

std::pair<std::uint8_t, std::string> companion_platform_display(const PairingOptions& options,
                                                                const CompanionProps& props) {
    std::uint8_t kind = options.browser;
    if (kind == 255) {
        const int type = props.platform_type ? static_cast<int>(*props.platform_type) : 0;
        kind = browser_of_platform(type);
    }
    if (options.custom_name) {
        const std::string_view name = corvana_core::text::trim_white_space(*options.custom_name);
        if (!name.empty()) return {kind, display(kind, name)};
    }
    return {kind, display(kind, device_platform::os_display_name(props.os.value_or("")))};
}

}  // namespace corvana_core::pair_code
