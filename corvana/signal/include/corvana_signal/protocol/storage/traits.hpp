#pragma once

// What the Signal layer keeps between two operations lives behind these store interfaces. A
// store operation whose name begins with try_ never waits: it answers, or answers `WouldBlock`
// and the caller awaits the asynchronous twin.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/address.hpp"
#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/protocol/sender_keys.hpp"
#include "corvana_signal/protocol/state/session.hpp"
#include "corvana_signal/store/record_helpers.hpp"

namespace corvana_runtime {
class Mutex;
}  // namespace corvana_runtime

namespace corvana_signal {

template <class T>
using SignalResult = std::expected<T, SignalProtocolError>;
template <class T>
using SignalTask = corvana_runtime::Task<SignalResult<T>>;

// The store cannot answer without waiting.
struct WouldBlock {
    friend bool operator==(const WouldBlock&, const WouldBlock&) = default;
};
template <class T>
using TryAnswer = std::variant<WouldBlock, T>;

enum class IdentityDirection : std::uint8_t { Sending = 0, Receiving = 1 };

// Issued by the store with a checkout and carried back to it; a null identity means the store
// issued no lease.
struct CheckoutLease {
    const void* identity = nullptr;
    std::uint64_t generation = 0;
    friend bool operator==(const CheckoutLease&, const CheckoutLease&) = default;
};

struct CheckoutGrant {
    struct Found {
        SessionRecord record;
        CheckoutLease lease;
    };
    struct Absent {
        CheckoutLease lease;
    };
    std::variant<Found, Absent> kind;
};

struct CommitOutcome {
    struct Committed {};
    // The checkout is no longer the live one of the address; nothing was written.
    struct Conflict {};
    // Queued; the flag is set once the store has accepted the write.
    struct Deferred {
        std::shared_ptr<std::atomic<bool>> accepted;
    };
    // The lease was null; the record comes back unwritten.
    struct NoLease {
        SessionRecord record;
    };
    std::variant<Committed, Conflict, Deferred, NoLease> kind;
};

class SessionStore {
  public:
    virtual ~SessionStore() = default;
    virtual SignalTask<std::optional<SessionRecord>> load_session(const ProtocolAddress& address) = 0;
    virtual SignalTask<void> store_session(const ProtocolAddress& address,
                                           const SessionRecord& record) = 0;
    virtual SignalTask<CheckoutGrant> checkout_session(const ProtocolAddress& address) = 0;
    virtual SignalResult<TryAnswer<CheckoutGrant>> try_checkout_session(
        const ProtocolAddress& address) = 0;
    virtual SignalTask<bool> contains_session(const ProtocolAddress& address) = 0;
    virtual SignalResult<TryAnswer<bool>> try_contains_session(const ProtocolAddress& address) = 0;
    virtual SignalTask<void> store_session_owned(const ProtocolAddress& address,
                                                 SessionRecord record) = 0;
    virtual CommitOutcome try_commit_checkout(const ProtocolAddress& address, SessionRecord record,
                                              CheckoutLease lease, bool existed) = 0;
    virtual void release_checkout(const ProtocolAddress& address, CheckoutLease lease) = 0;
    virtual corvana_runtime::Task<void> flush_pending_commits() = 0;
};

class IdentityStore {
  public:
    virtual ~IdentityStore() = default;
    virtual SignalTask<KeyPair> get_identity_key_pair() = 0;
    virtual SignalTask<std::uint32_t> get_local_registration_id() = 0;
    // True when a different key was stored for the address and has been replaced.
    virtual SignalTask<bool> save_identity(const ProtocolAddress& address,
                                           const IdentityKey& key) = 0;
    virtual SignalResult<TryAnswer<bool>> try_save_identity(const ProtocolAddress& address,
                                                            const IdentityKey& key) = 0;
    virtual SignalTask<bool> is_trusted_identity(const ProtocolAddress& address,
                                                 const IdentityKey& key,
                                                 IdentityDirection direction) = 0;
    virtual SignalResult<TryAnswer<bool>> try_is_trusted_identity(const ProtocolAddress& address,
                                                                  const IdentityKey& key,
                                                                  IdentityDirection direction) = 0;
    virtual SignalTask<std::optional<IdentityKey>> get_identity(const ProtocolAddress& address) = 0;
};

class PreKeyStore {
  public:
    virtual ~PreKeyStore() = default;
    // `InvalidPreKeyId` when no record is stored for the id.
    virtual SignalTask<PreKeyRecordStructure> get_pre_key(std::uint32_t id) = 0;
    virtual SignalTask<void> save_pre_key(std::uint32_t id, const PreKeyRecordStructure& record) = 0;
    virtual SignalTask<void> remove_pre_key(std::uint32_t id) = 0;
};

class SignedPreKeyStore {
  public:
    virtual ~SignedPreKeyStore() = default;
    // `InvalidSignedPreKeyId` when no record is stored for the id.
    virtual SignalTask<SignedPreKeyRecordStructure> get_signed_pre_key(std::uint32_t id) = 0;
    virtual SignalTask<void> remove_signed_pre_key(std::uint32_t id) = 0;
};

// Sender-key records by name. The locks are kept by the store, one object per name for every
// caller, so that operations on one name can be serialised; the group cipher itself takes none.
class SenderKeyStore {
  public:
    virtual ~SenderKeyStore() = default;
    virtual SignalTask<void> store_sender_key(const SenderKeyName& name,
                                              const SenderKeyRecord& record) = 0;
    virtual SignalTask<std::optional<SenderKeyRecord>> load_sender_key(
        const SenderKeyName& name) = 0;
    // The lock kept for the name's text.
    virtual std::shared_ptr<corvana_runtime::Mutex> sender_key_lock(const SenderKeyName& name) = 0;
    // The lock kept for the name's text followed by "::setup".
    virtual std::shared_ptr<corvana_runtime::Mutex> sender_key_setup_lock(
        const SenderKeyName& name) = 0;
};

namespace session_store {

// Each tries the non-waiting twin first and awaits the store only when it would block.
SignalTask<bool> is_trusted_identity(IdentityStore& store, const ProtocolAddress& address,
                                     const IdentityKey& key, IdentityDirection direction);
SignalTask<bool> save_identity(IdentityStore& store, const ProtocolAddress& address,
                               const IdentityKey& key);
SignalTask<bool> contains_session(SessionStore& store, const ProtocolAddress& address);

}  // namespace session_store

// An exclusive, leased hold on the session record of one address: read and change it, then
// commit, restore or discard. Ending it by none of these writes back a record that existed (or
// the copy kept by `take_snapshot`) and releases a fresh one that never got a session.
class SessionCheckout {
  public:
    SessionCheckout(SessionCheckout&&) noexcept;
    SessionCheckout& operator=(SessionCheckout&&) = delete;
    SessionCheckout(const SessionCheckout&) = delete;
    ~SessionCheckout();

