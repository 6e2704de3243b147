#pragma once

// The media upload request and the reading of the resume probe's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvana_binary/service.hpp"
#include "corvana_http_client/http_client.hpp"

namespace corvana_core::upload {

// A POST to "https://" host path "/" token "?auth=" auth "&token=" token, with "&file_offset="
// and the offset when resuming. The parts go in unescaped, as the media host hands them out. The
// caller supplies the body.
corvana_http_client::HttpRequest build_upload_request(
    std::string_view host, std::string_view path, std::string_view auth, std::string_view token,
    std::optional<std::uint64_t> resume_offset,
    std::string_view origin = corvana_binary::service::web_origin);

// What the host already holds of a file, from the answer to a resume probe.
struct ResumableUpload {
    // The file is on the host already.
    struct Complete {
        std::string url;
        std::string direct_path;
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    // The host holds the first `offset` bytes.
    struct ResumeFrom {
        std::uint64_t offset = 0;
        friend bool operator==(const ResumeFrom&, const ResumeFrom&) = default;
    };
    struct Restart {
        friend bool operator==(const Restart&, const Restart&) = default;
    };
    std::variant<Complete, ResumeFrom, Restart> value;

    // Never fails: an answer that cannot be read costs a full upload.
    static ResumableUpload from_json(const corvana_http_client::HttpResponse& response,
                                     std::uint64_t total_size);
    friend bool operator==(const ResumableUpload&, const ResumableUpload&) = default;
};

}  // namespace corvana_core::upload
