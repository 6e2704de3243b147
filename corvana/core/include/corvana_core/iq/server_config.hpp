#pragma once

// The server's configuration queries: its properties (namespace "abt") and the media connection
// (namespace "w:m"), which names the media hosts and the authorisation for media transfers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

namespace props {

struct PropsRequest {
    std::optional<std::string> hash;
    std::optional<std::uint32_t> refresh_id;
};

struct PropsResponse {
    std::vector<std::pair<std::uint32_t, std::string>> props;  // (config code, value), in order
    std::optional<std::string> ab_key;
    std::optional<std::string> hash;
    std::optional<std::uint32_t> refresh;
    std::optional<std::uint32_t> refresh_id;
    bool delta_update = false;
    friend bool operator==(const PropsResponse&, const PropsResponse&) = default;
};

InfoQuery build_iq(const PropsRequest& request);
// Reads the encoded answer (a frame payload, flag byte first) child by child.
std::expected<PropsResponse, corvana_runtime::Error> parse_response(corvana_binary::SharedBytes payload);

}  // namespace props

namespace mediaconn {

// "primary" (or no type), "fallback", or any other text.
struct MediaHostType {
    struct Primary {
        friend bool operator==(const Primary&, const Primary&) = default;
    };
    struct Fallback {
        friend bool operator==(const Fallback&, const Fallback&) = default;
    };
    std::variant<Primary, Fallback, std::string> value;
    bool is_primary() const { return std::holds_alternative<Primary>(value); }
    friend bool operator==(const MediaHostType&, const MediaHostType&) = default;
};

// All that one <host> says.
struct MediaConnHostInfo {
    std::string hostname;
    MediaHostType host_type;
    std::optional<std::string> fallback_hostname;
    std::optional<std::string> ip4;
    std::optional<std::string> ip6;
    std::optional<std::string> fallback_ip4;
    std::optional<std::string> fallback_ip6;
    bool upload = false;
    bool download = false;
    std::vector<std::string> download_kinds;
    std::vector<std::string> download_buckets;
    friend bool operator==(const MediaConnHostInfo&, const MediaConnHostInfo&) = default;
};

// What the media connection keeps per host.
struct MediaConnHost {
    std::string hostname;
    std::optional<std::string> fallback_hostname;
    MediaHostType host_type;
    friend bool operator==(const MediaConnHost&, const MediaConnHost&) = default;
};

struct MediaConnResponse {
    std::string auth;
    std::uint64_t ttl = 0;
    std::optional<std::uint64_t> auth_ttl;
    std::optional<std::uint64_t> max_buckets;
    std::vector<MediaConnHost> hosts;  // primary hosts first, each group in answer order
    friend bool operator==(const MediaConnResponse&, const MediaConnResponse&) = default;
};

// "set" in "w:m": <media_conn/>.
InfoQuery build_iq();
std::expected<MediaConnHostInfo, corvana_runtime::Error> parse_host(const corvana_binary::NodeRef& node);
// The next child tagged `tag` from `pos` on that reads as a host; an unreadable one is passed over
// silently.
std::optional<MediaConnHost> next_host(const std::vector<corvana_binary::NodeRef>& children, std::string_view tag,
                                       std::size_t& pos);
std::expected<MediaConnResponse, corvana_runtime::Error> parse_response(const corvana_binary::NodeRef& response);

}  // namespace mediaconn

}  // namespace corvana_core
