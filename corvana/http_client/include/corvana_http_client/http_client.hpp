#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_http_client/byte_reader.hpp"
#include "corvana_http_client/http_error.hpp"
#include "corvana_runtime/runtime.hpp"

// The protocol client's plain HTTPS interface: media transfers, the version lookup and a few
// requests of the application's worker all go through it.
namespace corvana_http_client {

struct HttpRequest {
    std::string url;  // absolute
    // Only "GET" and "POST" are served, compared exactly.
    std::string method;
    // Each entry is sent as one request header, in this order.
    std::map<std::string, std::string> headers;
    // Sent only with "POST"; none is sent as an empty body.
    std::shared_ptr<const std::vector<std::uint8_t>> body;
};

struct HttpResponse {
    std::uint16_t status_code = 0;
    std::vector<std::uint8_t> body;
};

struct DownloadStream {
    std::uint16_t status_code = 0;
    // The response body; reports its end after the client's body limit at the latest.
    std::unique_ptr<ByteReader> reader;
};

// Three figures an implementation may report about its buffers; which it fills is its own.
struct SizeRecord {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> second;
    std::optional<std::uint64_t> third;
    friend bool operator==(const SizeRecord&, const SizeRecord&) = default;
};

// Every status is an answer: only a failure to complete the exchange is an error.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Runs the request without blocking the caller's thread; the body is held whole in memory.
    // A job that has started runs to its end even when the caller stops waiting.
    virtual corvana_runtime::Task<std::expected<HttpResponse, HttpError>> execute(
        HttpRequest request) = 0;

    virtual bool supports_download_stream() const = 0;
    // A "GET" whose body is read as it arrives. Blocks until the status is known: call it from the
    // blocking pool, as the reader's reads block too.
    virtual std::expected<DownloadStream, HttpError> download_stream(
        const HttpRequest& request) = 0;

    virtual bool supports_upload_stream() const = 0;
    // A "POST" whose body of `content_length` bytes is streamed from `reader` (the request's own
    // body is not used). Blocks: call it from the blocking pool.
    virtual std::expected<HttpResponse, HttpError> upload_stream(const HttpRequest& request,
                                                                 std::unique_ptr<ByteReader> reader,
                                                                 std::uint64_t content_length) = 0;

    virtual std::optional<SizeRecord> size_record() const = 0;
};

}  // namespace corvana_http_client
