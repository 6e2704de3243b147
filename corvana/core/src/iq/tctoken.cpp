#include "corvana_core/iq/tctoken.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "corvana_binary/parse_int.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core::tctoken {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_runtime::Error;
namespace log = corvana_runtime::log;

namespace {

constexpr std::int64_t max_duration = 15552000;  // 180 days

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The required signed decimal "t".
std::expected<std::int64_t, Error> read_t(const NodeRef& node) {
    auto text = node.attr_string("t");
    if (!text) return std::unexpected(Error("missing required attribute t"));
    auto value = corvana_binary::parse_i64(text->view());
    if (!value) {
        return std::unexpected(Error::from(corvana_binary::BinaryError(corvana_binary::BinaryError::AttrParse{
            fmt::format("Failed to parse i64 from '{}' for key '{}': {}", text->view(), "t",
                        corvana_binary::describe(value.error()))})));
    }
    return *value;
}

}  // namespace

Node tctoken_node(std::span<const std::uint8_t> token) { return NodeBuilder("tctoken").bytes(copy(token)).build(); }

Node cstoken_node(std::span<const std::uint8_t> token) { return NodeBuilder("cstoken").bytes(copy(token)).build(); }

std::array<std::uint8_t, 32> compute_cstoken(std::span<const std::uint8_t> nct_salt, const Jid& lid) {
    const std::string text = Jid(lid.user.view(), lid.server).to_string();
    std::array<std::uint8_t, 32> mac{};
    unsigned int length = 0;
    static const std::uint8_t no_key = 0;
    const std::uint8_t* key = nct_salt.empty() ? &no_key : nct_salt.data();
    if (HMAC(EVP_sha256(), key, static_cast<int>(nct_salt.size()), reinterpret_cast<const unsigned char*>(text.data()),
             text.size(), mac.data(), &length) == nullptr)
        std::abort();  // the hash is always available; its absence is not a state to run in
    return mac;
}

bool is_expired(std::int64_t t, const TcTokenBucketParams& params, std::int64_t now_ms) {
    const std::int64_t duration = std::clamp<std::int64_t>(params.duration, 1, max_duration);
    const std::int64_t buckets = std::max<std::int64_t>(params.num_buckets, 1);
    const std::int64_t current = (now_ms / 1000) / duration;
    // The server's bucket count is unbounded: a count past the current bucket puts the cutoff
    // before every representable time, so nothing has expired.
    std::int64_t first_valid = 0;
    if (__builtin_sub_overflow(current, buckets - 1, &first_valid)) return false;
    std::int64_t cutoff = 0;
    if (__builtin_mul_overflow(duration, first_valid, &cutoff)) return first_valid > 0;
    return t < cutoff;
}

std::expected<std::vector<NotifiedTcToken>, Error> parse_notification(const NodeRef& notification) {
    const NodeRef* tokens = notification.children() ? notification.child_by_tag("tokens") : nullptr;
    if (!tokens) return std::unexpected(Error("<tokens> child not found"));
    std::vector<NotifiedTcToken> out;
    if (!tokens->children()) return out;
    for (const NodeRef& token : *tokens->children()) {
        if (token.tag.view() != "token") continue;
        auto type = token.attr_string("type");
        if (!type || type->view() != "trusted_contact") continue;
        auto t = read_t(token);
        if (!t) return std::unexpected(std::move(t.error()));
        auto bytes = token.bytes();
        if (!bytes) {
            log::warn(log_target, "Notification token node has no binary content, skipping");
            continue;
        }
        out.push_back({copy(*bytes), *t});
    }
    return out;
}

InfoQuery build_issue_iq(const IssueTokensRequest& request) {
    std::vector<Node> entries;
    entries.reserve(request.jids.size());
    const std::string t = std::to_string(request.t);
    for (const Jid& jid : request.jids)
        entries.push_back(
            NodeBuilder("token").attr_jid("jid", jid).attr("t", t).attr("type", "trusted_contact").build());
    Node tokens = NodeBuilder("tokens").children(std::move(entries)).build();
    return InfoQuery::set("privacy", Jid("", JidServer::Pn), NodeContent{NodeContent::Nodes{std::move(tokens)}});
}

std::expected<std::vector<TcToken>, Error> parse_tokens(const NodeRef& response) {
    std::vector<TcToken> out;
    const NodeRef* tokens = response.children() ? response.child_by_tag("tokens") : nullptr;
    if (!tokens || !tokens->children()) return out;
    for (const NodeRef& token : *tokens->children()) {
        if (token.tag.view() != "token") continue;
        if (!token.attr("jid")) return std::unexpected(Error("missing required attribute jid"));
        corvana_binary::AttrParser attrs(token);
        auto jid = attrs.jid_owned("jid", true);
        if (!jid) return std::unexpected(Error::from(attrs.take_errors().front()));
        auto t = read_t(token);
        if (!t) return std::unexpected(std::move(t.error()));
        auto bytes = token.bytes();
        if (!bytes) {
            log::warn(log_target, "Token node for {} has no binary content, skipping", *jid);
            continue;
        }
        out.push_back({std::move(*jid), *t, copy(*bytes)});
    }
    return out;
}

}  // namespace corvana_core::tctoken
