#include <utility>

#include "corvana/client.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;

namespace {
constexpr std::string_view accessors_target = "corvana::client::accessors";
}  // namespace

void Client::resume() {
    if (!paused_.exchange(false, std::memory_order_acq_rel)) return;
    log::info("corvana::client::lifecycle", "Resuming the session.");
    lifecycle_notice_.notify_waiters();
    pause_notice_.notify_waiters();
}

std::optional<corvana_binary::Jid> Client::own_pn() const { return persistence_->device()->pn; }

std::optional<corvana_binary::Jid> Client::own_lid() const { return persistence_->device()->lid; }

std::string Client::push_name() const { return persistence_->device()->push_name; }

void Client::log_task_failure(std::string_view step, corvana_runtime::ErrorRef error) const {
    bool quiet = expected_disconnect_.load(std::memory_order_acquire) ||
                 !running_.load(std::memory_order_acquire);
    if (!quiet) {
        if (const auto* iq = error.get<corvana_core::IqError>()) {
            quiet = std::holds_alternative<corvana_core::IqError::NotConnected>(iq->kind) ||
                    std::holds_alternative<corvana_core::IqError::InternalChannelClosed>(iq->kind);
        }
    }
    if (quiet) {
        log::debug(accessors_target, "Skipping {} during shutdown: {}", step, error.to_string());
    } else {
        log::warn(accessors_target, "Failed {}: {}", step, error.to_string());
    }
}

corvana_runtime::OneShot<SharedNode>::Receiver Client::wait_for_node(NodeFilter filter) {
    return incoming_waiters_.add(std::move(filter));
}

corvana_runtime::OneShot<SharedNode>::Receiver Client::wait_for_sent_node(NodeFilter filter) {
    return outgoing_waiters_.add(std::move(filter));
}

void Client::notify_node_waiters(const SharedNode& node) { incoming_waiters_.notify(node); }

void Client::clear_outgoing_node_waiters() { outgoing_waiters_.clear(); }

}  // namespace corvana
