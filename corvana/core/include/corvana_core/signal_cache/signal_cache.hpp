#pragma once

// The client's in-memory Signal state: sessions, remote identities and sender keys, read through
// from the store on a miss, changed in memory only and marked, written back in batches by
// `flush`, or thrown away unwritten by `discard_uncommitted` when the messages that advanced them
// were never committed and will be delivered again.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "corvana_core/signal_cache/record_table.hpp"
#include "corvana_core/signal_cache/sender_key_record.hpp"
#include "corvana_core/signal_cache/write_tracker.hpp"
#include "corvana_core/store/signal_record_store.hpp"
#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/address.hpp"
#include "corvana_signal/protocol/state/session.hpp"

namespace corvana_core {

struct SignalCacheError {
    struct Store {
        StoreError error;
        friend bool operator==(const Store&, const Store&) = default;
    };
    struct AlreadyCheckedOut {
        friend bool operator==(const AlreadyCheckedOut&, const AlreadyCheckedOut&) = default;
    };
    struct CorruptedIdentityKey {
        std::string address;
        std::size_t length;
        friend bool operator==(const CorruptedIdentityKey&, const CorruptedIdentityKey&) = default;
    };
    struct SenderKeySerialize {
        std::string name;
        std::string cause;
        friend bool operator==(const SenderKeySerialize&, const SenderKeySerialize&) = default;
    };
    struct SenderKeyDecode {
        corvana_signal::SignalProtocolError error;
        friend bool operator==(const SenderKeyDecode&, const SenderKeyDecode&) = default;
    };
    std::variant<Store, AlreadyCheckedOut, CorruptedIdentityKey, SenderKeySerialize,
                 SenderKeyDecode>
        kind;

    std::string to_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SignalCacheError&, const SignalCacheError&) = default;
};

template <class T>
using SignalCacheResult = std::expected<T, SignalCacheError>;

namespace signal_cache {

using SharedSession = std::shared_ptr<corvana_signal::SessionRecord>;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using SharedSenderKey = std::shared_ptr<const SenderKeyRecord>;

struct Present {
    SharedSession record;
};
struct Absent {};
struct CheckedOut {
    std::uint8_t existed = 0;
    // The checkpointed record as it was at checkout, kept for the flush while the slot is out.
    SharedSession retained;
    std::uint64_t token = 0;
};
using SessionSlot = std::variant<Present, Absent, CheckedOut>;

struct SessionTable : RecordTable<SessionSlot> {
    TextSet deleted;
    TextSet checkpointed;
    TableSeed load_tag{};
    std::uint64_t load_epoch = 0;
    std::uint64_t next_token = 1;
};

// Null bytes: known to have no identity, or deleted.
struct IdentityTable : RecordTable<SharedBytes> {
    TextSet deleted;
};

// A null record: known to have none, or deleted (the dirty mark says which waits for the flush).
struct SenderKeyTable : RecordTable<SharedSenderKey> {
    TextSet checkpointed;
    std::unordered_map<SharedText, std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>,
                       TextHash, TextEq>
        side;
    TableSeed seed{};

    SharedText intern(std::string_view key) const {
        if (auto it = entries.find(key); it != entries.end()) return it->first;
        if (auto it = side.find(key); it != side.end()) return it->first;
        return std::make_shared<const std::string>(key);
    }
};

// Decodes a stored session row with the table's seed; an unreadable row is logged and gives none.
std::optional<corvana_signal::SessionRecord> decode_session_row(
    std::string_view address_text, std::span<const std::uint8_t> row, const TableSeed& seed);

}  // namespace signal_cache

class SignalCache {
public:
    static constexpr std::size_t default_capacity = 2000;

    explicit SignalCache(std::size_t capacity = default_capacity);
    SignalCache(const SignalCache&) = delete;
    SignalCache& operator=(const SignalCache&) = delete;

    std::size_t capacity() const { return capacity_; }
    // Raised by every discard; a checkout carries the one it was taken in.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    WriteTracker& write_tracker() { return tracker_; }
    bool sessions_checkpointed() const { return sessions_checkpointed_->load(); }
    bool sender_keys_checkpointed() const { return sender_keys_checkpointed_->load(); }

    // The session table, held; pending checkout returns are applied before it is handed out.
    class LockedSessions {
    public:
        signal_cache::SessionTable& table() { return *table_; }
        signal_cache::SessionTable* operator->() { return table_; }

