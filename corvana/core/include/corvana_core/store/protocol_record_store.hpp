#pragma once

// The protocol bookkeeping group of the client's store: which devices hold this account's sender
// key, LID and phone-number mappings, base keys seen at retries, users' device lists, cached group
// metadata, privacy tokens, sent messages kept for retries and decrypted inbound messages that
// wait for their commit. Every operation is asynchronous and yields its value or a `StoreError`;
// nothing runs until it is awaited. Texts naming peers are kept as given, never parsed. A batch
// is all or nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana_core/errors/store.hpp"
#include "corvana_json/device_json.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {

template <class T>
using ProtocolStoreResult = std::expected<T, StoreError>;
template <class T>
using ProtocolStoreTask = corvana_runtime::Task<ProtocolStoreResult<T>>;

using StoredBytes = std::vector<std::uint8_t>;

// One device of a group's participants and whether it holds this account's current sender key
// (false: it is marked to be sent a fresh one).
using SenderKeyDeviceStatus = std::pair<std::string, bool>;

// A LID user and the phone-number user it belongs to, with how and when it was learned.
struct LidPnMappingEntry {
    std::string lid;
    std::string phone_number;
    std::int64_t created_at = 0;  // Unix seconds when first learned; a later write keeps it
    std::string learning_source;  // "usync", "peer_pn_message", ...
    std::int64_t updated_at = 0;  // Unix seconds of the last write
    friend bool operator==(const LidPnMappingEntry&, const LidPnMappingEntry&) = default;
};

// A user's device list as the device registry keeps it; the devices are stored as JSON.
using DeviceInfo = corvana_json::DeviceInfo;
using DeviceListRecord = corvana_json::DeviceListRecord;

// A privacy token received for a contact, and when this account last sent its own token there.
// An empty `token` marks a row that only records a send.
struct TcTokenEntry {
    StoredBytes token;
    std::int64_t token_timestamp = 0;
    std::optional<std::int64_t> sender_timestamp;
    friend bool operator==(const TcTokenEntry&, const TcTokenEntry&) = default;
};

// A decrypted inbound message buffered until it is committed; (chat, sender, id) is its key.
struct PendingInboundMessage {
    std::string chat;
    std::string sender;
    std::string id;
    StoredBytes message;
    friend bool operator==(const PendingInboundMessage&, const PendingInboundMessage&) = default;
};

struct PendingInboundKey {
    std::string chat;
    std::string sender;
    std::string id;
    friend bool operator==(const PendingInboundKey&, const PendingInboundKey&) = default;
};

class ProtocolRecordStore {
public:
    virtual ~ProtocolRecordStore() = default;

