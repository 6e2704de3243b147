#pragma once

// GraphQL queries over info-queries of namespace "w:mex": the request, the IQ, and the reading of
// the JSON answer into records or one fatal error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_json/value.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::mex {

inline constexpr std::string_view log_target = "Mex";

struct MexRequest {
    std::string name;    // the operation's name, for the warning and the fatal error
    std::string doc_id;  // the persisted id, decimal digits
    std::vector<std::uint8_t> body;  // compact JSON: {"variables": {...}}
};

struct MexErrorExtensions {
    std::optional<std::int32_t> error_code;
    std::optional<bool> is_summary;
    std::optional<bool> is_retryable;
    std::optional<std::string> severity;
    friend bool operator==(const MexErrorExtensions&, const MexErrorExtensions&) = default;
};

struct MexGraphQLError {
    std::string message;
    std::optional<MexErrorExtensions> extensions;
    friend bool operator==(const MexGraphQLError&, const MexGraphQLError&) = default;
};

struct MexResponse {
    std::optional<corvana_json::Value> data;  // absent or null: none
    std::optional<std::vector<MexGraphQLError>> errors;
    friend bool operator==(const MexResponse&, const MexResponse&) = default;
};

// The failure of an answer that carries GraphQL errors; it travels as the typed cause of a
// general error.
struct MexFatalError {
    std::string query;
    std::int32_t code = 500;
    std::string message;

    // "MEX fatal error (query={}, code={}): {}"
    std::string to_string() const;
    // MexFatalError { query: "...", code: 500, message: "..." }
    std::string debug_string() const;
    friend bool operator==(const MexFatalError&, const MexFatalError&) = default;
};

// "get" in "w:mex": <query query_id=doc_id> with the body as bytes.
InfoQuery build_query_iq(const MexRequest& request);
// Reads the answer's first direct <result>; an answer with errors fails with a `MexFatalError`.
std::expected<MexResponse, corvana_runtime::Error> parse_response(const MexRequest& request,
                                                                  const corvana_binary::NodeRef& response);
// The JSON document alone, as `parse_response` reads it.
std::expected<MexResponse, corvana_json::Error> read_response(std::string_view json);

}  // namespace corvana_core::mex