    private:
        friend class SignalCache;
        LockedSessions(corvana_runtime::Mutex::Guard guard, signal_cache::SessionTable& table)
            : guard_(std::move(guard)), table_(&table) {}
        corvana_runtime::Mutex::Guard guard_;
        signal_cache::SessionTable* table_;
    };
    corvana_runtime::Task<LockedSessions> lock_sessions();

    // Sessions.
    struct Checkout {
        std::optional<corvana_signal::SessionRecord> record;  // none: no session existed
        std::uint64_t token = 0;
        std::uint64_t epoch = 0;
    };
    struct WouldBlock {};
    corvana_runtime::Task<SignalCacheResult<std::shared_ptr<const corvana_signal::SessionRecord>>>
    load_session(const corvana_signal::ProtocolAddress& address, SignalRecordStore& store);
    corvana_runtime::Task<SignalCacheResult<bool>> has_session(
        const corvana_signal::ProtocolAddress& address, SignalRecordStore& store);
    corvana_runtime::Task<SignalCacheResult<Checkout>> checkout_session(
        const corvana_signal::ProtocolAddress& address, SignalRecordStore& store);
    corvana_runtime::Task<void> store_session(const corvana_signal::ProtocolAddress& address,
                                              corvana_signal::SessionRecord record);
    corvana_runtime::Task<void> delete_session(const corvana_signal::ProtocolAddress& address);
    // Whether a session or identity of any device of the user is cached, else stored.
    corvana_runtime::Task<SignalCacheResult<bool>> has_state_for_user(std::string user,
                                                                      SignalRecordStore& store);
    // Whether the session table's user index names the user: false means no session of any of
    // its devices is cached; true may be stale.
    corvana_runtime::Task<bool> may_have_user_sessions(std::string user);
    // Whether a session or identity of the user waits to be written or deleted.
    corvana_runtime::Task<bool> has_unflushed_state_for_user(std::string user);
    // Loads, in one store read, the sessions of the listed addresses the cache does not hold.
    corvana_runtime::Task<SignalCacheResult<void>> prefetch_sessions(
        std::vector<corvana_signal::ProtocolAddress> addresses, SignalRecordStore& store);

    // Never waiting: none (or the record handed back) when the table is busy.
    // 1 present, 0 absent, the `existed` byte of a checked-out slot, 2 not cached or busy.
    std::uint8_t try_has_session(const corvana_signal::ProtocolAddress& address);
    std::optional<corvana_signal::SessionRecord> try_store_session(
        const corvana_signal::ProtocolAddress& address, corvana_signal::SessionRecord record);
    std::variant<WouldBlock, Checkout, SignalCacheError> try_checkout_session(
        const corvana_signal::ProtocolAddress& address);

    // Ending a checkout; never waits: under contention the return is queued for the next holder.
    struct Applied {};
    struct Discarded {};
    struct Queued {
        std::shared_ptr<std::atomic<bool>> applied;
    };
    using ReturnOutcome = std::variant<Applied, Discarded, Queued>;
    ReturnOutcome return_checkout(const corvana_signal::ProtocolAddress& address,
                                  corvana_signal::SessionRecord record, std::uint64_t token,
                                  std::uint64_t epoch, std::uint8_t existed);
    void return_absent_checkout(const corvana_signal::ProtocolAddress& address,
                                std::uint64_t token, std::uint64_t epoch);

    // Identities. Keys are stored as given; the flush refuses any but 32 bytes.
    corvana_runtime::Task<SignalCacheResult<signal_cache::SharedBytes>> get_identity(
        const corvana_signal::ProtocolAddress& address, SignalRecordStore& store);
    corvana_runtime::Task<void> store_identity(const corvana_signal::ProtocolAddress& address,
                                               std::vector<std::uint8_t> key);
    corvana_runtime::Task<void> delete_identity(const corvana_signal::ProtocolAddress& address);
    // None when busy or not cached; else the cached value (null: no identity).
    std::optional<signal_cache::SharedBytes> try_get_identity(
        const corvana_signal::ProtocolAddress& address);
    bool try_store_identity(const corvana_signal::ProtocolAddress& address,
                            std::vector<std::uint8_t> key);

