#pragma once

// The client's side of its Signal state: the per-address and per-group locks that keep two
// operations on one device or one group apart, and the steps that write the Signal cache to the
// store or end an inbound drain batch. Holds nothing of its own; it borrows the client.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvana/store/store_locks.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

class ClientStoreAdapter {
  public:
    static constexpr std::string_view log_target = "corvana::client::adapters";
    static constexpr std::string_view flush_failed_text = "Failed to flush signal cache";

    explicit ClientStoreAdapter(Client& client) : client_(client) {}

    // A new lock, unlocked; the tables insert it under its key on first use.
    static SharedLock create_lock();

    // The address's lock ("name.device"), unlocked; concurrent first users get the same one.
    corvana_runtime::Task<SharedLock> session_lock(std::string address_text);
    // Waits until it holds the group's lock; the guard keeps the lock in its table while held.
    corvana_runtime::Task<GroupLockGuard> group_lock(corvana_binary::Jid group);

    // Writes the cache's changed records to the current store; the cache keeps them on failure.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> flush_signal_cache();
    // Outside an inbound drain, the flush; inside one, the drain's own end-of-batch commit.
    corvana_runtime::Task<std::expected<void, corvana_core::DrainError>> flush_and_commit_drain();
    // The same, logging a failure instead of returning it.
    corvana_runtime::Task<void> flush_then_release(
        std::string label, std::optional<std::string> detail = std::nullopt);
    // Ends a checkout of Signal state: checkpointed records are written now, anything else by the
    // coalesced flush of the current connection; while an offline-sync tail commit runs, the
    // choice is made once it is through.
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> finish_checkout();

  private:
    Client& client_;
};

}  // namespace corvana
