#include "corvana_core/signal_cache/signal_cache.hpp"

#include <algorithm>

namespace corvana_core {

using corvana_signal::ProtocolAddress;
using corvana_signal::SenderKeyRecord;
using corvana_runtime::Task;
namespace sc = signal_cache;

namespace {

std::string_view user_of(const ProtocolAddress& address) {
    return corvana_signal::signal_cache::address_user_prefix(address.name());
}

bool same_bytes(const sc::SharedBytes& cached, const std::vector<std::uint8_t>& key) {
    return cached && *cached == key;
}

}  // namespace

// ---- identities ----

bool SignalCache::note_identity_change(const sc::IdentityTable& table,
                                       const ProtocolAddress& address,
                                       const std::vector<std::uint8_t>& key) {
    if (const auto* cached = table.find(address.text()); cached && (!*cached || same_bytes(*cached, key)))
        return false;
    tracker_.begin_write(user_of(address));
    return true;
}

void SignalCache::put_identity_locked(sc::IdentityTable& table, const ProtocolAddress& address,
                                      std::vector<std::uint8_t> key) {
    if (const auto* cached = table.find(address.text()); cached && same_bytes(*cached, key)) return;
    auto interned = table.intern(address.text());
    table.dirty.insert(interned);
    sc::erase_text(table.deleted, *interned);
    sc::insert(table, std::move(interned),
               sc::SharedBytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(key))));
}

Task<SignalCacheResult<sc::SharedBytes>> SignalCache::get_identity(const ProtocolAddress& address,
                                                                   SignalRecordStore& store) {
    const std::string key(address.text());
    auto wrap = [](const std::optional<IdentityKeyBytes>& loaded) -> sc::SharedBytes {
        if (!loaded) return nullptr;
        return std::make_shared<const std::vector<std::uint8_t>>(loaded->begin(), loaded->end());
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint64_t noted = 0;
        {
            auto locking = identities_lock_.lock();
            auto guard = co_await std::move(locking);
            if (const auto* cached = identities_.find(key)) co_return *cached;
            noted = identities_.sequence;
        }
        auto reading = store.load_identity(key);
        auto loaded = co_await std::move(reading);
        if (!loaded) co_return std::unexpected(SignalCacheError{SignalCacheError::Store{std::move(loaded.error())}});
        auto value = wrap(*loaded);
        auto locking = identities_lock_.lock();
        auto guard = co_await std::move(locking);
        if (const auto* cached = identities_.find(key)) co_return *cached;
        if (cache::recent_contains(identities_, key, noted)) continue;
        sc::insert(identities_, identities_.intern(key), value);
        evict_identities(identities_);
        co_return value;
    }
    auto locking = identities_lock_.lock();
    auto guard = co_await std::move(locking);
    if (const auto* cached = identities_.find(key)) co_return *cached;
    auto reading = store.load_identity(key);
    auto loaded = co_await std::move(reading);
    if (!loaded) co_return std::unexpected(SignalCacheError{SignalCacheError::Store{std::move(loaded.error())}});
    auto value = wrap(*loaded);
    sc::insert(identities_, identities_.intern(key), value);
    evict_identities(identities_);
    co_return value;
}

Task<void> SignalCache::store_identity(const ProtocolAddress& address, std::vector<std::uint8_t> key) {
    auto locking = identities_lock_.lock();
    auto guard = co_await std::move(locking);
    const bool noted = note_identity_change(identities_, address, key);
    put_identity_locked(identities_, address, std::move(key));
    evict_identities(identities_);
    if (noted) tracker_.end_write();
}

Task<void> SignalCache::delete_identity(const ProtocolAddress& address) {
    auto locking = identities_lock_.lock();
    auto guard = co_await std::move(locking);
    tracker_.begin_write(user_of(address));
    auto interned = identities_.intern(address.text());
    identities_.deleted.insert(interned);
    sc::erase_text(identities_.dirty, *interned);
    sc::insert(identities_, std::move(interned), sc::SharedBytes{});
    evict_identities(identities_);
    tracker_.end_write();
}

std::optional<sc::SharedBytes> SignalCache::try_get_identity(const ProtocolAddress& address) {
    auto guard = identities_lock_.try_lock();
    if (!guard) return std::nullopt;
    const auto* cached = identities_.find(address.text());
    if (!cached) return std::nullopt;
    return *cached;
}

bool SignalCache::try_store_identity(const ProtocolAddress& address, std::vector<std::uint8_t> key) {
    auto guard = identities_lock_.try_lock();
    if (!guard) return false;
    const bool noted = note_identity_change(identities_, address, key);
    put_identity_locked(identities_, address, std::move(key));
    evict_identities(identities_);
    if (noted) tracker_.end_write();
    return true;
}

