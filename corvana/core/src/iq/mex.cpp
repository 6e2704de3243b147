#include "corvana_core/iq/mex.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "corvana_json/record.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core::mex {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_json::field;
using corvana_json::Need;
using corvana_json::record_form;
using corvana_runtime::Error;
namespace log = corvana_runtime::log;

namespace {

// Any JSON value, kept as it is.
struct AnyValue {
    using type = corvana_json::Value;
    std::expected<type, corvana_json::Error> read(const corvana_json::Value& v) const { return v; }
    void write(corvana_json::Writer& w, const type& v) const { w.value(v); }
};

const auto extensions_form = record_form<MexErrorExtensions>(
    "MexErrorExtensions", field("error_code", &MexErrorExtensions::error_code, Need::Optional),
    field("is_summary", &MexErrorExtensions::is_summary, Need::Optional),
    field("is_retryable", &MexErrorExtensions::is_retryable, Need::Optional),
    field("severity", &MexErrorExtensions::severity, Need::Optional));

const auto error_form = record_form<MexGraphQLError>(
    "MexGraphQLError", field("message", &MexGraphQLError::message),
    field("extensions", &MexGraphQLError::extensions, Need::Optional,
          corvana_json::Optional<decltype(extensions_form)>{extensions_form}));

const auto response_form = record_form<MexResponse>(
    "MexResponse", field("data", &MexResponse::data, Need::Optional, corvana_json::Optional<AnyValue>{}),
    field("errors", &MexResponse::errors, Need::Optional,
          corvana_json::Optional<corvana_json::List<decltype(error_form)>>{{error_form}}));

constexpr std::array<std::string_view, 5> stale_id_patterns{"doc_id", "persistedquery", "persisted query",
                                                            "document not found", "unknown query"};

bool looks_like_stale_id(std::string_view message) {
    std::string lower(message);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::ranges::any_of(stale_id_patterns,
                               [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

const MexGraphQLError& choose(const std::vector<MexGraphQLError>& errors) {
    for (const auto& e : errors)
        if (e.extensions && e.extensions->is_summary == true) return e;
    for (const auto& e : errors)
        if (e.extensions && e.extensions->error_code) return e;
    return errors.front();
}

}  // namespace

std::string MexFatalError::to_string() const {
    return fmt::format("MEX fatal error (query={}, code={}): {}", query, code, message);
}

std::string MexFatalError::debug_string() const {
    return fmt::format("MexFatalError {{ query: {}, code: {}, message: {} }}", corvana_runtime::debug_quoted(query),
                       code, corvana_runtime::debug_quoted(message));
}

InfoQuery build_query_iq(const MexRequest& request) {
    Node query = NodeBuilder("query").attr("query_id", request.doc_id).bytes(request.body).build();
    return InfoQuery::get("w:mex", Jid("", JidServer::Pn), NodeContent{NodeContent::Nodes{std::move(query)}});
}

std::expected<MexResponse, corvana_json::Error> read_response(std::string_view json) {
    return corvana_json::read_text(json, response_form);
}

std::expected<MexResponse, Error> parse_response(const MexRequest& request, const NodeRef& response) {
    const NodeRef* result = response.children() ? response.child_by_tag("result") : nullptr;
    if (!result) return std::unexpected(Error("Missing <result> node in MEX response"));
    std::string_view json;
    if (auto bytes = result->bytes()) {
        json = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    } else if (const auto* text = result->text()) {
        json = text->view();
    } else {
        return std::unexpected(Error("MEX result node content is not binary or string"));
    }
    auto read = read_response(json);
    if (!read) return std::unexpected(Error::from(std::move(read.error())));
    if (!read->errors || read->errors->empty()) return std::move(*read);

    const MexGraphQLError& chosen = choose(*read->errors);
    if (looks_like_stale_id(chosen.message)) {
        log::warn(log_target,
                  "MEX query '{}' (doc_id={}) looks like a stale persisted-query id: {}. Refresh "
                  "corvana_core::iq::mex_operations from the latest web client bundle.",
                  request.name, request.doc_id, chosen.message);
    }
    const std::int32_t code = chosen.extensions && chosen.extensions->error_code ? *chosen.extensions->error_code : 500;
    return std::unexpected(Error::from(MexFatalError{request.name, code, chosen.message}));
}

}  // namespace corvana_core::mex
