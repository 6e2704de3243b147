#include "corvana_http_client/curl_http_client.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "curl_agent.hpp"
#include "curl_transfer.hpp"

namespace corvana_http_client {

namespace {

using ResponseResult = std::expected<HttpResponse, HttpError>;

ResponseResult run_request(const std::shared_ptr<CurlAgent>& agent, const HttpRequest& request) {
    RequestBody body;
    if (request.method == "GET") {
        body = NoBody{};  // a GET never carries the request's body
    } else if (request.method == "POST") {
        body = BytesBody{request.body};
    } else {
        return std::unexpected(HttpError{HttpError::Kind::UnsupportedMethod,
                                         fmt::format("Unsupported HTTP method: {}", request.method),
                                         {}});
    }
    auto transfer = CurlTransfer::open(agent, request, std::move(body), BodyMode::Collect);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    return (*transfer)->collect();
}

// Runs on the blocking pool. The job owns everything it touches, so it can finish after the
// awaiting task and the client are gone.
corvana_runtime::Task<ResponseResult> run_on_pool(corvana_runtime::Runtime& runtime,
                                                  std::shared_ptr<CurlAgent> agent,
                                                  HttpRequest request) {
    std::function<ResponseResult()> job = [agent = std::move(agent), request = std::move(request)] {
        return run_request(agent, request);
    };
    // Named before the co_await: g++ 12 mishandles temporaries that need destruction there.
    auto ran = corvana_runtime::run_blocking(runtime, std::move(job));
    try {
        co_return co_await std::move(ran);
    } catch (const std::exception& e) {
        co_return std::unexpected(HttpError{HttpError::Kind::Join, "task panicked", {e.what()}});
    } catch (...) {
        co_return std::unexpected(HttpError{HttpError::Kind::Join, "task panicked", {}});
    }
}

// The body of a streamed download, ending at the client's body limit.
class DownloadReader final : public ByteReader {
public:
    DownloadReader(std::unique_ptr<CurlTransfer> transfer, std::uint64_t limit)
        : transfer_(std::move(transfer)), remaining_(limit) {}

    std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) override {
        if (!transfer_) return 0;
        if (buffer.empty()) return 0;
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
        auto read = transfer_->read_some(buffer.first(wanted));
        if (!read) return read;
        remaining_ -= *read;
        // Done with the body: hand the handle back now rather than when the reader goes.
        if (*read == 0 || remaining_ == 0) transfer_.reset();
        return read;
    }

private:
    std::unique_ptr<CurlTransfer> transfer_;
    std::uint64_t remaining_;
};

}  // namespace

CurlHttpClient::CurlHttpClient(corvana_runtime::Runtime& runtime, CurlHttpClientConfig config)
    : runtime_(runtime), agent_(std::make_shared<CurlAgent>(std::move(config))) {}

CurlHttpClient::~CurlHttpClient() = default;

corvana_runtime::Task<std::expected<HttpResponse, HttpError>> CurlHttpClient::execute(
    HttpRequest request) {
    // Not a coroutine itself: the task must not reach back into this object once started.
    return run_on_pool(runtime_, agent_, std::move(request));
}

std::expected<DownloadStream, HttpError> CurlHttpClient::download_stream(
    const HttpRequest& request) {
    if (request.method != "GET")
        return std::unexpected(
            HttpError{HttpError::Kind::UnsupportedMethod,
                      fmt::format("Streaming only supports GET, got: {}", request.method),
                      {}});
    auto transfer = CurlTransfer::open(agent_, request, NoBody{}, BodyMode::Stream);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    auto status = (*transfer)->wait_for_head();
    if (!status) return std::unexpected(std::move(status.error()));
    return DownloadStream{*status, std::make_unique<DownloadReader>(
                                       std::move(*transfer), agent_->config().max_body_size)};
}

std::expected<HttpResponse, HttpError> CurlHttpClient::upload_stream(
    const HttpRequest& request, std::unique_ptr<ByteReader> reader, std::uint64_t content_length) {
    if (request.method != "POST")
        return std::unexpected(
            HttpError{HttpError::Kind::UnsupportedMethod,
                      fmt::format("Upload streaming only supports POST, got: {}", request.method),
                      {}});
    auto transfer = CurlTransfer::open(agent_, request, StreamBody{reader.get(), content_length},
                                       BodyMode::Collect);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    return (*transfer)->collect();
}

std::optional<SizeRecord> CurlHttpClient::size_record() const {
    if (!agent_->config().size_record_enabled) return std::nullopt;
    return SizeRecord{0, 0, std::nullopt};
}

}  // namespace corvana_http_client
