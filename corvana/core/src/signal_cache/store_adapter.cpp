#include "corvana_core/signal_cache/store_adapter.hpp"

#include <cstdint>

#include "corvana_runtime/log.hpp"
#include "corvana_signal/store/record_helpers.hpp"

namespace corvana_core {

using corvana_runtime::Task;
using corvana_signal::CheckoutGrant;
using corvana_signal::CheckoutLease;
using corvana_signal::CommitOutcome;
using corvana_signal::TryAnswer;
using Error = corvana_signal::SignalProtocolError;
using Address = SignalStoreAdapter::Address;
using Record = SignalStoreAdapter::Record;

namespace {

template <class E>
Error backend(std::string_view operation, E error) {
    return Error{Error::BackendError{operation, corvana_runtime::AnyError(std::move(error))}};
}

Error stored_record(Error inner) { return backend("stored record", std::move(inner)); }

// The lease carries the checkout's token as its identity word and the cache generation.
CheckoutLease lease_of(const SignalCache::Checkout& checkout) {
    return CheckoutLease{reinterpret_cast<const void*>(static_cast<std::uintptr_t>(checkout.token)),
                         checkout.epoch};
}
std::uint64_t token_of(const CheckoutLease& lease) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(lease.identity));
}

CheckoutGrant grant_of(SignalCache::Checkout checkout) {
    const auto lease = lease_of(checkout);
    if (checkout.record) return CheckoutGrant{CheckoutGrant::Found{std::move(*checkout.record), lease}};
    return CheckoutGrant{CheckoutGrant::Absent{lease}};
}

// A cached identity is the 32 key bytes; anything else cannot be a key.
std::expected<corvana_signal::IdentityKey, Error> identity_key_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != corvana_signal::PublicKey::size)
        return std::unexpected(stored_record(Error{Error::BadKeyLength{corvana_signal::KeyType::Djb, bytes.size()}}));
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return corvana_signal::IdentityKey(key);
}

std::vector<std::uint8_t> bytes_of(const corvana_signal::IdentityKey& key) {
    return {key.bytes().begin(), key.bytes().end()};
}

}  // namespace

SignalStoreAdapter::SignalStoreAdapter(std::shared_ptr<DeviceSnapshotSource> devices,
                                       std::shared_ptr<SignalCache> cache,
                                       std::shared_ptr<const corvana_runtime::TimeProvider> clock)
    : devices_(std::move(devices)), cache_(std::move(cache)), clock_(std::move(clock)) {}

const corvana_runtime::TimeProvider& SignalStoreAdapter::clock() const {
    return clock_ ? *clock_ : corvana_runtime::time::provider();
}

// ---- sessions ----

SignalStoreAdapter::SignalTask<std::optional<Record>> SignalStoreAdapter::load_session(
    const Address& address) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto loading = cache_->load_session(address, *snapshot.store);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(backend("backend", std::move(loaded.error())));
    if (!*loaded) co_return std::optional<Record>{};
    co_return std::optional<Record>(**loaded);
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::store_session(const Address& address,
                                                                       const Record& record) {
    auto storing = store_session_owned(address, record);
    auto stored = co_await std::move(storing);
    co_return stored;
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::store_session_owned(const Address& address,
                                                                             Record record) {
    auto handed_back = cache_->try_store_session(address, std::move(record));
    if (handed_back) {
        auto storing = cache_->store_session(address, std::move(*handed_back));
        co_await std::move(storing);
    }
    co_return SignalResult<void>{};
}

SignalStoreAdapter::SignalTask<CheckoutGrant> SignalStoreAdapter::checkout_session(
    const Address& address) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto checking_out = cache_->checkout_session(address, *snapshot.store);
    auto checkout = co_await std::move(checking_out);
    if (!checkout) co_return std::unexpected(backend("backend", std::move(checkout.error())));
    co_return grant_of(std::move(*checkout));
}

SignalStoreAdapter::SignalResult<TryAnswer<CheckoutGrant>> SignalStoreAdapter::try_checkout_session(
    const Address& address) {
    auto answer = cache_->try_checkout_session(address);
    if (auto* error = std::get_if<SignalCacheError>(&answer))
        return std::unexpected(backend("backend", std::move(*error)));
    if (auto* checkout = std::get_if<SignalCache::Checkout>(&answer))
        return TryAnswer<CheckoutGrant>(grant_of(std::move(*checkout)));
    return TryAnswer<CheckoutGrant>(corvana_signal::WouldBlock{});
}