    // Sender-key distribution per group, by device address.
    virtual ProtocolStoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string group_jid) = 0;
    // The last entry of a device wins; devices not named keep their rows.
    virtual ProtocolStoreTask<void> set_sender_key_status(std::string group_jid,
                                                          std::vector<SenderKeyDeviceStatus> entries) = 0;
    virtual ProtocolStoreTask<void> clear_sender_key_devices(std::string group_jid) = 0;
    // Forgets these devices in every group.
    virtual ProtocolStoreTask<void> delete_sender_key_device_rows(std::vector<std::string> device_jids) = 0;
    virtual ProtocolStoreTask<void> clear_all_sender_key_devices() = 0;

    // LID and phone-number mappings. A write keeps the stored `created_at` and takes the rest,
    // whatever the times say.
    virtual ProtocolStoreTask<std::optional<LidPnMappingEntry>> get_lid_mapping(std::string lid) = 0;
    // Of the LIDs mapped to the number, the most recently updated.
    virtual ProtocolStoreTask<std::optional<LidPnMappingEntry>> get_pn_mapping(std::string phone_number) = 0;
    virtual ProtocolStoreTask<void> put_lid_mapping(LidPnMappingEntry entry) {
        std::vector<LidPnMappingEntry> one;
        one.push_back(std::move(entry));
        auto put = put_lid_mappings(std::move(one));
        auto written = co_await std::move(put);
        co_return written;
    }
    virtual ProtocolStoreTask<void> put_lid_mappings(std::vector<LidPnMappingEntry> entries) = 0;
    virtual ProtocolStoreTask<std::vector<LidPnMappingEntry>> get_all_lid_mappings() = 0;

    // The base key of a peer's session seen for a retried message; a second save keeps the first
    // save's time.
    virtual ProtocolStoreTask<void> save_base_key(std::string address, std::string message_id,
                                                  StoredBytes base_key) = 0;
    virtual ProtocolStoreTask<bool> has_same_base_key(std::string address, std::string message_id,
                                                      StoredBytes base_key) = 0;
    virtual ProtocolStoreTask<void> delete_base_key(std::string address, std::string message_id) = 0;
    // Removes the rows first saved before `cutoff` (Unix seconds); gives how many.
    virtual ProtocolStoreTask<std::uint32_t> delete_expired_base_keys(std::int64_t cutoff) = 0;

    // Users' device lists, one per user.
    virtual ProtocolStoreTask<void> update_device_list(DeviceListRecord record) = 0;
    virtual ProtocolStoreTask<void> update_device_lists(std::vector<DeviceListRecord> records) = 0;
    virtual ProtocolStoreTask<std::optional<DeviceListRecord>> get_device_list(std::string user) = 0;
    // The stored lists of these users, in no set order; users without one are left out.
    virtual ProtocolStoreTask<std::vector<DeviceListRecord>> get_device_lists_batch(std::vector<std::string> users) = 0;
    virtual ProtocolStoreTask<void> delete_device_list(std::string user) = 0;

    // Group metadata as the caller's opaque snapshot.
    virtual ProtocolStoreTask<std::optional<StoredBytes>> get_group_metadata(std::string group_jid) = 0;
    virtual ProtocolStoreTask<void> put_group_metadata(std::string group_jid, StoredBytes info) = 0;
    virtual ProtocolStoreTask<void> delete_group_metadata(std::string group_jid) = 0;

    // Privacy tokens, by the contact's key text.
    virtual ProtocolStoreTask<std::optional<TcTokenEntry>> get_tc_token(std::string jid) = 0;
    // One entry or none per given jid, in the given order.
    virtual ProtocolStoreTask<std::vector<std::optional<TcTokenEntry>>> get_tc_tokens_batch(
        std::vector<std::string> jids) = 0;
    // Overwrites the whole row, sender time included.
    virtual ProtocolStoreTask<void> put_tc_token(std::string jid, TcTokenEntry entry) = 0;
    virtual ProtocolStoreTask<void> delete_tc_token(std::string jid) = 0;
    virtual ProtocolStoreTask<std::vector<std::string>> get_all_tc_token_jids() = 0;
    // Removes rows whose received side (empty or older than `token_cutoff`) and sent side (none or
    // older than `sender_cutoff`) are both dead; gives how many.
    virtual ProtocolStoreTask<std::uint32_t> delete_expired_tc_tokens(std::int64_t token_cutoff,
                                                                     std::int64_t sender_cutoff) = 0;
    // Raises the time this account last sent its token to the contact; never lowers it.
    virtual ProtocolStoreTask<void> update_tc_token_sender_timestamp(std::string jid, std::int64_t timestamp) = 0;
    // Stores a received token unless the stored one is newer; keeps the sender time.
    virtual ProtocolStoreTask<void> store_received_tc_token(std::string jid, StoredBytes token,
                                                            std::int64_t token_timestamp) = 0;

    // Sent messages kept for retries, by chat and message id.
    virtual ProtocolStoreTask<void> store_sent_message(std::string chat_jid, std::string message_id,
                                                       StoredBytes payload) = 0;
    virtual ProtocolStoreTask<std::optional<StoredBytes>> get_sent_message(std::string chat_jid,
                                                                           std::string message_id) = 0;
    // Reads and removes in one step: two takes of one message never both get it.
    virtual ProtocolStoreTask<std::optional<StoredBytes>> take_sent_message(std::string chat_jid,
                                                                            std::string message_id) = 0;
    // Removes the messages stored before `cutoff` (Unix seconds); gives how many.
    virtual ProtocolStoreTask<std::uint32_t> delete_expired_sent_messages(std::int64_t cutoff) = 0;

    // Decrypted inbound messages waiting for their commit, by chat, sender and id.
    virtual ProtocolStoreTask<void> store_pending_inbound(std::string chat, std::string sender, std::string id,
                                                          StoredBytes message) = 0;
    virtual ProtocolStoreTask<std::optional<StoredBytes>> get_pending_inbound(std::string chat, std::string sender,
                                                                              std::string id) = 0;
    virtual ProtocolStoreTask<void> delete_pending_inbound(std::string chat, std::string sender, std::string id) = 0;
    // Removes the messages buffered before `cutoff` (Unix seconds); gives how many.
    virtual ProtocolStoreTask<std::uint32_t> delete_expired_pending_inbound(std::int64_t cutoff) = 0;
    virtual ProtocolStoreTask<void> store_pending_inbound_batch(std::vector<PendingInboundMessage> messages) = 0;
    virtual ProtocolStoreTask<void> delete_pending_inbound_batch(std::vector<PendingInboundKey> keys) = 0;
};

}  // namespace corvana_core
