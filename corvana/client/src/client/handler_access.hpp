#pragma once

// What the session-level stanza handlers change in the client beyond its public operations.

#include <atomic>
#include <memory>
#include <optional>

#include "corvana/client.hpp"

namespace corvana {

struct StanzaHandlerAccess {
    static std::atomic<bool>& logged_in(Client& c) { return c.logged_in_; }
    static std::atomic<bool>& expected_disconnect(Client& c) { return c.expected_disconnect_; }
    static std::atomic<bool>& rate_limited(Client& c) { return c.rate_limited_; }
    static std::atomic<std::uint32_t>& reconnect_failures(Client& c) {
        return c.reconnect_failures_;
    }
    static std::atomic<std::uint64_t>& connected_since(Client& c) { return c.connected_since_; }
    static std::atomic<std::uint64_t>& login_generation(Client& c) { return c.login_generation_; }
    static std::atomic<std::uint64_t>& connection_generation(Client& c) {
        return *c.connection_generation_;
    }
    static void notify_lifecycle(Client& c) { c.lifecycle_notice_.notify_waiters(); }
    static void set_login_lid(Client& c, std::optional<corvana_binary::Jid> lid) {
        std::lock_guard lock(c.login_lid_mutex_);
        c.login_lid_ = std::move(lid);
    }
    // A copy of the transport in the slot, which stays there.
    static corvana_runtime::Task<std::shared_ptr<corvana_transport::Transport>> current_transport(
        Client& c) {
        auto guard = co_await c.transport_lock_.lock();
        co_return c.transport_;
    }
};

}  // namespace corvana
