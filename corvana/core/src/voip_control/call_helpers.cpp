#include "corvana_core/voip_control/call_helpers.hpp"

#include <limits>

#include "corvana_core/text.hpp"
#include "corvana_runtime/utf8.hpp"

namespace corvana_core::voip {

using corvana_binary::JidServer;
using corvana_binary::NodeRef;

const NodeRef* find_relay_child(const NodeRef& node) {
    if (node.tag.view() == "relay") return &node;
    if (const auto* kids = node.children()) {
        for (const NodeRef& child : *kids)
            if (const NodeRef* hit = find_relay_child(child)) return hit;
    }
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!corvana_runtime::is_valid_utf8(text) || text.size() <= 3) return std::nullopt;
    for (std::uint8_t c : bytes)
        if (!corvana_core::text::is_base64_digit(c) && c != '=') return std::nullopt;
    if (auto out = corvana_core::text::decode_base64(bytes, true)) return out;
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == '=') --n;
    return corvana_core::text::decode_base64(bytes.first(n), false);
}

std::optional<RelayToken> parse_relay_token(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::span<const std::uint8_t> raw = corvana_core::text::bytes_of(text);
    std::vector<std::uint8_t> first;
    if (auto decoded = decode_base64_lenient(raw))
        first = std::move(*decoded);
    else
        first.assign(raw.begin(), raw.end());
    auto as_token = [](const std::vector<std::uint8_t>& b) -> std::optional<RelayToken> {
        if (b.size() != 30) return std::nullopt;
        RelayToken t{};
        std::copy(b.begin(), b.end(), t.begin());
        return t;
    };
    if (auto t = as_token(first)) return t;
    auto second = decode_base64_lenient(first);
    if (!second) return std::nullopt;
    return as_token(*second);
}

bool is_video_media(const std::vector<NodeRef>& children, std::size_t& pos) {
    while (pos < children.size()) {
        if (children[pos++].tag.view() == "video") return true;
    }
    return false;
}

std::optional<std::pair<std::string, std::size_t>> non_user_jid_text(const corvana_binary::Jid& jid,
                                                                     std::size_t index) {
    bool plain_server = false;
    switch (jid.server) {
        case JidServer::Pn:
        case JidServer::Lid:
        case JidServer::Hosted:
        case JidServer::HostedLid:
        case JidServer::Dadoduvid:
        case JidServer::Interop:
        case JidServer::Bot: plain_server = true; break;
        default: break;
    }
    if (!jid.user.empty() && jid.agent == 0 && plain_server) return std::nullopt;
    return std::pair{jid.to_string(), index};
}

}  // namespace corvana_core::voip

namespace corvana_core::clock {

std::uint64_t elapsed_nanos(const MonotonicClock& clock, std::chrono::steady_clock::time_point now) {
    if (now < clock.start) return 0;
    auto d = now - clock.start;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count();
    const auto s = static_cast<std::uint64_t>(secs.count());
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (s > (max - static_cast<std::uint64_t>(nanos)) / 1'000'000'000u) return max;
    return s * 1'000'000'000u + static_cast<std::uint64_t>(nanos);
}

const MonotonicClock& process_clock() {
    static const MonotonicClock clock{std::chrono::steady_clock::now()};
    return clock;
}

}  // namespace corvana_core::clock