// ---- sender keys ----

Task<SignalCacheResult<sc::SharedSenderKey>> SignalCache::load_sender_key(std::string name,
                                                                         SignalRecordStore& store) {
    using Decoded = SignalCacheResult<sc::SharedSenderKey>;
    auto decode = [](const std::optional<RecordBytes>& row, const sc::TableSeed& seed) -> Decoded {
        if (!row) return sc::SharedSenderKey{};
        auto record = SenderKeyRecord::deserialize(*row, seed);
        if (!record) return std::unexpected(SignalCacheError{SignalCacheError::SenderKeyDecode{record.error()}});
        return std::make_shared<const SenderKeyRecord>(std::move(*record));
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint64_t noted = 0;
        sc::TableSeed seed{};
        {
            auto locking = sender_keys_lock_.lock();
            auto guard = co_await std::move(locking);
            if (const auto* cached = sender_keys_.find(name)) co_return *cached;
            noted = sender_keys_.sequence;
            seed = sender_keys_.seed;
        }
        auto reading = store.get_sender_key(name);
        auto row = co_await std::move(reading);
        if (!row) co_return std::unexpected(SignalCacheError{SignalCacheError::Store{std::move(row.error())}});
        auto value = decode(*row, seed);
        if (!value) co_return std::unexpected(std::move(value.error()));
        auto locking = sender_keys_lock_.lock();
        auto guard = co_await std::move(locking);
        if (const auto* cached = sender_keys_.find(name)) co_return *cached;
        // A discard between the reads draws a new seed: the decoded record belongs to the old one.
        if (sender_keys_.seed != seed || cache::recent_contains(sender_keys_, name, noted)) continue;
        sc::insert(sender_keys_, sender_keys_.intern(name), *value);
        evict_sender_keys(sender_keys_);
        co_return std::move(*value);
    }
    auto locking = sender_keys_lock_.lock();
    auto guard = co_await std::move(locking);
    if (const auto* cached = sender_keys_.find(name)) co_return *cached;
    auto reading = store.get_sender_key(name);
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(SignalCacheError{SignalCacheError::Store{std::move(row.error())}});
    auto value = decode(*row, sender_keys_.seed);
    if (!value) co_return std::unexpected(std::move(value.error()));
    sc::insert(sender_keys_, sender_keys_.intern(name), *value);
    evict_sender_keys(sender_keys_);
    co_return std::move(*value);
}

Task<void> SignalCache::store_sender_key(std::string name, SenderKeyRecord record) {
    auto locking = sender_keys_lock_.lock();
    auto guard = co_await std::move(locking);
    auto key = sender_keys_.intern(name);
    if (record.reservation_advanced()) {
        record.set_reservation_advanced(false);
        sender_keys_.checkpointed.insert(key);
        sender_keys_checkpointed_->store(true);
    }
    sender_keys_.dirty.insert(key);
    sc::insert(sender_keys_, std::move(key),
               sc::SharedSenderKey(std::make_shared<const SenderKeyRecord>(std::move(record))));
    evict_sender_keys(sender_keys_);
}

std::shared_ptr<corvana_runtime::Mutex> SignalCache::sender_key_lock(std::string_view name) {
    const std::lock_guard guard(key_locks_mutex_);
    if (auto it = sender_key_locks_.find(name); it != sender_key_locks_.end()) return it->second;
    if (sender_key_locks_.size() >= capacity_)
        std::erase_if(sender_key_locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
    auto lock = std::make_shared<corvana_runtime::Mutex>();
    sender_key_locks_.emplace(std::string(name), lock);
    return lock;
}

Task<void> SignalCache::remove_sender_key(std::string name) {
    auto name_lock = sender_key_lock(name);
    auto name_locking = name_lock->lock();
    auto name_guard = co_await std::move(name_locking);
    auto locking = sender_keys_lock_.lock();
    auto guard = co_await std::move(locking);
    auto key = sender_keys_.intern(name);
    sender_keys_.dirty.insert(key);
    if (auto it = sender_keys_.side.find(std::string_view(name)); it != sender_keys_.side.end())
        sender_keys_.side.erase(it);
    if (sender_keys_.side.empty()) sender_key_side_flag_.store(false);
    sc::insert(sender_keys_, std::move(key), sc::SharedSenderKey{});
    evict_sender_keys(sender_keys_);
}

}  // namespace corvana_core
