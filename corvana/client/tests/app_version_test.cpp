#include "corvana/version/app_version.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "corvana_http_client/curl_http_client.hpp"
#include "corvana_runtime/default_runtime.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/http_test_server.hpp"
#include "whole_request_http.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"
#include "mivo_test_service/tls_test_authority.hpp"

namespace corvana::version {
namespace {

using corvana_http_client::CurlHttpClient;
using corvana_http_client::CurlHttpClientConfig;
using corvana_runtime::log::Level;
using mivo_test_service::http::Reply;
using mivo_test_service::http::TestServer;

constexpr std::int64_t hour_ms = 3'600'000;
constexpr AppVersion stored_version{2, 3000, 1010};

Reply answer(unsigned status, std::string body = {}) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The real client, offered without its streaming download: the lookup then takes whole answers.
class WholeAnswersOnly final : public testing::WholeRequestHttp {
  public:
    explicit WholeAnswersOnly(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
    corvana_runtime::Task<
        std::expected<corvana_http_client::HttpResponse, corvana_http_client::HttpError>>
    execute(corvana_http_client::HttpRequest request) override {
        return inner_->execute(std::move(request));
    }
    std::expected<corvana_http_client::DownloadStream, corvana_http_client::HttpError>
    download_stream(const corvana_http_client::HttpRequest&) override {
        ADD_FAILURE() << "the lookup streamed from a client that cannot";
        return std::unexpected(corvana_http_client::HttpError{});
    }

  private:
    std::shared_ptr<HttpClient> inner_;
};

Reply silence() {
    Reply reply;
    reply.never_answer = true;
    return reply;
}

// The web host on loopback, over TLS with a test authority the client trusts.
class AppVersionTest : public ::testing::Test {
  protected:
    AppVersionTest() {
        std::ofstream(dir / "ca.pem") << authority.root_pem();
        CurlHttpClientConfig config;
        config.extra_ca_file = (dir / "ca.pem").string();
        http = std::make_shared<CurlHttpClient>(runtime, config);
        client = http;
    }

    // Starts the host with `handler`; the lookup then asks it.
    TestServer& serve(TestServer::Handler handler) {
        server = std::make_unique<TestServer>(std::move(handler), identity());
        lookup.host = fmt::format("127.0.0.1:{}", server->port());
        return *server;
    }
    TestServer& serve_script(Reply reply) {
        return serve(mivo_test_service::http::serve_file("/sw.js", std::move(reply)));
    }
    mivo_test_service::TlsIdentity identity() const {
        return authority.issue_server({"127.0.0.1"});
    }

    std::expected<ResolvedAppVersion, AppVersionError> resolve(StoredAppVersion stored = {}) {
        return runtime.block_on(
            resolve_app_version(lookup, stored, client, runtime, runtime.time_provider()));
    }
    std::string url() const { return lookup.script_url(); }
    StoredAppVersion stored_ago(std::int64_t ms) const {
        return {stored_version, corvana_runtime::TestRuntime::default_unix_millis - ms};
    }

