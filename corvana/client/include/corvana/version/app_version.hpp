#pragma once

// Which web-client version the login presents: the user's override, the stored version while it
// is fresh, else the current revision read from the web client's service-worker script.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "corvana_binary/error.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/version/version.hpp"
#include "corvana_http_client/http_client.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana::version {

using corvana_core::version::AppVersion;

inline constexpr std::string_view log_target = "corvana::version";
// How long a connect waits for the script before it settles for the stored version.
inline constexpr std::chrono::seconds fetch_time_limit{20};
// The script is a few kilobytes; anything far larger is not worth holding in memory.
inline constexpr std::size_t max_script_size = 1024 * 1024;
// A stored version younger than this is used without asking.
inline constexpr std::int64_t fresh_for_ms = 86'400'000;

// Why reading the current version failed.
struct VersionFetchError {
    struct Request {
        std::string url;
        corvana_http_client::HttpError error;
        friend bool operator==(const Request&, const Request&) = default;
    };
    struct Status {
        std::string url;
        std::uint16_t status = 0;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Body {
        std::string url;
        corvana_binary::Utf8Error error;
        friend bool operator==(const Body&, const Body&) = default;
    };
    struct Field {
        std::string field;
        std::string url;
        friend bool operator==(const Field&, const Field&) = default;
    };
    struct TooLarge {
        std::string url;
        std::size_t limit = 0;
        friend bool operator==(const TooLarge&, const TooLarge&) = default;
    };
    struct TimedOut {
        std::string url;
        std::chrono::milliseconds limit{0};
        friend bool operator==(const TimedOut&, const TimedOut&) = default;
    };

    std::variant<Request, Status, Body, Field, TooLarge, TimedOut> kind;

    std::string to_string() const;
    friend bool operator==(const VersionFetchError&, const VersionFetchError&) = default;
};

// The lookup failed and no stored version can stand in.
struct AppVersionError {
    VersionFetchError cause;

    // "Failed to fetch latest RuvevIdu version"; the cause is kept apart.
    std::string to_string() const;
    // The text followed by the cause's, after ": ".
    std::string full_text() const;
    friend bool operator==(const AppVersionError&, const AppVersionError&) = default;
};

// The version as the device record holds it.
struct StoredAppVersion {
    AppVersion version;
    std::int64_t last_fetched_ms = 0;  // 0: never set

    static StoredAppVersion of(const corvana_core::Device& device);
    // Whether there is a version at all to present (a new device has 0.0.0).
    bool present() const { return version != AppVersion{}; }
};

struct AppVersionLookup {
    std::optional<AppVersion> override_version;
    // Where the script is fetched: "https://" + host + "/sw.js".
    std::string host = std::string(corvana_binary::service::web_host);
    corvana_runtime::Duration time_limit = fetch_time_limit;

    std::string script_url() const;
};

enum class AppVersionSource : std::uint8_t {
    Override,
    Cached,
    Fetched,
    // The fetch failed or ran out of time; the stale stored version stands.
    StoredAfterFailure,
};

struct ResolvedAppVersion {
    AppVersion version;
    AppVersionSource source = AppVersionSource::Cached;
    // Why the stored version stands in; set with `StoredAfterFailure` only.
    std::optional<VersionFetchError> fetch_failure;

    // The set-app-version change the device takes; none when the stored version stays as it is.
    std::optional<corvana_core::DeviceChange> device_change() const;
};

// Decides the version for the next connect. Never fails while a version is stored: a failed or
// late fetch logs a warning and keeps it. `clock` gives the time the stored version is aged by;
// `runtime` bounds the fetch by `lookup.time_limit`.
corvana_runtime::Task<std::expected<ResolvedAppVersion, AppVersionError>> resolve_app_version(
    AppVersionLookup lookup, StoredAppVersion stored,
    std::shared_ptr<corvana_http_client::HttpClient> http, corvana_runtime::Runtime& runtime,
    std::shared_ptr<const corvana_runtime::TimeProvider> clock);

// Whether a version set at `last_fetched_ms` must be read again at `now_ms`.
bool is_stale(std::int64_t last_fetched_ms, std::int64_t now_ms);

}  // namespace corvana::version

template <>
struct fmt::formatter<corvana::version::VersionFetchError> : fmt::formatter<std::string_view> {
    auto format(const corvana::version::VersionFetchError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<corvana::version::AppVersionError> : fmt::formatter<std::string_view> {
    auto format(const corvana::version::AppVersionError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
