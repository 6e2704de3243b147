#include "corvana/maintenance.hpp"

#include <limits>

#include "corvana/client.hpp"
#include "corvana/client/hooks.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> SignalHooks::rotate_signed_prekey(
    Client& client) {
    co_return co_await client.rotate_signed_pre_key();  // h30k
}


corvana_runtime::Task<std::expected<void, corvana_runtime::Error>>
InboundHooks::prune_expired_tc_tokens(Client&) {
    co_return std::expected<void, corvana_runtime::Error>{};
}

// The caches forget expired entries only when swept; this pass sweeps each in turn and never
// makes the group cache that nothing has used yet.
Task<void> Client::run_cache_maintenance() {
    if (sent_message_cache_) sent_message_cache_->evict_expired();
    // Retry counts of undecryptable incoming messages: swept here once they exist.
    // Session re-creation times per remote device after retry receipts: likewise.
    // The receive path's per-message retry cache: likewise.
    // The delivery-coordination table of inbound batches: likewise.
    // Pending peer-data-operation requests to the primary phone: likewise.
    // The second peer-data-operation cache: likewise.
    device_list_cache_->evict_expired();
    sender_key_device_cache_->evict_expired();
    lid_pn_cache_->evict_expired();
    if (auto groups = group_cache_if_created()) groups->evict_expired();
    co_return;
}

namespace keepalive {

namespace {

constexpr std::string_view maintenance_target = "Client/Keepalive";

}  // namespace

std::int64_t cutoff(std::int64_t now, std::uint64_t age) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // now - lowest is the largest age that still fits; it is at most 2^64 - 1 as unsigned.
    const std::uint64_t room = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(lowest);
    if (age >= room) return lowest;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - age);
}

Task<void> clean_storage(corvana_core::Backend& backend, CleanupPlan plan) {
    if (plan.sent_message_retention != 0) {
        auto deleted = co_await backend.delete_expired_sent_messages(
            cutoff(plan.now, plan.sent_message_retention));
        if (!deleted) log::warn(maintenance_target, "Sent message cleanup error: {}", deleted.error());
    }
    if (plan.pending_inbound) {
        auto deleted = co_await backend.delete_expired_pending_inbound(
            cutoff(plan.now, pending_inbound_age));
        if (!deleted) log::warn(maintenance_target, "Pending inbound cleanup error: {}", deleted.error());
    }
    {
        auto deleted = co_await backend.delete_expired_base_keys(cutoff(plan.now, base_key_age));
        if (!deleted) log::warn(maintenance_target, "Base key cleanup error: {}", deleted.error());
    }
    if (plan.msg_secret_mode != msg_secret_mode_keep) {
        auto deleted = co_await backend.delete_expired_msg_secrets(plan.now);
        if (!deleted) {
            log::warn(maintenance_target, "msg_secrets cleanup error: {}", deleted.error());
        } else if (*deleted != 0) {
            log::debug(maintenance_target, "Pruned {} expired msg_secrets", *deleted);
        }
    }
}

Task<void> storage_cleanup(std::shared_ptr<Client> client, std::uint64_t sent_message_retention,
                           bool pending_inbound) {
    auto backend = client->persistence()->backend();
    CleanupPlan plan{
        .now = corvana_runtime::time::unix_millis_now() / 1000,
        .sent_message_retention = sent_message_retention,
        .pending_inbound = pending_inbound,
        .msg_secret_mode = client->msg_secret_mode(),
    };
    co_await clean_storage(*backend, plan);
}

Task<void> cache_maintenance(std::shared_ptr<Client> client) {
    auto pass = client->run_cache_maintenance();
    co_await std::move(pass);
}

Task<void> storage_maintenance(std::shared_ptr<corvana_core::Backend> backend) {
    auto done = co_await backend->maintenance();
    if (!done) log::warn(maintenance_target, "Storage maintenance error: {}", done.error());
}

Task<void> key_maintenance(std::shared_ptr<Client> client, std::uint64_t generation) {
    if (client->connection_generation() == generation) {
        auto rotated = co_await client->hooks().signal->rotate_signed_prekey(*client);
        if (!rotated && !client->background_quiet()) {
            log::warn(maintenance_target, "Signed pre-key rotation check failed: {}",
                      rotated.error().debug_string());
        }
    }
    auto pruned = co_await client->hooks().inbound->prune_expired_tc_tokens(*client);
    if (!pruned && !client->background_quiet()) {
        log::warn(maintenance_target, "Failed to prune expired tc_tokens: {}", pruned.error().debug_string());
    }
}

}  // namespace keepalive
}  // namespace corvana