    // None when no record is stored for the address.
    static SignalTask<std::optional<SessionCheckout>> open(std::shared_ptr<SessionStore> store,
                                                           ProtocolAddress address);
    // A fresh empty record when none is stored.
    static SignalTask<SessionCheckout> open_or_new(std::shared_ptr<SessionStore> store,
                                                   ProtocolAddress address);

    SessionRecord& record();
    bool existed() const { return existed_; }
    const ProtocolAddress& address() const { return *address_; }

    // Remembers what a failed change must return to.
    void take_snapshot();
    // Each ends the checkout.
    SignalTask<void> commit();
    SignalTask<void> restore();
    void discard();

  private:
    struct Untouched {};
    struct Preserved {
        SessionRecord record;
    };
    struct Discard {};

    SessionCheckout(std::shared_ptr<SessionStore> store, std::shared_ptr<const ProtocolAddress> address,
                    std::optional<SessionRecord> record, CheckoutLease lease, bool existed);
    static SignalTask<void> commit_record(std::shared_ptr<SessionStore> store,
                                          std::shared_ptr<const ProtocolAddress> address,
                                          SessionRecord record, CheckoutLease lease, bool existed);

    std::variant<Untouched, Preserved, Discard> snapshot_;
    std::optional<SessionRecord> record_;
    std::shared_ptr<SessionStore> store_;
    std::shared_ptr<const ProtocolAddress> address_;
    CheckoutLease lease_;
    bool existed_ = false;
};

}  // namespace corvana_signal
