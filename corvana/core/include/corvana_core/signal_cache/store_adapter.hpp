#pragma once

// The store interfaces of the Signal layer, over the client's Signal cache and its device record.
// Every failure comes out as a `SignalProtocolError`: cache and store failures as `BackendError`
// with a fixed context text.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_core/device/signal_keys.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_core {

class SignalStoreAdapter final : public corvana_signal::SessionStore,
                                 public corvana_signal::IdentityStore,
                                 public corvana_signal::PreKeyStore,
                                 public corvana_signal::SignedPreKeyStore {
public:
    template <class T>
    using SignalTask = corvana_signal::SignalTask<T>;
    template <class T>
    using SignalResult = corvana_signal::SignalResult<T>;
    using Address = corvana_signal::ProtocolAddress;
    using Record = corvana_signal::SessionRecord;

    SignalStoreAdapter(std::shared_ptr<DeviceSnapshotSource> devices,
                       std::shared_ptr<SignalCache> cache,
                       std::shared_ptr<const corvana_runtime::TimeProvider> clock = nullptr);

    // Sessions.
    SignalTask<std::optional<Record>> load_session(const Address& address) override;
    SignalTask<void> store_session(const Address& address, const Record& record) override;
    SignalTask<corvana_signal::CheckoutGrant> checkout_session(const Address& address) override;
    SignalResult<corvana_signal::TryAnswer<corvana_signal::CheckoutGrant>> try_checkout_session(
        const Address& address) override;
    SignalTask<bool> contains_session(const Address& address) override;
    SignalResult<corvana_signal::TryAnswer<bool>> try_contains_session(const Address& address) override;
    SignalTask<void> store_session_owned(const Address& address, Record record) override;
    corvana_signal::CommitOutcome try_commit_checkout(const Address& address, Record record,
                                                      corvana_signal::CheckoutLease lease,
                                                      bool existed) override;
    void release_checkout(const Address& address, corvana_signal::CheckoutLease lease) override;
    corvana_runtime::Task<void> flush_pending_commits() override;
    SignalTask<void> prefetch_sessions(std::vector<Address> addresses);

    // Identities.
    SignalTask<corvana_signal::KeyPair> get_identity_key_pair() override;
    SignalTask<std::uint32_t> get_local_registration_id() override;
    SignalTask<bool> save_identity(const Address& address,
                                   const corvana_signal::IdentityKey& key) override;
    SignalResult<corvana_signal::TryAnswer<bool>> try_save_identity(
        const Address& address, const corvana_signal::IdentityKey& key) override;
    SignalTask<bool> is_trusted_identity(const Address& address, const corvana_signal::IdentityKey& key,
                                         corvana_signal::IdentityDirection direction) override;
    SignalResult<corvana_signal::TryAnswer<bool>> try_is_trusted_identity(
        const Address& address, const corvana_signal::IdentityKey& key,
        corvana_signal::IdentityDirection direction) override;
    SignalTask<std::optional<corvana_signal::IdentityKey>> get_identity(const Address& address) override;

    // One-time and signed pre-keys.
    SignalTask<corvana_signal::PreKeyRecordStructure> get_pre_key(std::uint32_t id) override;
    SignalTask<void> save_pre_key(std::uint32_t id,
                                  const corvana_signal::PreKeyRecordStructure& record) override;
    SignalTask<void> remove_pre_key(std::uint32_t id) override;
    SignalTask<corvana_signal::SignedPreKeyRecordStructure> get_signed_pre_key(std::uint32_t id) override;
    // Signed pre-keys are kept with the device record and by the rotation; nothing to do here.
    SignalTask<void> save_signed_pre_key(std::uint32_t id,
                                         const corvana_signal::SignedPreKeyRecordStructure& record);
    SignalTask<void> remove_signed_pre_key(std::uint32_t id) override;

    // Sender keys, by the sender-key name.
    SignalTask<void> store_sender_key(const corvana_signal::SenderKeyName& name,
                                      signal_cache::SenderKeyRecord record);
    SignalTask<std::optional<signal_cache::SenderKeyRecord>> load_sender_key(
        const corvana_signal::SenderKeyName& name);
    corvana_runtime::Task<std::shared_ptr<corvana_runtime::Mutex>> sender_key_lock(
        const corvana_signal::SenderKeyName& name);
    // A second lock per name, for setting the sender key up.
    corvana_runtime::Task<std::shared_ptr<corvana_runtime::Mutex>> sender_key_setup_lock(
        const corvana_signal::SenderKeyName& name);

private:
    const corvana_runtime::TimeProvider& clock() const;

    std::shared_ptr<DeviceSnapshotSource> devices_;
    std::shared_ptr<SignalCache> cache_;
    std::shared_ptr<const corvana_runtime::TimeProvider> clock_;
};

}  // namespace corvana_core
