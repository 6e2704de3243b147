#pragma once

// The client's weekly unified session: the server time offset that login success, pairing and
// keepalive answers carry, and the send of the session id derived from the corrected clock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvana_binary/node.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

// What the unified-session send needs of the client.
class UnifiedSessionLink {
  public:
    virtual ~UnifiedSessionLink() = default;
    virtual bool is_connected() const = 0;
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::AnyError>> send_node(
        corvana_binary::Node node) = 0;
};

// The first "t" attribute of a stanza as the server's time in whole seconds: a signed decimal
// of 64 bits above 0; none when absent or unusable.
std::optional<std::int64_t> server_time_seconds(const corvana_binary::Node& stanza);
std::optional<std::int64_t> server_time_seconds(const corvana_binary::NodeRef& stanza);

class UnifiedSession {
  public:
    // `clock` gives the local Unix time; absent: the process-wide time provider.
    explicit UnifiedSession(std::shared_ptr<const corvana_runtime::TimeProvider> clock = {});

    // Server time minus local time in milliseconds, a multiple of 1000; 0 until first set.
    std::int64_t server_time_offset_ms() const {
        return offset_ms_.load(std::memory_order_relaxed);
    }

    // From the login-success or pairing stanza, without round-trip correction.
    void sync_server_time(const corvana_binary::Node& stanza);
    void sync_server_time(const corvana_binary::NodeRef& stanza);
    // The same, under the name the login handler knows it by.
    void update_server_time_offset(const corvana_binary::Node& stanza) { sync_server_time(stanza); }
    // From a keepalive answer: the server's second against the local time at the middle of
    // the round trip.
    void sync_server_time_with_rtt(const corvana_binary::Node& stanza, std::int64_t sent_ms,
                                   std::int64_t rtt_ms);
    void sync_server_time_with_rtt(const corvana_binary::NodeRef& stanza, std::int64_t sent_ms,
                                   std::int64_t rtt_ms);

    // The week's session id at the corrected clock.
    std::int64_t session_id() const;
    static std::int64_t session_id(std::int64_t offset_ms, std::int64_t now_ms);

    // Sends the session id unless it was sent already; a failed send is logged and re-armed.
    // Never fails towards the caller.
    corvana_runtime::Task<void> send(UnifiedSessionLink& link);

    std::optional<std::string> last_sent_id() const;
    std::uint64_t sequence() const { return sequence_.load(std::memory_order_relaxed); }

  private:
    void set_offset(std::optional<std::int64_t> t, std::optional<std::int64_t> rtt_ms,
                    std::int64_t local_ms);
    std::int64_t now_ms() const;

    std::shared_ptr<const corvana_runtime::TimeProvider> clock_;
    std::atomic<std::int64_t> offset_ms_{0};
    mutable std::mutex mutex_;
    std::optional<std::string> last_sent_id_;
    std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace corvana
