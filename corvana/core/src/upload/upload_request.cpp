#include "corvana_core/upload/upload_request.hpp"

#include <limits>
#include <memory>

#include <fmt/format.h>

#include "corvana_binary/parse_int.hpp"
#include "corvana_json/value.hpp"

namespace corvana_core::upload {

corvana_http_client::HttpRequest build_upload_request(std::string_view host, std::string_view path,
                                                      std::string_view auth, std::string_view token,
                                                      std::optional<std::uint64_t> resume_offset,
                                                      std::string_view origin) {
    corvana_http_client::HttpRequest request;
    request.url = fmt::format("https://{}{}/{}?auth={}&token={}", host, path, token, auth, token);
    if (resume_offset) request.url += fmt::format("&file_offset={}", *resume_offset);
    request.method = "POST";
    request.headers.emplace("Content-Type", "application/octet-stream");
    request.headers.emplace("Origin", std::string(origin));
    return request;
}

namespace {

struct ProbeAnswer {
    std::optional<std::string> url;
    std::optional<std::string> direct_path;
    std::optional<std::string> resume;
};

// An object whose "url", "direct_path" and "resume" are texts when present (null counts as
// absent); each at most once. Anything else is no answer.
std::optional<ProbeAnswer> read_answer(std::string_view body) {
    auto value = corvana_json::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    ProbeAnswer answer;
    bool seen[3] = {false, false, false};
    for (const auto& member : value->members()) {
        std::optional<std::string>* slot = nullptr;
        std::size_t index = 0;
        if (member.key == "url") {
            slot = &answer.url;
            index = 0;
        } else if (member.key == "direct_path") {
            slot = &answer.direct_path;
            index = 1;
        } else if (member.key == "resume") {
            slot = &answer.resume;
            index = 2;
        } else {
            continue;
        }
        if (seen[index]) return std::nullopt;
        seen[index] = true;
        if (member.value.is_null()) continue;
        const std::string* text = member.value.string();
        if (!text) return std::nullopt;
        *slot = *text;
    }
    return answer;
}

}  // namespace

ResumableUpload ResumableUpload::from_json(const corvana_http_client::HttpResponse& response,
                                           std::uint64_t total_size) {
    const ResumableUpload restart{Restart{}};
    if (response.status_code > 399) return restart;
    const std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                                response.body.size());
    auto answer = read_answer(body);
    if (!answer || !answer->resume) return restart;
    if (*answer->resume == "complete") {
        if (!answer->url || !answer->direct_path) return restart;
        return {Complete{std::move(*answer->url), std::move(*answer->direct_path)}};
    }
    auto offset = corvana_binary::parse_unsigned(*answer->resume,
                                                 std::numeric_limits<std::uint64_t>::max());
    if (!offset || *offset == 0 || *offset >= total_size) return restart;
    return {ResumeFrom{*offset}};
}

}  // namespace corvana_core::upload
