#include <memory>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana/keepalive.hpp"
#include "corvana/maintenance.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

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

namespace corvana::keepalive {

namespace {

using corvana_runtime::Task;

// The keepalive's view of a live client: its flags, its activity record, its request path and
// its maintenance.
class ClientKeepaliveLink final : public Link {
  public:
    explicit ClientKeepaliveLink(std::shared_ptr<Client> client) : client_(std::move(client)) {}

    corvana_runtime::Runtime& runtime() override { return client_->runtime(); }
    bool is_connected() const override { return client_->is_connected(); }
    std::uint64_t connection_generation() const override {
        return client_->connection_generation();
    }
    std::optional<std::uint64_t> login_generation() const override {
        return client_->keepalive_login_generation();
    }
    Activity activity() const override { return client_->keepalive_activity(); }
    Nanos monotonic_now() const override {
        return Nanos(static_cast<std::int64_t>(lifecycle::monotonic_nanos()));
    }
    std::int64_t unix_millis_now() const override {
        return corvana_runtime::time::unix_millis_now();
    }

    // No waiter of the send path records a sweep round yet; the info-query waiters are never
    // swept.
    void sweep_waiters() override {}
    std::size_t pending_waiters() const override { return client_->response_waiters().size(); }

    Task<std::expected<std::shared_ptr<const corvana_binary::Node>, corvana_core::IqError>>
    send_ping(corvana_core::InfoQuery query) override {
        return client_->send_iq_node(std::move(query));
    }
    void pong_received(const corvana_binary::Node& pong, std::int64_t sent_at_ms,
                       std::int64_t round_trip_ms) override {
        client_->unified_session().sync_server_time_with_rtt(pong, sent_at_ms, round_trip_ms);
    }
    Task<void> reconnect_after_expected_disconnect() override {
        return client_->reconnect_after_expected_disconnect();
    }

    void start_storage_cleanup() override {
        client_->runtime().spawn_detached(
            storage_cleanup(client_, client_->sent_message_retention(), true));
    }
    void start_cache_maintenance() override {
        client_->runtime().spawn_detached(cache_maintenance(client_));
    }
    void start_key_maintenance(std::uint64_t generation) override {
        client_->runtime().spawn_detached(key_maintenance(client_, generation));
    }
    void start_storage_maintenance() override {
        client_->runtime().spawn_detached(storage_maintenance(client_->persistence()->backend()));
    }

  private:
    std::shared_ptr<Client> client_;
};

}  // namespace

void start(std::shared_ptr<Client> client, std::shared_ptr<ShutdownSignal> shutdown,
           std::uint64_t generation) {
    auto& runtime = client->runtime();
    // The handle is let go at once: the task ends by itself with its connection.
    (void)runtime.spawn(run(std::make_shared<ClientKeepaliveLink>(std::move(client)),
                            std::move(shutdown), generation));
}

}  // namespace corvana::keepalive