    mivo_test_service::TempDir dir;
    mivo_test_service::TlsTestAuthority authority;
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<CurlHttpClient> http;
    // What the lookup is given: the real client, streaming or not.
    std::shared_ptr<corvana_http_client::HttpClient> client;
    AppVersionLookup lookup;
    // Last, so it stops before the client and the runtime go.
    std::unique_ptr<TestServer> server;
};

TEST_F(AppVersionTest, FetchesTheScriptWithItsHeadersAndReadsTheRevision) {
    const auto& host = serve_script(answer(200, "self.x={\"client_revision\": 1019876543,a:1}"));
    auto resolved = resolve();
    ASSERT_TRUE(resolved.has_value()) << resolved.error().full_text();
    EXPECT_EQ(resolved->version, (AppVersion{2, 3000, 1019876543}));
    EXPECT_EQ(resolved->source, AppVersionSource::Fetched);
    auto change = resolved->device_change();
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(std::get<corvana_core::DeviceChange::SetAppVersion>(change->kind).tertiary,
              1019876543u);

    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/sw.js");
    EXPECT_EQ(requests[0].header("sec-fetch-site"), "none");
    EXPECT_EQ(requests[0].header("connection"), "close");
    EXPECT_EQ(requests[0].header("user-agent"),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36");
}

// With nothing stored, every bad script fails the lookup with its own text.
TEST_F(AppVersionTest, ScriptsTable) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<AppVersion> version;  // none: fails with `failure`
        std::string failure;                // "{url}" stands for the script's address
    };
    const std::string missing = "could not find 'client_revision' in the response from {url}";
    const Case cases[] = {
        {"any text between name and digits", answer(200, "client_revision\"=>'x 42;"),
         AppVersion{2, 3000, 42}, ""},
        {"largest 32-bit revision", answer(200, "client_revision:4294967295"),
         AppVersion{2, 3000, 4294967295u}, ""},
        {"revision past 32 bits", answer(200, "client_revision:4294967296"), std::nullopt, missing},
        // A manifest without a revision names no version: none is made up.
        {"past 32 bits beside a manifest",
         answer(200, "client_revision:99999999999 assets-manifest-9.json"), std::nullopt, missing},
        {"assets manifest only", answer(200, "x=\"assets-manifest-123.json\""), std::nullopt,
         missing},
        {"name without digits", answer(200, "client_revision: none"), std::nullopt, missing},
        {"neither marker", answer(200, "self.addEventListener('fetch',f)"), std::nullopt, missing},
        {"no content", answer(204), std::nullopt, missing},
        {"status 404", answer(404, "client_revision:5"), std::nullopt,
         "HTTP request to {url} returned status 404"},
        {"status 500", answer(500), std::nullopt, "HTTP request to {url} returned status 500"},
        {"cut-off UTF-8", answer(200, "client_revision:7 \xE2\x82"), std::nullopt,
         "could not decode the response body from {url}: incomplete utf-8 byte sequence from "
         "index 18"},
        {"invalid UTF-8", answer(200, "ab\xFF client_revision:7"), std::nullopt,
         "could not decode the response body from {url}: invalid utf-8 sequence of 1 bytes "
         "from index 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_script(c.reply);
        auto resolved = resolve();
        if (c.version) {
            ASSERT_TRUE(resolved.has_value()) << resolved.error().full_text();
            EXPECT_EQ(resolved->version, *c.version);
            continue;
        }
        ASSERT_FALSE(resolved.has_value());
        std::string expected = c.failure;
        expected.replace(expected.find("{url}"), 5, url());
        EXPECT_EQ(resolved.error().to_string(), "Failed to fetch latest RuvevIdu version");
        EXPECT_EQ(resolved.error().cause.to_string(), expected);
        EXPECT_EQ(resolved.error().full_text(),
                  "Failed to fetch latest RuvevIdu version: " + expected);
    }
}

TEST_F(AppVersionTest, ReadsAtMostOneMebibyte) {
    std::string script = "client_revision:77;";
    script.resize(max_script_size, ' ');
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole answer");
        client = streamed ? std::shared_ptr<corvana_http_client::HttpClient>(http)
                          : std::make_shared<WholeAnswersOnly>(http);
        serve_script(answer(200, script));
        auto at_limit = resolve();
        ASSERT_TRUE(at_limit.has_value()) << at_limit.error().full_text();
        EXPECT_EQ(at_limit->version, (AppVersion{2, 3000, 77}));

        serve_script(answer(200, script + " "));
        auto over = resolve();
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().cause,
                  (VersionFetchError{VersionFetchError::TooLarge{url(), max_script_size}}));
        EXPECT_EQ(over.error().cause.to_string(),
                  fmt::format("the response from {} is larger than 1048576 bytes", url()));

        serve_script(answer(404));
        auto missing = resolve();
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().cause,
                  (VersionFetchError{VersionFetchError::Status{url(), 404}}));
    }
}

TEST_F(AppVersionTest, UnreachableHostFailsWithTheClientsError) {
    serve_script(Reply{});
    server.reset();  // nobody listens on that port any more
    auto resolved = resolve();
    ASSERT_FALSE(resolved.has_value());
    const auto* request = std::get_if<VersionFetchError::Request>(&resolved.error().cause.kind);
    ASSERT_NE(request, nullptr) << resolved.error().full_text();
    EXPECT_EQ(request->url, url());
    EXPECT_TRUE(resolved.error().cause.to_string().starts_with(
        fmt::format("HTTP request to {} failed: ", url())));
}