SignalStoreAdapter::SignalTask<bool> SignalStoreAdapter::contains_session(const Address& address) {
    const auto quick = cache_->try_has_session(address);
    if (quick != 2) co_return quick == 1;
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto asking = cache_->has_session(address, *snapshot.store);
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(backend("backend", std::move(answer.error())));
    co_return *answer;
}

SignalStoreAdapter::SignalResult<TryAnswer<bool>> SignalStoreAdapter::try_contains_session(
    const Address& address) {
    const auto quick = cache_->try_has_session(address);
    if (quick == 2) return TryAnswer<bool>(corvana_signal::WouldBlock{});
    return TryAnswer<bool>(quick == 1);
}

CommitOutcome SignalStoreAdapter::try_commit_checkout(const Address& address, Record record,
                                                      CheckoutLease lease, bool existed) {
    if (!lease.identity) return CommitOutcome{CommitOutcome::NoLease{std::move(record)}};
    auto outcome = cache_->return_checkout(address, std::move(record), token_of(lease),
                                           lease.generation, existed ? 1 : 0);
    if (std::holds_alternative<SignalCache::Applied>(outcome)) return CommitOutcome{CommitOutcome::Committed{}};
    if (auto* queued = std::get_if<SignalCache::Queued>(&outcome))
        return CommitOutcome{CommitOutcome::Deferred{std::move(queued->applied)}};
    return CommitOutcome{CommitOutcome::Conflict{}};
}

void SignalStoreAdapter::release_checkout(const Address& address, CheckoutLease lease) {
    if (lease.identity) cache_->return_absent_checkout(address, token_of(lease), lease.generation);
}

Task<void> SignalStoreAdapter::flush_pending_commits() {
    auto locking = cache_->lock_sessions();
    auto locked = co_await std::move(locking);
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::prefetch_sessions(std::vector<Address> addresses) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto loading = cache_->prefetch_sessions(std::move(addresses), *snapshot.store);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(backend("backend", std::move(loaded.error())));
    co_return SignalResult<void>{};
}

// ---- identities ----

SignalStoreAdapter::SignalTask<corvana_signal::KeyPair> SignalStoreAdapter::get_identity_key_pair() {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    co_return snapshot.device->identity_key;
}

SignalStoreAdapter::SignalTask<std::uint32_t> SignalStoreAdapter::get_local_registration_id() {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    co_return snapshot.device->registration_id;
}

SignalStoreAdapter::SignalTask<std::optional<corvana_signal::IdentityKey>> SignalStoreAdapter::get_identity(
    const Address& address) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto loading = cache_->get_identity(address, *snapshot.store);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(backend("get_identity", std::move(loaded.error())));
    if (!*loaded) co_return std::optional<corvana_signal::IdentityKey>{};
    auto key = identity_key_of(**loaded);
    if (!key) co_return std::unexpected(std::move(key.error()));
    co_return std::optional<corvana_signal::IdentityKey>(*key);
}

SignalStoreAdapter::SignalResult<TryAnswer<bool>> SignalStoreAdapter::try_save_identity(
    const Address& address, const corvana_signal::IdentityKey& key) {
    auto cached = cache_->try_get_identity(address);
    if (!cached) return TryAnswer<bool>(corvana_signal::WouldBlock{});
    std::optional<corvana_signal::IdentityKey> previous;
    if (*cached) {
        auto previous_key = identity_key_of(**cached);
        if (!previous_key) return std::unexpected(std::move(previous_key.error()));
        previous = *previous_key;
    }
    if (!cache_->try_store_identity(address, bytes_of(key))) return TryAnswer<bool>(corvana_signal::WouldBlock{});
    return TryAnswer<bool>(previous.has_value() && !(*previous == key));
}

SignalStoreAdapter::SignalTask<bool> SignalStoreAdapter::save_identity(
    const Address& address, const corvana_signal::IdentityKey& key) {
    auto quick = try_save_identity(address, key);
    if (!quick) co_return std::unexpected(std::move(quick.error()));
    if (const auto* answer = std::get_if<bool>(&*quick)) co_return *answer;
    auto reading = get_identity(address);
    auto previous = co_await std::move(reading);
    if (!previous) co_return std::unexpected(std::move(previous.error()));
    auto storing = cache_->store_identity(address, bytes_of(key));
    co_await std::move(storing);
    co_return previous->has_value() && !(**previous == key);
}

SignalStoreAdapter::SignalTask<bool> SignalStoreAdapter::is_trusted_identity(
    const Address&, const corvana_signal::IdentityKey&, corvana_signal::IdentityDirection) {
    co_return true;
}

SignalStoreAdapter::SignalResult<TryAnswer<bool>> SignalStoreAdapter::try_is_trusted_identity(
    const Address&, const corvana_signal::IdentityKey&, corvana_signal::IdentityDirection) {
    return TryAnswer<bool>(true);
}

