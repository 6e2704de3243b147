#pragma once

// Privacy (trusted-contact) tokens: the stanza children that carry one, the validity window, the
// token notification and the "privacy" IQ that asks the server to issue tokens.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::tctoken {

inline constexpr std::string_view log_target = "TcToken";

struct TcToken {
    corvana_binary::Jid jid;
    std::int64_t t = 0;  // seconds
    std::vector<std::uint8_t> token;
    friend bool operator==(const TcToken&, const TcToken&) = default;
};

// A token of a notification; the handler decides whom it belongs to.
struct NotifiedTcToken {
    std::vector<std::uint8_t> token;
    std::int64_t t = 0;
    friend bool operator==(const NotifiedTcToken&, const NotifiedTcToken&) = default;
};

// The validity window, from the server's properties; used clamped (see `is_expired`).
struct TcTokenBucketParams {
    std::int64_t duration = 0;     // seconds per bucket, used as 1 to 15552000
    std::int64_t num_buckets = 0;  // used as at least 1
};

struct IssueTokensRequest {
    std::vector<corvana_binary::Jid> jids;
    std::uint64_t t = 0;
};

corvana_binary::Node tctoken_node(std::span<const std::uint8_t> token);
corvana_binary::Node cstoken_node(std::span<const std::uint8_t> token);
// The locally computed token for a recipient: HMAC-SHA256 keyed with the device's `nct_salt` over
// the text form of the recipient's LID address without its device part.
std::array<std::uint8_t, 32> compute_cstoken(std::span<const std::uint8_t> nct_salt, const corvana_binary::Jid& lid);

// A token stays valid through the current bucket and the `num_buckets - 1` before it. `now_ms` is
// the client clock's milliseconds since the Unix epoch.
bool is_expired(std::int64_t t, const TcTokenBucketParams& params, std::int64_t now_ms);

std::expected<std::vector<NotifiedTcToken>, corvana_runtime::Error> parse_notification(
    const corvana_binary::NodeRef& notification);
InfoQuery build_issue_iq(const IssueTokensRequest& request);
std::expected<std::vector<TcToken>, corvana_runtime::Error> parse_tokens(
    const corvana_binary::NodeRef& response);

}  // namespace corvana_core::tctoken
