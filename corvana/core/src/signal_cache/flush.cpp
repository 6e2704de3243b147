#include "corvana_core/signal_cache/signal_cache.hpp"

namespace corvana_core {

using corvana_signal::SessionRecord;
using corvana_runtime::Task;
namespace sc = signal_cache;

namespace {

SignalCacheError store_failure(StoreError error) {
    return SignalCacheError{SignalCacheError::Store{std::move(error)}};
}

// Whether `weak` was taken of the very value `held` (not an equal copy).
template <class T, class U>
bool same_value(const std::weak_ptr<T>& weak, const std::shared_ptr<U>& held) {
    return held && !weak.owner_before(held) && !held.owner_before(weak);
}

enum Verdict : std::uint8_t { ByStore = 0, Removable = 1, Keep = 2 };

struct PreKeyEntry {
    std::uint32_t id;
    sc::SharedText address;
    std::uint8_t verdict = ByStore;
};

}  // namespace

Task<SignalCacheResult<void>> SignalCache::flush(SignalRecordStore& store) {
    auto flushing = flush_lock_.lock();
    auto flush_guard = co_await std::move(flushing);

    // Which of the pre-keys may go: read with both the session and the pre-key table held.
    auto verdict_of = [this](sc::SessionTable& table, const PreKeyEntry& entry) -> std::uint8_t {
        auto it = consumed_prekeys_.find(entry.id);
        if (it == consumed_prekeys_.end() || it->second != entry.address) return Keep;
        if (table.dirty.contains(entry.address) || table.deleted.contains(entry.address)) return Keep;
        const auto* slot = table.find(*entry.address);
        if (!slot) return ByStore;
        if (std::holds_alternative<sc::Present>(*slot)) return Removable;
        if (std::holds_alternative<sc::Absent>(*slot)) return ByStore;
        return Keep;
    };

    // ---- sessions and consumed pre-keys ----
    std::vector<std::pair<std::string, RecordBytes>> session_writes;
    std::vector<std::pair<sc::SharedText, std::weak_ptr<SessionRecord>>> session_snapshots;
    std::vector<std::string> session_deletions;
    std::vector<PreKeyEntry> prekeys;
    {
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        auto& table = locked.table();
        session_writes.reserve(table.dirty.size());
        session_snapshots.reserve(table.dirty.size());
        for (const auto& key : table.dirty) {
            const auto* slot = table.find(*key);
            if (!slot) continue;
            sc::SharedSession record;
            if (const auto* present = std::get_if<sc::Present>(slot))
                record = present->record;
            else if (const auto* out = std::get_if<sc::CheckedOut>(slot))
                record = out->retained;
            if (!record) continue;
            session_writes.emplace_back(*key, record->serialize(table.load_tag));
            session_snapshots.emplace_back(key, record);
        }
        auto prekey_locking = prekeys_lock_.lock();
        auto prekey_guard = co_await std::move(prekey_locking);
        for (const auto& [id, address] : consumed_prekeys_) prekeys.push_back({id, address, ByStore});
        for (const auto& key : table.deleted) session_deletions.push_back(*key);
    }

    if (!session_writes.empty()) {
        auto writing = store.put_sessions_batch(std::move(session_writes));
        auto written = co_await std::move(writing);
        if (!written) co_return std::unexpected(store_failure(std::move(written.error())));
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        auto& table = locked.table();
        for (const auto& [key, weak] : session_snapshots) {
            auto* slot = table.find(*key);
            if (!slot) continue;
            if (auto* present = std::get_if<sc::Present>(slot); present && same_value(weak, present->record)) {
                sc::erase_text(table.dirty, *key);
                remove_checkpoint(table.checkpointed, *sessions_checkpointed_, *key);
            } else if (auto* out = std::get_if<sc::CheckedOut>(slot); out && same_value(weak, out->retained)) {
                sc::erase_text(table.dirty, *key);
                remove_checkpoint(table.checkpointed, *sessions_checkpointed_, *key);
                out->retained.reset();
            }
        }
        evict_sessions(table);
    }

    if (!session_deletions.empty()) {
        auto deleting = store.delete_sessions_batch(session_deletions);
        auto deleted = co_await std::move(deleting);
        if (!deleted) co_return std::unexpected(store_failure(std::move(deleted.error())));
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        auto& table = locked.table();
        for (const auto& key : session_deletions) {
            const auto* slot = table.find(key);
            if (!slot || !std::holds_alternative<sc::Absent>(*slot)) continue;
            sc::erase_text(table.deleted, key);
            remove_checkpoint(table.checkpointed, *sessions_checkpointed_, key);
        }
        evict_sessions(table);
    }

    if (!prekeys.empty()) {
        sc::TableSeed seed{};
        {
            auto locking = lock_sessions();
            auto locked = co_await std::move(locking);
            auto prekey_locking = prekeys_lock_.lock();
            auto prekey_guard = co_await std::move(prekey_locking);
            for (auto& entry : prekeys) entry.verdict = verdict_of(locked.table(), entry);
            seed = locked->load_tag;
        }
        for (auto& entry : prekeys) {
            if (entry.verdict != ByStore) continue;
            auto reading = store.get_session(*entry.address);
            auto row = co_await std::move(reading);
            if (!row) co_return std::unexpected(store_failure(std::move(row.error())));
            if (!*row) {
                entry.verdict = Keep;
                continue;
            }
            entry.verdict = sc::decode_session_row(*entry.address, **row, seed) ? Removable : Keep;
        }
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        auto prekey_locking = prekeys_lock_.lock();
        auto prekey_guard = co_await std::move(prekey_locking);
        std::vector<std::uint32_t> removals;
        for (const auto& entry : prekeys) {
            const auto now = verdict_of(locked.table(), entry);
            if (now == Removable || (now == ByStore && entry.verdict == Removable))
                removals.push_back(entry.id);
        }
        // Both tables stay held across the removal: no session it relies on may change meanwhile.
        if (!removals.empty()) {
            auto removing = store.remove_prekeys_batch(removals);
            auto removed = co_await std::move(removing);
            if (!removed) co_return std::unexpected(store_failure(std::move(removed.error())));
            for (const auto id : removals) consumed_prekeys_.erase(id);
        }
    }

    // ---- identities ----
    std::vector<std::pair<std::string, IdentityKeyBytes>> identity_writes;
    std::vector<std::pair<sc::SharedText, std::weak_ptr<const std::vector<std::uint8_t>>>> identity_snapshots;
    std::vector<std::string> identity_deletions;
    {
        auto locking = identities_lock_.lock();
        auto guard = co_await std::move(locking);
        for (const auto& key : identities_.dirty) {
            const auto* slot = identities_.find(*key);
            if (!slot || !*slot) continue;
            const auto& bytes = **slot;
            if (bytes.size() != 32)
                co_return std::unexpected(SignalCacheError{
                    SignalCacheError::CorruptedIdentityKey{*key, bytes.size()}});
            IdentityKeyBytes fixed{};
            std::copy(bytes.begin(), bytes.end(), fixed.begin());
            identity_writes.emplace_back(*key, fixed);
            identity_snapshots.emplace_back(key, *slot);
        }
        for (const auto& key : identities_.deleted) identity_deletions.push_back(*key);
    }
    if (!identity_writes.empty()) {
        auto writing = store.put_identities_batch(std::move(identity_writes));
        auto written = co_await std::move(writing);
        if (!written) co_return std::unexpected(store_failure(std::move(written.error())));
        auto locking = identities_lock_.lock();
        auto guard = co_await std::move(locking);
        for (const auto& [key, weak] : identity_snapshots) {
            const auto* slot = identities_.find(*key);
            if (slot && same_value(weak, *slot)) sc::erase_text(identities_.dirty, *key);
        }
        evict_identities(identities_);
    }
    if (!identity_deletions.empty()) {
        auto deleting = store.delete_identities_batch(identity_deletions);
        auto deleted = co_await std::move(deleting);
        if (!deleted) co_return std::unexpected(store_failure(std::move(deleted.error())));
        auto locking = identities_lock_.lock();
        auto guard = co_await std::move(locking);
        for (const auto& key : identity_deletions) {
            const auto* slot = identities_.find(key);
            if (slot && !*slot) sc::erase_text(identities_.deleted, key);
        }
        evict_identities(identities_);
    }

    // ---- sender keys: deletions before writes ----
    std::vector<std::pair<std::string, RecordBytes>> sender_key_writes;
    std::vector<std::pair<sc::SharedText, std::weak_ptr<const corvana_signal::SenderKeyRecord>>>
        sender_key_snapshots;
    std::vector<std::string> sender_key_deletions;
    {
        auto locking = sender_keys_lock_.lock();
        auto guard = co_await std::move(locking);
        for (const auto& key : sender_keys_.dirty) {
            const auto* slot = sender_keys_.find(*key);
            if (!slot || !*slot) {
                sender_key_deletions.push_back(*key);
                continue;
            }
            sender_key_writes.emplace_back(*key, (*slot)->serialize(sender_keys_.seed));
            sender_key_snapshots.emplace_back(key, *slot);
        }
    }
    if (!sender_key_deletions.empty()) {
        auto deleting = store.delete_sender_keys_batch(sender_key_deletions);
        auto deleted = co_await std::move(deleting);
        if (!deleted) co_return std::unexpected(store_failure(std::move(deleted.error())));
        auto locking = sender_keys_lock_.lock();
        auto guard = co_await std::move(locking);
        for (const auto& name : sender_key_deletions) {
            const auto* slot = sender_keys_.find(name);
            if (!slot || *slot) continue;
            sc::erase_text(sender_keys_.dirty, name);
            remove_checkpoint(sender_keys_.checkpointed, *sender_keys_checkpointed_, name);
        }
        evict_sender_keys(sender_keys_);
    }
    if (!sender_key_writes.empty()) {
        auto writing = store.put_sender_keys_batch(std::move(sender_key_writes));
        auto written = co_await std::move(writing);
        if (!written) co_return std::unexpected(store_failure(std::move(written.error())));
        auto locking = sender_keys_lock_.lock();
        auto guard = co_await std::move(locking);
        for (const auto& [key, weak] : sender_key_snapshots) {
            const auto* slot = sender_keys_.find(*key);
            if (!slot || !same_value(weak, *slot)) continue;
            sc::erase_text(sender_keys_.dirty, *key);
            remove_checkpoint(sender_keys_.checkpointed, *sender_keys_checkpointed_, *key);
        }
        evict_sender_keys(sender_keys_);
    }
    co_return SignalCacheResult<void>{};
}

}  // namespace corvana_core