    // Sender keys, by the sender-key name's text.
    corvana_runtime::Task<SignalCacheResult<signal_cache::SharedSenderKey>> load_sender_key(
        std::string name, SignalRecordStore& store);
    corvana_runtime::Task<void> store_sender_key(std::string name, signal_cache::SenderKeyRecord record);
    corvana_runtime::Task<void> remove_sender_key(std::string name);
    corvana_runtime::Task<std::shared_ptr<corvana_runtime::Mutex>> sender_key_lock(std::string name);
    // Lowered when the side map empties and by a discard.
    bool sender_key_side_flag() const { return sender_key_side_flag_.load(); }

    // A one-time pre-key the session of `address` consumed: removed from the store by the flush
    // once that session is stored.
    corvana_runtime::Task<void> note_consumed_prekey(std::uint32_t id, std::string_view address);
    corvana_runtime::Task<std::map<std::uint32_t, std::string>> consumed_prekeys();

    // Writes every mark to the store; the first failure ends it, leaving the marks of what was
    // not written.
    corvana_runtime::Task<SignalCacheResult<void>> flush(SignalRecordStore& store);
    // Drops everything the cache holds, marked or not; never touches the store. Waits for a
    // running flush, and raises the generation before any table is cleared, so no checkout ended
    // meanwhile and no load read before it can land in the emptied tables.
    corvana_runtime::Task<void> discard_uncommitted();
    // What a connection start does: the same as `discard_uncommitted`.
    corvana_runtime::Task<void> reset();

private:
    struct PendingReturn {
        std::optional<corvana_signal::SessionRecord> record;
        std::string key;
        std::uint64_t token = 0;
        std::uint64_t epoch = 0;
        std::shared_ptr<std::atomic<bool>> applied;
        std::uint8_t existed = 0;
    };
    struct SessionAnswer;

    void apply_pending_returns(signal_cache::SessionTable& table);
    void put_session_entry(signal_cache::SessionTable& table, signal_cache::SharedText key,
                           corvana_signal::SessionRecord record);
    void evict_sessions(signal_cache::SessionTable& table);
    void evict_identities(signal_cache::IdentityTable& table);
    void evict_sender_keys(signal_cache::SenderKeyTable& table);
    Checkout begin_checkout_found(signal_cache::SessionTable& table,
                                  const signal_cache::SharedText& key, signal_cache::SessionSlot& slot,
                                  std::uint64_t token);
    static std::uint64_t draw_token(signal_cache::SessionTable& table);
    void remove_checkpoint(signal_cache::TextSet& set, std::atomic<bool>& flag, std::string_view key);
    template <class Answer>
    corvana_runtime::Task<SignalCacheResult<Answer>> session_through(
        std::string key, SignalRecordStore& store, int mode);
    bool note_identity_change(const signal_cache::IdentityTable& table,
                              const corvana_signal::ProtocolAddress& address,
                              const std::vector<std::uint8_t>& key);
    void put_identity_locked(signal_cache::IdentityTable& table,
                             const corvana_signal::ProtocolAddress& address,
                             std::vector<std::uint8_t> key);

    const std::size_t capacity_;
    std::shared_ptr<std::atomic<bool>> sessions_checkpointed_ =
        std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> sender_keys_checkpointed_ =
        std::make_shared<std::atomic<bool>>(false);
    corvana_runtime::Mutex flush_lock_;
    corvana_runtime::Mutex sessions_lock_;
    signal_cache::SessionTable sessions_;
    std::atomic<std::uint64_t> generation_{0};
    std::mutex pending_mutex_;
    std::vector<PendingReturn> pending_returns_;
    std::atomic<bool> has_pending_returns_{false};
    corvana_runtime::Mutex identities_lock_;
    signal_cache::IdentityTable identities_;
    WriteTracker tracker_;
    corvana_runtime::Mutex sender_keys_lock_;
    signal_cache::SenderKeyTable sender_keys_;
    corvana_runtime::Mutex prekeys_lock_;
    std::map<std::uint32_t, signal_cache::SharedText> consumed_prekeys_;
    corvana_runtime::Mutex key_locks_lock_;
    std::unordered_map<std::string, std::shared_ptr<corvana_runtime::Mutex>> sender_key_locks_;
    std::atomic<bool> sender_key_side_flag_{false};
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::SignalCacheError>
    : corvana_runtime::ErrorFormatter<corvana_core::SignalCacheError> {};