// A stale version stands in for a failed fetch, with a warning, and the device keeps it as is.
TEST_F(AppVersionTest, FailedFetchFallsBackToTheStoredVersion) {
    struct Case {
        std::string name;
        Reply reply;
        bool stop_host = false;
    };
    const Case cases[] = {
        {"status 404", answer(404)},
        {"no revision", answer(200, "nothing here")},
        {"unreachable", Reply{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_script(c.reply);
        if (c.stop_host) server.reset();
        mivo_test_service::LogCapture logs;
        auto resolved = resolve(stored_ago(25 * hour_ms));
        ASSERT_TRUE(resolved.has_value()) << resolved.error().full_text();
        EXPECT_EQ(resolved->version, stored_version);
        EXPECT_EQ(resolved->source, AppVersionSource::StoredAfterFailure);
        ASSERT_TRUE(resolved->fetch_failure.has_value());
        EXPECT_FALSE(resolved->device_change().has_value());
        const std::string warning = fmt::format(
            "Failed to fetch latest RuvevIdu version: {}; using the stored version "
            "2.3000.1010",
            resolved->fetch_failure->to_string());
        EXPECT_EQ(logs.count(Level::Warn, warning), 1u);
    }
}

TEST_F(AppVersionTest, FreshnessDecidesWhetherToFetch) {
    struct Case {
        std::string name;
        std::optional<AppVersion> override_version;
        StoredAppVersion stored;
        AppVersionSource source;
        AppVersion version;
    };
    const AppVersion fetched{2, 3000, 555};
    const AppVersion chosen{2, 2412, 54};
    const Case cases[] = {
        {"override beats a fresh version", chosen, stored_ago(hour_ms), AppVersionSource::Override,
         chosen},
        {"23 hours old", std::nullopt, stored_ago(23 * hour_ms), AppVersionSource::Cached,
         stored_version},
        {"exactly a day old", std::nullopt, stored_ago(24 * hour_ms), AppVersionSource::Cached,
         stored_version},
        {"a day and a millisecond old", std::nullopt, stored_ago(24 * hour_ms + 1),
         AppVersionSource::Fetched, fetched},
        {"25 hours old", std::nullopt, stored_ago(25 * hour_ms), AppVersionSource::Fetched,
         fetched},
        {"never fetched", std::nullopt, {stored_version, 0}, AppVersionSource::Fetched, fetched},
        {"set in the future", std::nullopt, stored_ago(-hour_ms), AppVersionSource::Cached,
         stored_version},
    };
    auto debug_lines = [](AppVersionSource source) -> std::vector<std::string> {
        switch (source) {
            case AppVersionSource::Override:
                return {"Using user-provided override version: 2.2412.54"};
            case AppVersionSource::Cached:
                return {"Using cached version: 2.3000.1010"};
            default:
                return {"RuvevIdu version is stale or missing, fetching latest...",
                        "Fetched latest version: 2.3000.555"};
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& host = serve_script(answer(200, "client_revision:555"));
        lookup.override_version = c.override_version;
        mivo_test_service::LogCapture logs;
        auto resolved = resolve(c.stored);
        for (const auto& line : debug_lines(c.source))
            EXPECT_EQ(logs.count(Level::Debug, line), 1u);
        ASSERT_TRUE(resolved.has_value()) << resolved.error().full_text();
        EXPECT_EQ(resolved->source, c.source);
        EXPECT_EQ(resolved->version, c.version);
        EXPECT_EQ(host.hits(), c.source == AppVersionSource::Fetched ? 1u : 0u);
        EXPECT_EQ(resolved->device_change().has_value(), c.source != AppVersionSource::Cached);
    }
}

TEST(AppVersionStaleness, EdgesOfTheCalendar) {
    constexpr std::int64_t now = 1'700'000'000'000;
    struct Case {
        std::string name;
        std::int64_t fetched;
        std::int64_t now;
        bool stale;
    };
    const Case cases[] = {
        {"never", 0, now, true},
        {"just now", now, now, false},
        {"a day", now - 86'400'000, now, false},
        {"past a day", now - 86'400'001, now, true},
        {"beyond the calendar", std::numeric_limits<std::int64_t>::max(), now, true},
        {"before the calendar", std::numeric_limits<std::int64_t>::min(), now, true},
        {"clock beyond the calendar", now, std::numeric_limits<std::int64_t>::max(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_stale(c.fetched, c.now), c.stale);
    }
}

TEST_F(AppVersionTest, DeviceTakesTheResolvedVersionWithTheClientsTime) {
    serve_script(answer(200, "client_revision:31337"));
    auto resolved = resolve();
    ASSERT_TRUE(resolved.has_value()) << resolved.error().full_text();
    auto change = resolved->device_change();
    ASSERT_TRUE(change.has_value());

    corvana_core::Device device;
    runtime.set_unix_millis(1'800'000'000'000);
    corvana_core::DeviceChange::apply(device, std::move(*change), *runtime.time_provider());
    const auto stored = StoredAppVersion::of(device);
    EXPECT_EQ(stored.version, (AppVersion{2, 3000, 31337}));
    EXPECT_EQ(stored.last_fetched_ms, 1'800'000'000'000);
}

// A client whose answer never comes, so the limit can be watched in virtual time.
class SilentClient final : public testing::WholeRequestHttp {
  public:
    explicit SilentClient(corvana_runtime::Runtime& runtime) : runtime_(runtime) {}
    corvana_runtime::Task<
        std::expected<corvana_http_client::HttpResponse, corvana_http_client::HttpError>>
    execute(corvana_http_client::HttpRequest) override {
        co_await runtime_.sleep(std::chrono::hours(24));
        co_return std::unexpected(corvana_http_client::HttpError{});
    }

  private:
    corvana_runtime::Runtime& runtime_;
};

TEST(AppVersionTimeLimit, StoredVersionStandsInAfterTwentySeconds) {
    corvana_runtime::TestRuntime runtime;
    auto http = std::make_shared<SilentClient>(runtime);
    std::optional<std::expected<ResolvedAppVersion, AppVersionError>> outcome;
    auto run = [&]() -> corvana_runtime::Task<void> {
        auto resolving = resolve_app_version(AppVersionLookup{}, {stored_version, 1}, http, runtime,
                                             runtime.time_provider());
        outcome = co_await std::move(resolving);
    };
    auto task = run();
    runtime.spawn_detached(std::move(task));

    runtime.advance(std::chrono::milliseconds(19'999));
    EXPECT_FALSE(outcome.has_value());
    runtime.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->source, AppVersionSource::StoredAfterFailure);
    EXPECT_EQ((*outcome)->fetch_failure,
              (VersionFetchError{VersionFetchError::TimedOut{"https://web.ruvevidu.net/sw.js",
                                                             std::chrono::seconds(20)}}));
}

// A host that never answers: the lookup stops waiting at its limit. Real time, since the
// client's transfer runs on a real thread; nothing here measures how long it took.
TEST(AppVersionTimeLimit, SilentHostEndsTheWaitAndFallsBack) {
    mivo_test_service::TempDir dir;
    mivo_test_service::TlsTestAuthority authority;
    std::ofstream(dir / "ca.pem") << authority.root_pem();
    corvana_runtime::DefaultRuntime runtime(1, 2);
    CurlHttpClientConfig config;
    config.extra_ca_file = (dir / "ca.pem").string();
    auto http = std::make_shared<CurlHttpClient>(runtime, config);
    TestServer host([](const auto&) { return silence(); }, authority.issue_server({"127.0.0.1"}));

    AppVersionLookup lookup;
    lookup.host = fmt::format("127.0.0.1:{}", host.port());
    lookup.time_limit = std::chrono::milliseconds(300);
    auto clock = std::make_shared<corvana_runtime::SystemTime>();

    auto none_stored = runtime.block_on(resolve_app_version(lookup, {}, http, runtime, clock));
    ASSERT_FALSE(none_stored.has_value());
    EXPECT_EQ(none_stored.error().cause,
              (VersionFetchError{VersionFetchError::TimedOut{lookup.script_url(),
                                                             std::chrono::milliseconds(300)}}));
    EXPECT_EQ(none_stored.error().full_text(),
              fmt::format("Failed to fetch latest RuvevIdu version: HTTP request to {} did not "
                          "finish within 300 ms",
                          lookup.script_url()));

    const StoredAppVersion stale{stored_version, 1};
    auto fell_back = runtime.block_on(resolve_app_version(lookup, stale, http, runtime, clock));
    ASSERT_TRUE(fell_back.has_value());
    EXPECT_EQ(fell_back->version, stored_version);
    EXPECT_EQ(fell_back->source, AppVersionSource::StoredAfterFailure);
}

}  // namespace
}  // namespace corvana::version
