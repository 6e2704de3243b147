#include "corvana/unified_session.hpp"

#include <utility>

#include "corvana_binary/parse_int.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace {

namespace log = corvana_runtime::log;
constexpr std::string_view session_target = "UnifiedSession";
constexpr std::string_view client_target = "Client/UnifiedSession";

constexpr std::int64_t week_ms = 604'800'000;
// Shifts the week boundary by three days.
constexpr std::int64_t week_shift_ms = 259'200'000;

std::optional<std::int64_t> usable_seconds(std::string_view text) {
    auto value = corvana_binary::parse_i64(text);
    if (!value || *value < 1) return std::nullopt;
    return *value;
}

}  // namespace

std::optional<std::int64_t> server_time_seconds(const corvana_binary::Node& stanza) {
    for (const auto& attr : stanza.attrs) {
        if (attr.key.view() != "t") continue;
        // Only the first counts, usable or not.
        if (const auto* text = attr.value.text()) return usable_seconds(text->view());
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> server_time_seconds(const corvana_binary::NodeRef& stanza) {
    for (const auto& attr : stanza.attrs) {
        if (attr.key.view() != "t") continue;
        if (const auto* text = attr.value.text()) return usable_seconds(text->view());
        return std::nullopt;
    }
    return std::nullopt;
}

UnifiedSession::UnifiedSession(std::shared_ptr<const corvana_runtime::TimeProvider> clock)
    : clock_(std::move(clock)) {}

std::int64_t UnifiedSession::now_ms() const {
    return clock_ ? clock_->unix_millis_now() : corvana_runtime::time::unix_millis_now();
}

void UnifiedSession::set_offset(std::optional<std::int64_t> t, std::optional<std::int64_t> rtt_ms,
                                std::int64_t local_ms) {
    if (!t) return;
    // A server second near the 64-bit limit would overflow the milliseconds: unusable too.
    const std::int64_t local_s = local_ms / 1000;
    std::int64_t diff = 0;
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(*t, local_s, &diff) || __builtin_mul_overflow(diff, 1000, &offset))
        return;
    offset_ms_.store(offset, std::memory_order_relaxed);
    if (rtt_ms)
        log::debug(session_target, "Server time offset: {}ms (RTT: {}ms)", offset, *rtt_ms);
    else
        log::debug(session_target, "Server time offset: {}ms", offset);
}

void UnifiedSession::sync_server_time(const corvana_binary::Node& stanza) {
    set_offset(server_time_seconds(stanza), std::nullopt, now_ms());
}

void UnifiedSession::sync_server_time(const corvana_binary::NodeRef& stanza) {
    set_offset(server_time_seconds(stanza), std::nullopt, now_ms());
}

void UnifiedSession::sync_server_time_with_rtt(const corvana_binary::Node& stanza,
                                               std::int64_t sent_ms, std::int64_t rtt_ms) {
    set_offset(server_time_seconds(stanza), rtt_ms, sent_ms + rtt_ms / 2);
}

void UnifiedSession::sync_server_time_with_rtt(const corvana_binary::NodeRef& stanza,
                                               std::int64_t sent_ms, std::int64_t rtt_ms) {
    set_offset(server_time_seconds(stanza), rtt_ms, sent_ms + rtt_ms / 2);
}

std::int64_t UnifiedSession::session_id(std::int64_t offset_ms, std::int64_t now_ms) {
    // Wrapping sums, as a remainder of a 64-bit value.
    const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset_ms) +
                                               static_cast<std::uint64_t>(now_ms) +
                                               static_cast<std::uint64_t>(week_shift_ms));
    return sum % week_ms;
}

std::int64_t UnifiedSession::session_id() const {
    return session_id(server_time_offset_ms(), now_ms());
}

std::optional<std::string> UnifiedSession::last_sent_id() const {
    std::lock_guard lock(mutex_);
    return last_sent_id_;
}

corvana_runtime::Task<void> UnifiedSession::send(UnifiedSessionLink& link) {
    if (!link.is_connected()) {
        log::debug(client_target, "Skipping: not connected");
        co_return;
    }
    const std::string id = std::to_string(session_id());
    {
        std::lock_guard lock(mutex_);
        if (last_sent_id_ == id) {
            log::debug(session_target, "Skipping duplicate id={}", id);
            co_return;
        }
        sequence_.store(0, std::memory_order_relaxed);
        last_sent_id_ = id;
    }
    const std::uint64_t seq = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;

    auto stanza = corvana_binary::NodeBuilder("ib")
                      .child(corvana_binary::NodeBuilder("unified_session").attr("id", id).build())
                      .build();
    log::debug(session_target, "Sending id={}, seq={}", id, seq);
    auto sending = link.send_node(std::move(stanza));
    auto sent = co_await std::move(sending);
    if (!sent) {
        log::debug(client_target, "Send failed: {}", sent.error());
        std::lock_guard lock(mutex_);
        // Re-armed: the next call sends the same id again.
        last_sent_id_.reset();
    }
}

}  // namespace corvana
