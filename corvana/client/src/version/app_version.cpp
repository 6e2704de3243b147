#include "corvana/version/app_version.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/log.hpp"
#include "corvana_runtime/oneshot.hpp"

namespace corvana::version {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_http_client::HttpClient;
using corvana_http_client::HttpError;
using corvana_http_client::HttpRequest;

namespace {

// The span of calendar time a stored instant may name: the years -262143 to 262142.
constexpr std::int64_t earliest_calendar_ms = -8'334'601'315'200'000;
constexpr std::int64_t latest_calendar_ms = 8'210'266'876'799'999;

constexpr std::string_view failure_text = "Failed to fetch latest RuvevIdu version";

// The script's bytes, or why there are none.
using FetchResult = std::expected<std::string, VersionFetchError>;

VersionFetchError request_failed(const std::string& url, HttpError error) {
    return {VersionFetchError::Request{url, std::move(error)}};
}

HttpRequest script_request(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.method = std::string(corvana_core::version::VersionSource::method);
    request.headers = {
        {"sec-fetch-site", std::string(corvana_core::version::VersionSource::sec_fetch_site)},
        {"connection", std::string(corvana_core::version::VersionSource::connection)},
        {"user-agent", std::string(corvana_core::version::VersionSource::user_agent)},
    };
    return request;
}

// Reads the body as it arrives and stops past the limit, so an endless answer costs no memory.
// Runs on the blocking pool; holds the client so that it may outlast the caller's wait.
FetchResult fetch_streamed(const std::shared_ptr<HttpClient>& http, const HttpRequest& request) {
    auto stream = http->download_stream(request);
    if (!stream) return std::unexpected(request_failed(request.url, std::move(stream.error())));
    if (stream->status_code > 299)
        return std::unexpected(
            VersionFetchError{VersionFetchError::Status{request.url, stream->status_code}});
    std::string body;
    std::array<std::uint8_t, 16 * 1024> buffer{};
    for (;;) {
        auto read = stream->reader->read(buffer);
        if (!read) return std::unexpected(request_failed(request.url, std::move(read.error())));
        if (*read == 0) return body;
        if (body.size() + *read > max_script_size)
            return std::unexpected(
                VersionFetchError{VersionFetchError::TooLarge{request.url, max_script_size}});
        body.append(reinterpret_cast<const char*>(buffer.data()), *read);
    }
}

// For a client without streaming: the whole answer, checked against the same limit.
corvana_runtime::Task<FetchResult> fetch_whole(std::shared_ptr<HttpClient> http,
                                               HttpRequest request) {
    const std::string url = request.url;
    auto executed = http->execute(std::move(request));
    auto response = co_await std::move(executed);
    if (!response) co_return std::unexpected(request_failed(url, std::move(response.error())));
    if (response->status_code > 299)
        co_return std::unexpected(
            VersionFetchError{VersionFetchError::Status{url, response->status_code}});
    if (response->body.size() > max_script_size)
        co_return std::unexpected(
            VersionFetchError{VersionFetchError::TooLarge{url, max_script_size}});
    co_return std::string(response->body.begin(), response->body.end());
}

corvana_runtime::Task<FetchResult> fetch(std::shared_ptr<HttpClient> http,
                                         corvana_runtime::Runtime& runtime, HttpRequest request) {
    if (!http->supports_download_stream()) {
        auto whole = fetch_whole(std::move(http), std::move(request));
        co_return co_await std::move(whole);
    }
    std::function<FetchResult()> job = [http = std::move(http), request = std::move(request)] {
        return fetch_streamed(http, request);
    };
    auto ran = corvana_runtime::run_blocking(runtime, std::move(job));
    co_return co_await std::move(ran);
}

// Runs apart from the caller, so the caller can stop waiting while a blocking job goes on.
corvana_runtime::Task<void> deliver(corvana_runtime::Task<FetchResult> fetching,
                                    corvana_runtime::OneShot<FetchResult>::Sender sender,
                                    std::string url) {
    FetchResult result =
        std::unexpected(request_failed(url, HttpError{HttpError::Kind::Join, "task panicked", {}}));
    try {
        result = co_await std::move(fetching);
    } catch (const std::exception& e) {
        result = std::unexpected(
            request_failed(url, HttpError{HttpError::Kind::Join, "task panicked", {e.what()}}));
    } catch (...) {
    }
    // The caller may have given up waiting; then nobody takes the result.
    (void)sender.set_value(std::move(result));
}

// Reads the version out of the fetched script, or fails as the lookup does.
std::expected<AppVersion, VersionFetchError> version_of(const std::string& url,
                                                        const std::string& script) {
    if (auto fault = corvana_binary::check_utf8(script))
        return std::unexpected(VersionFetchError{VersionFetchError::Body{url, *fault}});
    auto found = corvana_core::version::parse_client_revision(script);
    if (!found)
        return std::unexpected(VersionFetchError{VersionFetchError::Field{
            std::string(corvana_core::version::VersionSource::marker), url}});
    return *found;
}

}  // namespace

std::string VersionFetchError::to_string() const {
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Request>) {
                return fmt::format("HTTP request to {} failed: {}", k.url, k.error.to_string());
            } else if constexpr (std::is_same_v<K, Status>) {
                return fmt::format("HTTP request to {} returned status {}", k.url, k.status);
            } else if constexpr (std::is_same_v<K, Body>) {
                return fmt::format("could not decode the response body from {}: {}", k.url,
                                   k.error.to_string());
            } else if constexpr (std::is_same_v<K, Field>) {
                return fmt::format("could not find '{}' in the response from {}", k.field, k.url);
            } else if constexpr (std::is_same_v<K, TooLarge>) {
                return fmt::format("the response from {} is larger than {} bytes", k.url, k.limit);
            } else {
                return fmt::format("HTTP request to {} did not finish within {} ms", k.url,
                                   k.limit.count());
            }
        },
        kind);
}

