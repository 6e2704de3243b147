#pragma once

// An HTTP client for tests that answers whole requests only: streaming is not offered. A test
// writes its `execute`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "corvana_http_client/http_client.hpp"

namespace corvana::testing {

class WholeRequestHttp : public corvana_http_client::HttpClient {
  public:
    bool supports_download_stream() const override { return false; }
    std::expected<corvana_http_client::DownloadStream, corvana_http_client::HttpError>
    download_stream(const corvana_http_client::HttpRequest&) override {
        return std::unexpected(corvana_http_client::HttpError{});
    }
    bool supports_upload_stream() const override { return false; }
    std::expected<corvana_http_client::HttpResponse, corvana_http_client::HttpError> upload_stream(
        const corvana_http_client::HttpRequest&, std::unique_ptr<corvana_http_client::ByteReader>,
        std::uint64_t) override {
        return std::unexpected(corvana_http_client::HttpError{});
    }
    std::optional<corvana_http_client::SizeRecord> size_record() const override {
        return std::nullopt;
    }
};

}  // namespace corvana::testing
