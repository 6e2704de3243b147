#pragma once

// The Signal group of the client's store: remote identities, sessions, one-time and signed
// pre-keys and sender keys, each kept as the bytes the Signal layer gives. Every operation is
// asynchronous and yields its value or a `StoreError`; nothing runs until it is awaited, and
// borrowed arguments must live until then. A batch is all or nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana_core/errors/store.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {

template <class T>
using SignalStoreResult = std::expected<T, StoreError>;
template <class T>
using SignalStoreTask = corvana_runtime::Task<SignalStoreResult<T>>;

using IdentityKeyBytes = std::array<std::uint8_t, 32>;
using RecordBytes = std::vector<std::uint8_t>;

class SignalRecordStore {
public:
    virtual ~SignalRecordStore() = default;

    // Remote identity keys, by the address's text form.
    virtual SignalStoreTask<void> put_identity(std::string address, IdentityKeyBytes key) = 0;
    virtual SignalStoreTask<void> put_identities_batch(
        std::vector<std::pair<std::string, IdentityKeyBytes>> identities) = 0;
    virtual SignalStoreTask<std::optional<IdentityKeyBytes>> load_identity(std::string address) = 0;
    virtual SignalStoreTask<void> delete_identity(std::string address) = 0;
    virtual SignalStoreTask<void> delete_identities_batch(std::vector<std::string> addresses) = 0;

    // Session records, by the address's text form.
    virtual SignalStoreTask<std::optional<RecordBytes>> get_session(std::string address) = 0;
    virtual SignalStoreTask<void> put_session(std::string address, RecordBytes record) = 0;
    virtual SignalStoreTask<void> put_sessions_batch(
        std::vector<std::pair<std::string, RecordBytes>> sessions) = 0;
    virtual SignalStoreTask<std::vector<std::pair<std::string, RecordBytes>>> get_sessions_batch(
        std::vector<std::string> addresses) = 0;
    virtual SignalStoreTask<void> delete_session(std::string address) = 0;
    virtual SignalStoreTask<void> delete_sessions_batch(std::vector<std::string> addresses) = 0;
    virtual SignalStoreTask<bool> has_session(std::string address) = 0;
    // Whether any session, else any identity, is stored for any device of `user`.
    virtual SignalStoreTask<bool> has_signal_state_for_user(std::string user) = 0;

    // One-time pre-keys.
    virtual SignalStoreTask<void> store_prekey(std::uint32_t id, RecordBytes record,
                                               bool uploaded) = 0;
    virtual SignalStoreTask<void> store_prekeys_batch(
        std::vector<std::pair<std::uint32_t, RecordBytes>> prekeys, bool uploaded) = 0;
    virtual SignalStoreTask<std::optional<RecordBytes>> load_prekey(std::uint32_t id) = 0;
    virtual SignalStoreTask<std::vector<std::pair<std::uint32_t, RecordBytes>>> load_prekeys_batch(
        std::vector<std::uint32_t> ids) = 0;
    virtual SignalStoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t> ids) = 0;
    virtual SignalStoreTask<void> remove_prekey(std::uint32_t id) = 0;
    virtual SignalStoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) = 0;
    // The highest stored pre-key id, 0 when none is stored.
    virtual SignalStoreTask<std::uint32_t> get_prekey_id_bounds() = 0;

    // Signed pre-keys.
    virtual SignalStoreTask<void> store_signed_prekey(std::uint32_t id, RecordBytes record) = 0;
    virtual SignalStoreTask<std::optional<RecordBytes>> load_signed_prekey(std::uint32_t id) = 0;
    virtual SignalStoreTask<std::vector<std::pair<std::uint32_t, RecordBytes>>>
    load_signed_prekeys() = 0;
    virtual SignalStoreTask<void> remove_signed_prekey(std::uint32_t id) = 0;

    // Sender-key records, by the sender-key name's text form.
    virtual SignalStoreTask<void> put_sender_key(std::string name, RecordBytes record) = 0;
    virtual SignalStoreTask<void> put_sender_keys_batch(
        std::vector<std::pair<std::string, RecordBytes>> sender_keys) = 0;
    virtual SignalStoreTask<std::optional<RecordBytes>> get_sender_key(std::string name) = 0;
    virtual SignalStoreTask<void> delete_sender_key(std::string name) = 0;
    virtual SignalStoreTask<void> delete_sender_keys_batch(std::vector<std::string> names) = 0;
};

}  // namespace corvana_core