// ---- pre-keys ----

SignalStoreAdapter::SignalTask<corvana_signal::PreKeyRecordStructure> SignalStoreAdapter::get_pre_key(
    std::uint32_t id) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto loading = device_keys::load_pre_key(*snapshot.store, id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(backend("backend", std::move(loaded.error())));
    if (!*loaded) co_return std::unexpected(Error{Error::InvalidPreKeyId{}});
    auto record = corvana_signal::normalize_pre_key_record(std::move(**loaded));
    if (!record) co_return std::unexpected(stored_record(std::move(record.error())));
    co_return std::move(*record);
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::save_pre_key(
    std::uint32_t id, const corvana_signal::PreKeyRecordStructure& record) {
    auto normalized = corvana_signal::normalize_pre_key_record(record);
    if (!normalized) co_return std::unexpected(std::move(normalized.error()));
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto storing = device_keys::store_pre_key(*snapshot.store, id, *normalized, false);
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(backend("backend", std::move(stored.error())));
    co_return SignalResult<void>{};
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::remove_pre_key(std::uint32_t id) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto removing = snapshot.store->remove_prekey(id);
    auto removed = co_await std::move(removing);
    if (!removed) co_return std::unexpected(backend("backend", std::move(removed.error())));
    co_return SignalResult<void>{};
}

SignalStoreAdapter::SignalTask<corvana_signal::SignedPreKeyRecordStructure>
SignalStoreAdapter::get_signed_pre_key(std::uint32_t id) {
    std::optional<device_keys::SignedPreKeyRecord> found;
    std::uint32_t current_id = 0;
    // A rotation between two snapshots may change which id is current: look a second time.
    for (int look = 0; look < 2 && !found; ++look) {
        auto snapshotting = devices_->device_snapshot();
        auto snapshot = co_await std::move(snapshotting);
        current_id = snapshot.device->signed_pre_key_id;
        auto loading = device_keys::load_signed_pre_key(*snapshot.device, *snapshot.store, id, clock());
        auto loaded = co_await std::move(loading);
        if (!loaded) co_return std::unexpected(backend("backend", std::move(loaded.error())));
        found = std::move(*loaded);
    }
    if (!found) {
        corvana_runtime::log::warn(
            "corvana::store::signal_adapter",
            "signed pre-key {} is not addressable; no retained record exists for it and the current id is {}",
            id, current_id);
        co_return std::unexpected(Error{Error::InvalidSignedPreKeyId{}});
    }
    auto record = corvana_signal::normalize_signed_pre_key_record(std::move(*found));
    if (!record) co_return std::unexpected(stored_record(std::move(record.error())));
    co_return std::move(*record);
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::save_signed_pre_key(
    std::uint32_t, const corvana_signal::SignedPreKeyRecordStructure&) {
    co_return SignalResult<void>{};
}

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::remove_signed_pre_key(std::uint32_t id) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto removing = snapshot.store->remove_signed_prekey(id);
    auto removed = co_await std::move(removing);
    if (!removed) co_return std::unexpected(backend("backend", std::move(removed.error())));
    co_return SignalResult<void>{};
}

// ---- sender keys ----

SignalStoreAdapter::SignalTask<void> SignalStoreAdapter::store_sender_key(
    const corvana_signal::SenderKeyName& name, const corvana_signal::SenderKeyRecord& record) {
    auto storing = cache_->store_sender_key(std::string(name.text()), record);
    co_await std::move(storing);
    co_return SignalResult<void>{};
}

SignalStoreAdapter::SignalTask<std::optional<corvana_signal::SenderKeyRecord>>
SignalStoreAdapter::load_sender_key(const corvana_signal::SenderKeyName& name) {
    auto snapshotting = devices_->device_snapshot();
    auto snapshot = co_await std::move(snapshotting);
    auto loading = cache_->load_sender_key(std::string(name.text()), *snapshot.store);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(backend("backend", std::move(loaded.error())));
    if (!*loaded) co_return std::optional<corvana_signal::SenderKeyRecord>{};
    co_return std::optional<corvana_signal::SenderKeyRecord>(**loaded);
}

std::shared_ptr<corvana_runtime::Mutex> SignalStoreAdapter::sender_key_lock(
    const corvana_signal::SenderKeyName& name) {
    return cache_->sender_key_lock(name.text());
}

std::shared_ptr<corvana_runtime::Mutex> SignalStoreAdapter::sender_key_setup_lock(
    const corvana_signal::SenderKeyName& name) {
    return cache_->sender_key_lock(std::string(name.text()) + "::setup");
}

}  // namespace corvana_core
