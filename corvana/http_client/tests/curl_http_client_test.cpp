#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvana_http_client/curl_http_client.hpp"
#include "corvana_runtime/default_runtime.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/http_test_server.hpp"

namespace corvana_http_client {
namespace {

using mivo_test_service::http::ReceivedRequest;
using mivo_test_service::http::Reply;
using mivo_test_service::http::TestServer;

// A body whose every byte depends on its offset, so a lost or repeated piece shows.
std::string patterned(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return body;
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(std::string_view s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Hands out its bytes in pieces of at most `piece` bytes, or fails after `fail_after` bytes.
class StringReader final : public ByteReader {
public:
    explicit StringReader(std::string data, std::size_t piece = 1000,
                          std::optional<std::size_t> fail_after = std::nullopt)
        : data_(std::move(data)), piece_(piece), fail_after_(fail_after) {}

    std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) override {
        if (fail_after_ && offset_ >= *fail_after_)
            return std::unexpected(HttpError{HttpError::Kind::Transport, "disk gone", {"EIO"}});
        const std::size_t n = std::min({buffer.size(), piece_, data_.size() - offset_});
        std::copy_n(data_.data() + offset_, n, buffer.data());
        offset_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t piece_;
    std::optional<std::size_t> fail_after_;
    std::size_t offset_ = 0;
};

// Reads the whole stream in reads of `piece` bytes; counts the reads that gave bytes.
struct Drained {
    std::string body;
    std::size_t reads = 0;
};
std::expected<Drained, HttpError> drain(ByteReader& reader, std::size_t piece = 8192) {
    Drained out;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        auto n = reader.read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        ++out.reads;
        out.body.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
}

// One more read after the end: the count it gives, or 99 for an error.
std::size_t read_once(ByteReader& reader) {
    std::vector<std::uint8_t> buffer(16);
    return reader.read(buffer).value_or(99);
}

// Answers by path: "/status/N" with status N and body "status N"; "/big/N" with N patterned
// bytes; "/redirect/K" with a redirect chain of K hops ending at "/status/200"; "/echo" with the
// request body; "/stall" never.
Reply route(const ReceivedRequest& request) {
    const std::string_view target = request.target;
    auto number_after = [&](std::string_view prefix) {
        return std::stoul(std::string(target.substr(prefix.size())));
    };
    if (target.starts_with("/status/")) {
        const auto status = static_cast<unsigned>(number_after("/status/"));
        return Reply{status, {}, status == 204 ? "" : fmt::format("status {}", status)};
    }
    if (target.starts_with("/big/")) {
        const auto status = target.find("?500") != std::string_view::npos ? 500u : 200u;
        return Reply{status, {}, patterned(std::stoul(std::string(target.substr(5))))};
    }
    if (target.starts_with("/redirect/")) {
        const auto hops = number_after("/redirect/");
        const auto next =
            hops <= 1 ? std::string("/status/200") : fmt::format("/redirect/{}", hops - 1);
        return Reply{302, {{"Location", next}}, "moved"};
    }
    if (target.starts_with("/to/")) {
        return Reply{302, {{"Location", std::string(target.substr(4))}}, "moved"};
    }
    if (target == "/echo") return Reply{200, {}, request.body};
    if (target == "/stall") {
        Reply silent;
        silent.never_answer = true;
        return silent;
    }
    return Reply{404, {}, "no route"};
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    // Every request here goes to loopback, whatever proxy the environment names.
    static void SetUpTestSuite() { ::setenv("no_proxy", "*", 1); }

    HttpRequest get(std::string_view path) const { return {server.url(path), "GET", {}, nullptr}; }
    HttpRequest post(std::string_view path,
                     std::shared_ptr<const std::vector<std::uint8_t>> body = nullptr) const {
        return {server.url(path), "POST", {}, std::move(body)};
    }

    TestServer server{route};
    corvana_runtime::TestRuntime runtime;
};

TEST(HttpErrorText, MessageThenEachCause) {
    struct Case {
        HttpError error;
        std::string_view shown;
    };
    const Case cases[] = {
        {{HttpError::Kind::Transport, "Timeout was reached", {}}, "Timeout was reached"},
        {{HttpError::Kind::BodySource, "reading the request body failed", {"disk gone", "EIO"}},
         "reading the request body failed: disk gone: EIO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.error.to_string(), c.shown);
        EXPECT_EQ(fmt::format("{}", c.error), c.shown);
    }
}

TEST_F(CurlHttpClientTest, SizeRecordIsReportedOnlyWhenEnabled) {
    CurlHttpClient builder_default(runtime);
    CurlHttpClient worker(runtime, CurlHttpClientConfig::worker());
    EXPECT_EQ(builder_default.size_record(), (SizeRecord{0, 0, std::nullopt}));
    EXPECT_EQ(worker.size_record(), std::nullopt);
    EXPECT_TRUE(builder_default.supports_download_stream());
    EXPECT_TRUE(builder_default.supports_upload_stream());
}

TEST_F(CurlHttpClientTest, ExecuteGivesEveryStatusAsAnAnswer) {
    CurlHttpClient client(runtime);
    struct Case {
        std::string_view method;
        std::string_view path;
        std::shared_ptr<const std::vector<std::uint8_t>> body;
        std::uint16_t status;
        std::string answer;
        std::string_view body_seen;
        std::optional<std::string> length_seen;
    };
    const Case cases[] = {
        {"GET", "/status/200", nullptr, 200, "status 200", "", std::nullopt},
        {"GET", "/status/404", nullptr, 404, "status 404", "", std::nullopt},
        // Only the head of a large error body is read.
        {"GET", "/big/1048576?500", nullptr, 500, patterned(65'536), "", std::nullopt},
        {"GET", "/big/65536?500", nullptr, 500, patterned(65'536), "", std::nullopt},
        {"GET", "/big/3000000", nullptr, 200, patterned(3'000'000), "", std::nullopt},
        // A GET never sends the request's body.
        {"GET", "/echo", bytes_of("secret"), 200, "", "", std::nullopt},
        {"POST", "/echo", bytes_of("ping"), 200, "ping", "ping", "4"},
        {"POST", "/echo", nullptr, 200, "", "", "0"},  // no body: an empty one
        {"GET", "/redirect/3", nullptr, 200, "status 200", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.method, c.path));
        HttpRequest request{
            server.url(c.path), std::string(c.method), {{"x-trace", "ex-1"}}, c.body};
        auto response = runtime.block_on(client.execute(request));
        ASSERT_TRUE(response.has_value()) << response.error().to_string();
        EXPECT_EQ(response->status_code, c.status);
        EXPECT_EQ(text(response->body), c.answer);

        const auto seen = server.requests().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body_seen);
        EXPECT_EQ(seen.header("content-length"), c.length_seen);
        EXPECT_EQ(seen.header("x-trace"), "ex-1");
    }
}

TEST_F(CurlHttpClientTest, ExecuteHoldsASuccessfulBodyToTheLimit) {
    CurlHttpClientConfig config;
    config.max_body_size = 1000;
    CurlHttpClient client(runtime, config);
    struct Case {
        std::string_view path;
        std::optional<std::size_t> kept;  // none: refused as too large
    };
    const Case cases[] = {
        {"/big/1000", 1000},
        {"/big/1001", std::nullopt},
        {"/big/5000000", std::nullopt},
        {"/big/5000?500", 1000},  // an error body is cut at the limit, not refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = runtime.block_on(client.execute(get(c.path)));
        if (!c.kept) {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().kind, HttpError::Kind::BodyTooLarge);
            continue;
        }
        ASSERT_TRUE(response.has_value()) << response.error().to_string();
        EXPECT_EQ(text(response->body), patterned(*c.kept));
    }
}

TEST_F(CurlHttpClientTest, ExecuteRefusesOtherMethodsWithoutTouchingTheNetwork) {
    CurlHttpClient client(runtime);
    for (const std::string method : {"PUT", "get", "post", "DELETE", ""}) {
        SCOPED_TRACE(method);
        auto response = runtime.block_on(
            client.execute({server.url("/status/200"), method, {}, bytes_of("x")}));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().to_string(), "Unsupported HTTP method: " + method);
        EXPECT_EQ(response.error().kind, HttpError::Kind::UnsupportedMethod);
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(CurlHttpClientTest, ExecuteRunsCallsInParallelOnTheDefaultRuntime) {
    corvana_runtime::DefaultRuntime pool(2, 8);
    CurlHttpClient client(pool);
    std::atomic<int> good{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::size_t size = 5000 + static_cast<std::size_t>(t * 10 + i);
                auto response = pool.block_on(client.execute(get(fmt::format("/big/{}", size))));
                if (response && text(response->body) == patterned(size)) ++good;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(good.load(), 40);
}

TEST_F(CurlHttpClientTest, StreamingRefusesOtherMethodsWithoutTouchingTheNetwork) {
    CurlHttpClient client(runtime);
    struct Case {
        bool upload;
        std::string method;
        std::string_view error;
    };
    const Case cases[] = {
        {false, "POST", "Streaming only supports GET, got: POST"},
        {false, "get", "Streaming only supports GET, got: get"},  // exact, case-sensitive
        {true, "GET", "Upload streaming only supports POST, got: GET"},
        {true, "PUT", "Upload streaming only supports POST, got: PUT"},
        {true, "post", "Upload streaming only supports POST, got: post"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        HttpRequest request{server.url("/status/200"), c.method, {}, bytes_of("x")};
        std::optional<HttpError> error;
        if (c.upload) {
            auto result = client.upload_stream(request, std::make_unique<StringReader>("x"), 1);
            ASSERT_FALSE(result.has_value());
            error = result.error();
        } else {
            auto result = client.download_stream(request);
            ASSERT_FALSE(result.has_value());
            error = result.error();
        }
        EXPECT_EQ(error->to_string(), c.error);
        EXPECT_EQ(error->kind, HttpError::Kind::UnsupportedMethod);
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(CurlHttpClientTest, DownloadStreamGivesTheStatusBeforeTheBody) {
    CurlHttpClient client(runtime);
    struct Case {
        std::string_view path;
        std::uint16_t status;
        std::string body;
    };
    const Case cases[] = {
        {"/status/200", 200, "status 200"},
        {"/status/404", 404, "status 404"},  // not an error: the caller checks the status
        {"/status/204", 204, ""},
        {"/big/3000000", 200, patterned(3'000'000)},
        {"/redirect/2", 200, "status 200"},  // the redirects' own bodies are not part of it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto stream = client.download_stream(get(c.path));
        ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
        EXPECT_EQ(stream->status_code, c.status);
        auto drained = drain(*stream->reader);
        ASSERT_TRUE(drained.has_value()) << drained.error().to_string();
        EXPECT_EQ(drained->body, c.body);
        EXPECT_EQ(read_once(*stream->reader), 0u);
    }
}

TEST_F(CurlHttpClientTest, DownloadStreamHandsOutALargeBodyInPieces) {
    CurlHttpClient client(runtime);
    auto stream = client.download_stream(get("/big/5000000"));
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    auto drained = drain(*stream->reader, 4096);
    ASSERT_TRUE(drained.has_value()) << drained.error().to_string();
    EXPECT_EQ(drained->body, patterned(5'000'000));
    EXPECT_GE(drained->reads, 5'000'000u / 4096);
}

TEST_F(CurlHttpClientTest, DownloadStreamEndsAtTheBodyLimit) {
    CurlHttpClientConfig config;
    config.max_body_size = 1000;
    CurlHttpClient client(runtime, config);
    struct Case {
        std::string_view path;
        std::size_t expected;
    };
    const Case cases[] = {
        {"/big/1000000", 1000},
        {"/big/1000", 1000},
        {"/big/999", 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto stream = client.download_stream(get(c.path));
        ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
        auto drained = drain(*stream->reader, 300);
        ASSERT_TRUE(drained.has_value()) << drained.error().to_string();
        EXPECT_EQ(drained->body, patterned(c.expected));
        // Past the limit the reader keeps reporting the end, not an error.
        EXPECT_EQ(read_once(*stream->reader), 0u);
    }
}

TEST_F(CurlHttpClientTest, UploadStreamSendsTheReadersBytesWithTheirLength) {
    CurlHttpClient client(runtime);
    struct Case {
        std::string data;
        std::string_view length_header;
    };
    const Case cases[] = {
        {"", "0"},
        {"hello", "5"},
        {patterned(300'000), "300000"},
        {patterned(1'500'000), "1500000"},  // large enough for curl to ask for 100 Continue
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length_header);
        const std::size_t before = server.hits();
        HttpRequest request = post("/echo", bytes_of("not this"));
        request.headers = {{"x-trace", "up-1"}};
        auto response =
            client.upload_stream(request, std::make_unique<StringReader>(c.data), c.data.size());
        ASSERT_TRUE(response.has_value()) << response.error().to_string();
        EXPECT_EQ(response->status_code, 200);
        EXPECT_EQ(text(response->body), c.data);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& seen = requests.back();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.header("content-length"), c.length_header);
        EXPECT_EQ(seen.header("x-trace"), "up-1");
        EXPECT_EQ(seen.header("content-type"), std::nullopt);
        EXPECT_EQ(seen.body, c.data);
    }
}

TEST_F(CurlHttpClientTest, UploadStreamReadsAnAnswerLikeExecute) {
    CurlHttpClient client(runtime);
    auto not_found =
        client.upload_stream(post("/status/404"), std::make_unique<StringReader>("abc"), 3);
    ASSERT_TRUE(not_found.has_value()) << not_found.error().to_string();
    EXPECT_EQ(not_found->status_code, 404);
    EXPECT_EQ(text(not_found->body), "status 404");

    auto failed =
        client.upload_stream(post("/big/1048576?500"), std::make_unique<StringReader>("abc"), 3);
    ASSERT_TRUE(failed.has_value()) << failed.error().to_string();
    EXPECT_EQ(failed->status_code, 500);
    EXPECT_EQ(text(failed->body), patterned(65'536));
}

TEST_F(CurlHttpClientTest, UploadStreamFailsWithTheReadersError) {
    CurlHttpClient client(runtime);
    auto response = client.upload_stream(
        post("/echo"), std::make_unique<StringReader>(patterned(100'000), 1000, 5000), 100'000);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpError::Kind::BodySource);
    EXPECT_EQ(response.error().to_string(), "reading the request body failed: disk gone: EIO");
}

TEST_F(CurlHttpClientTest, RedirectsAreFollowedOnlyToHttpAndOnlyTenTimes) {
    CurlHttpClient client(runtime);
    struct Case {
        std::string path;
        bool succeeds;
    };
    const Case cases[] = {
        {"/redirect/1", true},
        {"/redirect/10", true},
        {"/redirect/11", false},
        {"/to/ftp://127.0.0.1/file", false},
        {"/to/file:///etc/hostname", false},
        {fmt::format("/to/http://127.0.0.1:{}/status/200", server.port()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto stream = client.download_stream(get(c.path));
        if (!c.succeeds) {
            ASSERT_FALSE(stream.has_value());
            EXPECT_EQ(stream.error().kind, HttpError::Kind::Transport);
            EXPECT_FALSE(stream.error().to_string().empty());
            continue;
        }
        ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
        EXPECT_EQ(stream->status_code, 200);
        EXPECT_EQ(drain(*stream->reader).value_or(Drained{}).body, "status 200");
    }
}

// A redirect must neither take an encrypted request into the clear nor hand the caller's own
// headers (a media token, say) to a host the caller did not name.
TEST_F(CurlHttpClientTest, RedirectsKeepHttpsAndKeepCustomHeadersOnTheirHost) {
    const mivo_test_service::TlsTestAuthority authority;
    TestServer tls_server(route, authority.issue_server({"127.0.0.1", "localhost"}));
    TestServer other(route);
    const auto ca_file = std::filesystem::temp_directory_path() /
                         fmt::format("mivo-http-client-redirect-ca-{}.pem", ::getpid());
    std::ofstream(ca_file) << authority.root_pem();
    CurlHttpClientConfig config;
    config.extra_ca_file = ca_file.string();
    CurlHttpClient client(runtime, config);

    const std::map<std::string, std::string> token{{"x-media-token", "secret"}};
    struct Case {
        std::string name;
        std::string url;
        std::map<std::string, std::string> headers;
        std::optional<std::string> refusal;        // none: followed to "status 200"
        const TestServer* final_server = nullptr;  // where a followed request ends
    };
    const Case cases[] = {
        {"https to plain http",
         tls_server.url(fmt::format("/to/http://127.0.0.1:{}/status/200", other.port())),
         {},
         "refused a redirect from https to http"},
        {"https to plain http on its own host and port",
         tls_server.url(fmt::format("/to/http://127.0.0.1:{}/status/200", tls_server.port())),
         {},
         "refused a redirect from https to http"},
        {"https within its host", tls_server.url("/redirect/2"), token, std::nullopt, &tls_server},
        {"https to another name with headers",
         tls_server.url(fmt::format("/to/https://localhost:{}/status/200", tls_server.port())),
         token,
         fmt::format("refused a redirect to another host (localhost:{}) for a request with "
                     "headers of its own",
                     tls_server.port())},
        {"http to another port with headers",
         server.url(fmt::format("/to/http://127.0.0.1:{}/status/200", other.port())), token,
         fmt::format("refused a redirect to another host (127.0.0.1:{}) for a request with "
                     "headers of its own",
                     other.port())},
        {"http within its host and port with headers", server.url("/redirect/3"), token,
         std::nullopt, &server},
        {"http to another host without headers of its own",
         server.url(fmt::format("/to/http://127.0.0.1:{}/status/200", other.port())),
         {},
         std::nullopt,
         &other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t other_hits = other.hits();
        const HttpRequest request{c.url, "GET", c.headers, nullptr};
        auto streamed = client.download_stream(request);
        auto executed = runtime.block_on(client.execute(request));
        if (c.refusal) {
            ASSERT_FALSE(streamed.has_value());
            ASSERT_FALSE(executed.has_value());
            for (const HttpError& error : {streamed.error(), executed.error()}) {
                EXPECT_EQ(error.kind, HttpError::Kind::Transport);
                EXPECT_EQ(error.to_string(), *c.refusal);
            }
            EXPECT_EQ(other.hits(), other_hits) << "the redirect target was never asked";
            continue;
        }
        ASSERT_TRUE(streamed.has_value()) << streamed.error().to_string();
        ASSERT_TRUE(executed.has_value()) << executed.error().to_string();
        EXPECT_EQ(streamed->status_code, 200);
        EXPECT_EQ(drain(*streamed->reader).value_or(Drained{}).body, "status 200");
        EXPECT_EQ(text(executed->body), "status 200");
        const auto last = c.final_server->requests().back();
        EXPECT_EQ(last.target, "/status/200");
        EXPECT_EQ(last.header("x-media-token"),
                  c.headers.empty() ? std::nullopt : std::optional<std::string>("secret"));
    }
    std::filesystem::remove(ca_file);
}

TEST_F(CurlHttpClientTest, ASilentServerIsAbandoned) {
    CurlHttpClientConfig config;
    config.connect_timeout = std::chrono::milliseconds(500);
    config.low_speed_time = std::chrono::seconds(1);
    CurlHttpClient client(runtime, config);

    auto download = client.download_stream(get("/stall"));
    ASSERT_FALSE(download.has_value());
    EXPECT_EQ(download.error().kind, HttpError::Kind::Transport);

    auto upload = client.upload_stream(post("/stall"), std::make_unique<StringReader>("abc"), 3);
    ASSERT_FALSE(upload.has_value());
    EXPECT_EQ(upload.error().kind, HttpError::Kind::Transport);
}

TEST_F(CurlHttpClientTest, ASlowReaderIsNotTakenForAStalledHost) {
    CurlHttpClientConfig config;
    config.low_speed_time = std::chrono::seconds(1);
    CurlHttpClient client(runtime, config);
    auto stream = client.download_stream(get("/big/2000000"));
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    std::vector<std::uint8_t> first(4096);
    ASSERT_EQ(stream->reader->read(first).value_or(0), 4096u);
    // Longer than the low-speed window: the transfer rests while the reader does.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto rest = drain(*stream->reader);
    ASSERT_TRUE(rest.has_value()) << rest.error().to_string();
    EXPECT_EQ(std::string(first.begin(), first.end()) + rest->body, patterned(2'000'000));
}

TEST_F(CurlHttpClientTest, ARefusedConnectionFailsWithCurlsText) {
    std::uint16_t closed_port = 0;
    {
        TestServer gone(route);
        closed_port = gone.port();
    }
    CurlHttpClient client(runtime);
    const HttpRequest request{fmt::format("http://127.0.0.1:{}/", closed_port), "GET", {}, nullptr};
    auto executed = runtime.block_on(client.execute(request));
    auto streamed = client.download_stream(request);
    ASSERT_FALSE(executed.has_value());
    ASSERT_FALSE(streamed.has_value());
    for (const HttpError& error : {executed.error(), streamed.error()}) {
        EXPECT_EQ(error.kind, HttpError::Kind::Transport);
        EXPECT_TRUE(error.to_string().starts_with("Couldn't connect to server"))
            << error.to_string();
    }
}

TEST_F(CurlHttpClientTest, TlsPeersMustChainToTheSystemStoreOrAnAddedAuthority) {
    const mivo_test_service::TlsTestAuthority authority;
    TestServer tls_server(route, authority.issue_server({"127.0.0.1"}));
    const auto ca_file = std::filesystem::temp_directory_path() /
                         fmt::format("mivo-http-client-ca-{}.pem", ::getpid());
    std::ofstream(ca_file) << authority.root_pem();

    struct Case {
        std::string_view name;
        std::optional<std::string> extra_ca_file;
        bool succeeds;
    };
    const Case cases[] = {
        {"system store only", std::nullopt, false},  // a made-up authority is not trusted
        {"test authority added", ca_file.string(), true},
        {"unreadable authority file", (ca_file.parent_path() / "missing.pem").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CurlHttpClientConfig config;
        config.extra_ca_file = c.extra_ca_file;
        CurlHttpClient client(runtime, config);
        auto stream = client.download_stream({tls_server.url("/status/200"), "GET", {}, nullptr});
        if (!c.succeeds) {
            ASSERT_FALSE(stream.has_value());
            EXPECT_EQ(stream.error().kind, HttpError::Kind::Transport);
            continue;
        }
        ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
        EXPECT_EQ(stream->status_code, 200);
        EXPECT_EQ(drain(*stream->reader).value_or(Drained{}).body, "status 200");
    }
    std::filesystem::remove(ca_file);
}

TEST_F(CurlHttpClientTest, HeadersThatWouldSplitTheRequestAreRefused) {
    CurlHttpClient client(runtime);
    const std::pair<std::string, std::string> cases[] = {
        {"x-a", "1\r\nx-b: 2"},
        {"x-a\r\nx-b", "2"},
        {"", "value"},
        {"x a", "value"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        HttpRequest request = get("/status/200");
        request.headers = {{name, value}};
        auto stream = client.download_stream(request);
        ASSERT_FALSE(stream.has_value());
        EXPECT_EQ(stream.error().kind, HttpError::Kind::InvalidRequest);
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(CurlHttpClientTest, IdleConnectionsAreReused) {
    CurlHttpClient client(runtime);
    for (int i = 0; i < 3; ++i) {
        auto stream = client.download_stream(get("/status/200"));
        ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
        ASSERT_EQ(drain(*stream->reader).value_or(Drained{}).body, "status 200");
    }
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(CurlHttpClientTest, CallsFromSeveralThreadsAtOnceEachGetTheirAnswer) {
    CurlHttpClient client(runtime);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::size_t size = 1000 + static_cast<std::size_t>(t * 100 + i);
                auto stream = client.download_stream(get(fmt::format("/big/{}", size)));
                if (!stream) continue;
                auto drained = drain(*stream->reader, 512);
                if (drained && drained->body == patterned(size)) ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace corvana_http_client
