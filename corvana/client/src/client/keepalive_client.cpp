#include "corvana/client.hpp"
#include "corvana/keepalive.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

using corvana_runtime::Task;
using keepalive::Nanos;

std::optional<std::uint64_t> Client::keepalive_login_generation() const {
    const std::uint64_t login = login_generation_.load(std::memory_order_acquire);
    if (login == ~std::uint64_t{0}) return std::nullopt;
    return login;
}

keepalive::Activity Client::keepalive_activity() const {
    keepalive::Activity activity;
    const std::uint64_t received = connection_stats_->last_received.load(std::memory_order_acquire);
    if (received != 0) activity.last_inbound = Nanos(received - 1);
    const std::uint64_t pending = send_activity_->pending_send_mark.load(std::memory_order_acquire);
    if (pending != 0) {
        // The send mark is wall-clock milliseconds; carry it onto the monotonic clock.
        const Nanos mono_now = std::chrono::duration_cast<Nanos>(
            corvana_runtime::time::provider().now().time_since_epoch());
        const std::int64_t wall_now = corvana_runtime::time::unix_millis_now();
        const std::int64_t age_ms = wall_now - static_cast<std::int64_t>(pending - 1);
        activity.first_unanswered_send = mono_now - std::chrono::milliseconds(age_ms);
    }
    return activity;
}

}  // namespace corvana
