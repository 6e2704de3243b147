#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "corvana_http_client/http_client.hpp"

namespace corvana_http_client {

struct CurlHttpClientConfig {
    std::size_t input_buffer_size = 16 * 1024;
    std::size_t output_buffer_size = 16 * 1024;
    // Idle connections kept for reuse, in all and towards one scheme, host and port.
    std::size_t max_idle_connections = 3;
    std::size_t max_idle_connections_per_host = 2;
    bool size_record_enabled = true;
    // Limit of a successful answer's body, and where a streamed body ends.
    std::uint64_t max_body_size = std::uint64_t{2} * 1024 * 1024 * 1024;
    // A host that does not take the connection, or stalls a transfer below `low_speed_limit`
    // bytes per second for `low_speed_time`, fails the request instead of pinning its thread.
    std::chrono::milliseconds connect_timeout{30'000};
    std::uint32_t low_speed_limit = 1;
    std::chrono::seconds low_speed_time{60};
    // A PEM file of certificate authorities trusted besides the system's store (tests).
    std::optional<std::string> extra_ca_file;

    // The client the protocol client's builder makes when it is given none.
    static CurlHttpClientConfig builder_default() { return {}; }
    // The application worker's client, which reports no size record.
    static CurlHttpClientConfig worker() {
        CurlHttpClientConfig config;
        config.size_record_enabled = false;
        return config;
    }
};

class CurlAgent;

// The HTTP client on libcurl. Requests made from several threads at once share a small pool of
// connections; the object itself holds no lock and may be shared freely.
class CurlHttpClient final : public HttpClient {
public:
    // `runtime` runs the blocking jobs of `execute` and must outlive the calls made to it.
    explicit CurlHttpClient(corvana_runtime::Runtime& runtime,
                            CurlHttpClientConfig config = CurlHttpClientConfig::builder_default());
    ~CurlHttpClient() override;

    corvana_runtime::Task<std::expected<HttpResponse, HttpError>> execute(
        HttpRequest request) override;
    bool supports_download_stream() const override { return true; }
    std::expected<DownloadStream, HttpError> download_stream(const HttpRequest& request) override;
    bool supports_upload_stream() const override { return true; }
    std::expected<HttpResponse, HttpError> upload_stream(const HttpRequest& request,
                                                         std::unique_ptr<ByteReader> reader,
                                                         std::uint64_t content_length) override;
    std::optional<SizeRecord> size_record() const override;

private:
    corvana_runtime::Runtime& runtime_;
    // Shared with running jobs and open download readers, which may outlive this object.
    std::shared_ptr<CurlAgent> agent_;
};

}  // namespace corvana_http_client
