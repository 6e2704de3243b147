#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <curl/curl.h>

#include "corvana_http_client/byte_reader.hpp"
#include "corvana_http_client/http_client.hpp"
#include "corvana_http_client/http_error.hpp"
#include "curl_agent.hpp"

namespace corvana_http_client {

struct NoBody {};
struct BytesBody {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // none: an empty body
};
struct StreamBody {
    ByteReader* reader;  // owned by the caller for the whole transfer
    std::uint64_t length;
};
using RequestBody = std::variant<NoBody, BytesBody, StreamBody>;

enum class BodyMode {
    Collect,  // the whole body into memory, within the limits of an answer
    Stream,   // pulled by the caller through read_some
};

// One request on a pooled slot, driven by the slot's multi handle on the calling thread. Pumping
// the transfer only when the caller asks for more is what lets a download be pulled.
class CurlTransfer {
public:
    static std::expected<std::unique_ptr<CurlTransfer>, HttpError> open(
        std::shared_ptr<CurlAgent> agent, const HttpRequest& request, RequestBody body,
        BodyMode mode);

    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Collect mode: runs the request to its end and reads the answer.
    std::expected<HttpResponse, HttpError> collect();
    // Stream mode: waits for the final status.
    std::expected<std::uint16_t, HttpError> wait_for_head();
    // Stream mode: the next bytes of the body; 0 at its end.
    std::expected<std::size_t, HttpError> read_some(std::span<std::uint8_t> buffer);

private:
    CurlTransfer(std::shared_ptr<CurlAgent> agent, std::unique_ptr<CurlSlot> slot, BodyMode mode);

    std::expected<void, HttpError> configure(const HttpRequest& request, const RequestBody& body);
    template <class Stop>
    void pump_until(Stop stop);
    void take_messages();
    // The status of the last head curl has read so far.
    std::uint16_t response_code() const;
    void set_head();
    std::uint16_t final_status() const;
    std::size_t available() const { return body_.size() - consumed_; }
    HttpError transport_error() const;
    // Why the redirect of the head just read must not be followed, if it must not.
    std::optional<HttpError> check_redirect() const;

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_upload(char* data, std::size_t size, std::size_t count, void* self);

    std::shared_ptr<CurlAgent> agent_;
    std::unique_ptr<CurlSlot> slot_;
    BodyMode mode_;
    bool added_ = false;

    curl_slist* headers_ = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> post_bytes_;
    ByteReader* upload_ = nullptr;
    std::optional<HttpError> upload_error_;
    char error_buffer_[CURL_ERROR_SIZE] = {};

    std::optional<Endpoint> asked_;  // of the request's own URL
    bool custom_headers_ = false;
    std::string location_;  // of the head being read
    std::optional<HttpError> refused_redirect_;

    bool head_done_ = false;
    std::uint16_t status_ = 0;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    std::optional<CURLMcode> multi_failure_;

    // Collect mode: the body read so far. Stream mode: bytes received, of which the first
    // `consumed_` were handed out.
    std::vector<std::uint8_t> body_;
    std::size_t consumed_ = 0;
    bool body_too_large_ = false;
    bool paused_ = false;
};

}  // namespace corvana_http_client