std::string AppVersionError::to_string() const {
    return std::string(failure_text);
}

std::string AppVersionError::full_text() const {
    return fmt::format("{}: {}", failure_text, cause.to_string());
}

StoredAppVersion StoredAppVersion::of(const corvana_core::Device& device) {
    return {AppVersion{device.app_version_primary, device.app_version_secondary,
                       device.app_version_tertiary},
            device.app_version_last_fetched_ms};
}

std::string AppVersionLookup::script_url() const {
    return fmt::format("https://{}{}", host, corvana_core::version::VersionSource::path);
}

std::optional<corvana_core::DeviceChange> ResolvedAppVersion::device_change() const {
    if (source != AppVersionSource::Override && source != AppVersionSource::Fetched)
        return std::nullopt;
    return corvana_core::DeviceChange{corvana_core::DeviceChange::SetAppVersion{
        version.primary, version.secondary, version.tertiary}};
}

bool is_stale(std::int64_t last_fetched_ms, std::int64_t now_ms) {
    if (last_fetched_ms == 0) return true;
    if (last_fetched_ms < earliest_calendar_ms || last_fetched_ms > latest_calendar_ms) return true;
    if (now_ms < earliest_calendar_ms || now_ms > latest_calendar_ms) return true;
    // Both lie within the calendar, so the difference cannot overflow.
    return now_ms - last_fetched_ms > fresh_for_ms;
}

corvana_runtime::Task<std::expected<ResolvedAppVersion, AppVersionError>> resolve_app_version(
    AppVersionLookup lookup, StoredAppVersion stored, std::shared_ptr<HttpClient> http,
    corvana_runtime::Runtime& runtime, std::shared_ptr<const corvana_runtime::TimeProvider> clock) {
    if (lookup.override_version) {
        const AppVersion v = *lookup.override_version;
        log::debug(log_target, "Using user-provided override version: {}.{}.{}", v.primary,
                   v.secondary, v.tertiary);
        co_return ResolvedAppVersion{v, AppVersionSource::Override, std::nullopt};
    }
    if (!is_stale(stored.last_fetched_ms, clock->unix_millis_now())) {
        const AppVersion v = stored.version;
        log::debug(log_target, "Using cached version: {}.{}.{}", v.primary, v.secondary,
                   v.tertiary);
        co_return ResolvedAppVersion{v, AppVersionSource::Cached, std::nullopt};
    }

    log::debug(log_target, "RuvevIdu version is stale or missing, fetching latest...");
    const std::string url = lookup.script_url();
    auto channel = corvana_runtime::OneShot<FetchResult>::make();
    auto fetching = fetch(std::move(http), runtime, script_request(url));
    runtime.spawn_detached(deliver(std::move(fetching), std::move(channel.first), url));

    auto received = channel.second.receive();
    auto limit = runtime.sleep(lookup.time_limit);
    auto raced = co_await (std::move(received) || std::move(limit));

    std::expected<AppVersion, VersionFetchError> outcome;
    if (raced.index() == 1) {
        outcome = std::unexpected(VersionFetchError{VersionFetchError::TimedOut{
            url, std::chrono::duration_cast<std::chrono::milliseconds>(lookup.time_limit)}});
    } else if (auto& delivered = std::get<0>(raced); !delivered) {
        outcome = std::unexpected(
            request_failed(url, HttpError{HttpError::Kind::Join, "task panicked", {}}));
    } else if (!*delivered) {
        outcome = std::unexpected(std::move(delivered->error()));
    } else {
        outcome = version_of(url, **delivered);
    }

    if (outcome) {
        const AppVersion v = *outcome;
        log::debug(log_target, "Fetched latest version: {}.{}.{}", v.primary, v.secondary,
                   v.tertiary);
        co_return ResolvedAppVersion{v, AppVersionSource::Fetched, std::nullopt};
    }
    // The service may still take the version it took last time; refusing to connect over a
    // failed side request would be worse.
    if (stored.present()) {
        const AppVersion v = stored.version;
        log::warn(log_target, "{}: {}; using the stored version {}.{}.{}", failure_text,
                  outcome.error().to_string(), v.primary, v.secondary, v.tertiary);
        co_return ResolvedAppVersion{v, AppVersionSource::StoredAfterFailure,
                                     std::move(outcome.error())};
    }
    co_return std::unexpected(AppVersionError{std::move(outcome.error())});
}

}  // namespace corvana::version
