#pragma once

// The records the call handling keeps for a call, and the estimates of the memory each holds
// outside itself, by which queued call items are admitted against a memory budget.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvana_binary/jid.hpp"

namespace corvana_core::voip {

using Bytes = std::vector<std::uint8_t>;

struct CallDeviceEntry {
    Bytes key;
    std::optional<Bytes> extra;
    std::string id;
    friend bool operator==(const CallDeviceEntry&, const CallDeviceEntry&) = default;
};

struct CallParticipantEntry {
    std::vector<CallDeviceEntry> devices;
    std::optional<Bytes> first;
    std::optional<Bytes> second;
    corvana_binary::Jid jid;
    std::optional<corvana_binary::Jid> alternate;
    friend bool operator==(const CallParticipantEntry&, const CallParticipantEntry&) = default;
};

struct RelayEndpointRecord {
    Bytes address;
    Bytes token;
    std::optional<Bytes> address_v6;
    std::optional<Bytes> auth_token;
    std::uint16_t port = 0;
    std::uint16_t port_v6 = 0;
    std::uint32_t relay_id = 0;
    std::uint32_t c2r_rtt = 0;
    std::uint8_t flags = 0;
    friend bool operator==(const RelayEndpointRecord&, const RelayEndpointRecord&) = default;
};

struct RelayRecord {
    Bytes key;
    Bytes hbh_key;
    Bytes uuid;
    Bytes self_pid;
    std::vector<Bytes> relay_tokens;
    std::vector<Bytes> auth_tokens;
    std::vector<RelayEndpointRecord> endpoints;
    std::uint32_t values[6] = {};
    std::uint8_t flags = 0;
    friend bool operator==(const RelayRecord&, const RelayRecord&) = default;
};

// A call as the call stanzas describe it.
struct CallRecord {
    Bytes call_id;
    Bytes payload;
    std::vector<CallParticipantEntry> participants;
    std::optional<RelayRecord> relay;
    corvana_binary::Jid creator;
    std::optional<corvana_binary::Jid> creator_alt;
    // By which the session's queue recognises a later command for the same call.
    std::uint32_t call_key = 0;
    std::uint64_t timestamp = 0;
    std::uint8_t action = 0;
    friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

struct PeerItem {
    Bytes bytes;
    std::string text;
    std::optional<corvana_binary::Jid> jid;
    friend bool operator==(const PeerItem&, const PeerItem&) = default;
};

// The peer block of a call entry.
struct PeerBlock {
    Bytes first;
    corvana_binary::Jid jid;
    Bytes second;
    std::vector<PeerItem> items;
    std::uint32_t values[2] = {};
    std::uint8_t flags[3] = {};
    friend bool operator==(const PeerBlock&, const PeerBlock&) = default;
};

// One call's entry in the call registry.
struct CallEntry {
    Bytes bytes;
    std::optional<CallRecord> record;
    std::optional<PeerBlock> peer_block;
    std::uint32_t values[2] = {};
    corvana_binary::Jid jid;
    std::unordered_set<corvana_binary::Jid> addresses;
    std::unordered_map<std::string, std::uint64_t> values_by_key;
    friend bool operator==(const CallEntry&, const CallEntry&) = default;
};

struct CallPeerEntry {
    Bytes bytes;
    std::vector<corvana_binary::Jid> addresses;
    std::optional<CallRecord> record;
    corvana_binary::Jid jid;
    std::string text;
    std::optional<corvana_binary::Jid> first_alt;
    std::optional<corvana_binary::Jid> second_alt;
    friend bool operator==(const CallPeerEntry&, const CallPeerEntry&) = default;
};

// An update for the call registry's subscribers. Kind 12 is the bare "changed" notice.
struct RegistryUpdate {
    static constexpr std::uint8_t changed_kind = 12;
    std::uint8_t kind = 0;
    std::optional<CallEntry> entry;
    std::optional<CallPeerEntry> peer;
    std::string key;
    friend bool operator==(const RegistryUpdate&, const RegistryUpdate&) = default;
};

// Bytes held outside each record. All sums saturate at 2^64 - 1.
std::uint64_t text_weight(const std::string& text);  // 0 up to 24 bytes, else the length
std::uint64_t record_weight(const CallRecord& record);
std::uint64_t relay_weight(const RelayRecord& relay);
std::uint64_t peer_block_weight(const PeerBlock& block);
std::uint64_t call_state_weight(const CallEntry& entry);
std::uint64_t call_peer_weight(const CallPeerEntry& entry);
std::uint64_t registry_weight(const RegistryUpdate& update);

// The secrets of a group call's waiting-room snapshot.
struct WaitingRoomSecrets {
    Bytes first;
    Bytes second;
    std::vector<Bytes> first_list;
    std::vector<Bytes> second_list;
};

// Zeroes a byte string over its whole capacity, leaving it empty with its storage.
void wipe_bytes(Bytes& bytes);
// Run when a snapshot is released, before its storage is freed: every byte string is zeroed over
// its whole capacity, and each list's own element storage too.
void wipe_waiting_room_snapshot(WaitingRoomSecrets& snapshot);

}  // namespace corvana_core::voip
