#pragma once

// The protocol bookkeeping and message-secret groups of `SqliteStore`, kept apart from the store's
// class so each group's operations live in their own sources. Only `SqliteStore` derives from it;
// every operation runs through that store's call frame on its own account's rows.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvana_core/store/message_secret_store.hpp"
#include "corvana_core/store/protocol_record_store.hpp"

namespace corvana_sqlite_storage {

class SqliteStore;

class SqliteProtocolRecords : public corvana_core::ProtocolRecordStore, public corvana_core::MessageSecretStore {
public:
    template <class T>
    using Task = corvana_core::ProtocolStoreTask<T>;
    using Bytes = corvana_core::StoredBytes;
    using DeviceListRecord = corvana_core::DeviceListRecord;
    using LidPnMappingEntry = corvana_core::LidPnMappingEntry;
    using TcTokenEntry = corvana_core::TcTokenEntry;

    // ProtocolRecordStore
    Task<std::vector<corvana_core::SenderKeyDeviceStatus>> get_sender_key_devices(std::string group_jid) override;
    Task<void> set_sender_key_status(std::string group_jid,
                                     std::vector<corvana_core::SenderKeyDeviceStatus> entries) override;
    Task<void> clear_sender_key_devices(std::string group_jid) override;
    Task<void> delete_sender_key_device_rows(std::vector<std::string> device_jids) override;
    Task<void> clear_all_sender_key_devices() override;
    Task<std::optional<LidPnMappingEntry>> get_lid_mapping(std::string lid) override;
    Task<std::optional<LidPnMappingEntry>> get_pn_mapping(std::string phone_number) override;
    Task<void> put_lid_mappings(std::vector<LidPnMappingEntry> entries) override;
    Task<std::vector<LidPnMappingEntry>> get_all_lid_mappings() override;
    Task<void> save_base_key(std::string address, std::string message_id, Bytes base_key) override;
    Task<bool> has_same_base_key(std::string address, std::string message_id, Bytes base_key) override;
    Task<void> delete_base_key(std::string address, std::string message_id) override;
    Task<std::uint32_t> delete_expired_base_keys(std::int64_t cutoff) override;
    Task<void> update_device_list(DeviceListRecord record) override;
    Task<void> update_device_lists(std::vector<DeviceListRecord> records) override;
    Task<std::optional<DeviceListRecord>> get_device_list(std::string user) override;
    Task<std::vector<DeviceListRecord>> get_device_lists_batch(std::vector<std::string> users) override;
    Task<void> delete_device_list(std::string user) override;
    Task<std::optional<Bytes>> get_group_metadata(std::string group_jid) override;
    Task<void> put_group_metadata(std::string group_jid, Bytes info) override;
    Task<void> delete_group_metadata(std::string group_jid) override;
    Task<std::optional<TcTokenEntry>> get_tc_token(std::string jid) override;
    Task<std::vector<std::optional<TcTokenEntry>>> get_tc_tokens_batch(std::vector<std::string> jids) override;
    Task<void> put_tc_token(std::string jid, TcTokenEntry entry) override;
    Task<void> delete_tc_token(std::string jid) override;
    Task<std::vector<std::string>> get_all_tc_token_jids() override;
    Task<std::uint32_t> delete_expired_tc_tokens(std::int64_t token_cutoff, std::int64_t sender_cutoff) override;
    Task<void> update_tc_token_sender_timestamp(std::string jid, std::int64_t timestamp) override;
    Task<void> store_received_tc_token(std::string jid, Bytes token, std::int64_t token_timestamp) override;
    Task<void> store_sent_message(std::string chat_jid, std::string message_id, Bytes payload) override;
    Task<std::optional<Bytes>> get_sent_message(std::string chat_jid, std::string message_id) override;
    Task<std::optional<Bytes>> take_sent_message(std::string chat_jid, std::string message_id) override;
    Task<std::uint32_t> delete_expired_sent_messages(std::int64_t cutoff) override;
    Task<void> store_pending_inbound(std::string chat, std::string sender, std::string id, Bytes message) override;
    Task<std::optional<Bytes>> get_pending_inbound(std::string chat, std::string sender, std::string id) override;
    Task<void> delete_pending_inbound(std::string chat, std::string sender, std::string id) override;
    Task<std::uint32_t> delete_expired_pending_inbound(std::int64_t cutoff) override;
    Task<void> store_pending_inbound_batch(std::vector<corvana_core::PendingInboundMessage> messages) override;
    Task<void> delete_pending_inbound_batch(std::vector<corvana_core::PendingInboundKey> keys) override;

    // MessageSecretStore
    Task<std::uint64_t> put_msg_secrets(std::vector<corvana_core::MsgSecretEntry> entries) override;
    Task<std::vector<std::pair<std::string, corvana_core::StoredSecret>>> get_msg_secrets_batch(
        std::string chat, std::string sender, std::vector<std::string> msg_ids) override;
    Task<std::optional<corvana_core::MsgSecretRow>> get_msg_secret_row(std::string chat, std::string sender,
                                                                       std::string msg_id) override;
    Task<std::uint32_t> delete_expired_msg_secrets(std::int64_t now) override;

protected:
    SqliteProtocolRecords() = default;

private:
    SqliteStore& store();
};

}  // namespace corvana_sqlite_storage
