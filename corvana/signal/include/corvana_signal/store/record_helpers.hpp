#pragma once

// The account's own one-time and signed pre-keys as the store keeps them, and the checks that
// turn a stored record back into a key pair.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_proto::signal_proto {
struct PreKeyRecordStructure;
struct SignedPreKeyRecordStructure;
}  // namespace corvana_proto::signal_proto

namespace corvana_signal {

using PreKeyRecordStructure = corvana_proto::signal_proto::PreKeyRecordStructure;
using SignedPreKeyRecordStructure = corvana_proto::signal_proto::SignedPreKeyRecordStructure;

// Appends the record: id (always written), then the 32 public and the 32 private key bytes.
void write_pre_key_record(std::uint32_t id, const KeyPair& key_pair,
                          std::vector<std::uint8_t>& output);

// All five fields present; the time in whole seconds since the epoch. `InvalidArgument` for a
// time before 1970, which the stored unsigned timestamp cannot hold.
std::expected<SignedPreKeyRecordStructure, SignalProtocolError> build_signed_pre_key_record(
    std::uint32_t id, const KeyPair& key_pair, const Signature& signature,
    std::chrono::system_clock::time_point created);

// The public key as 32 bytes or 33 starting with 5; the private key 32 bytes, clamped here.
std::expected<KeyPair, SignalProtocolError> key_pair_from_record(
    const std::optional<std::vector<std::uint8_t>>& public_key,
    const std::optional<std::vector<std::uint8_t>>& private_key);

std::expected<std::pair<std::uint32_t, KeyPair>, SignalProtocolError> pre_key_from_record(
    const PreKeyRecordStructure& record);

// The checked record with its gaps filled and a 33-byte public key cut to its 32 key bytes.
std::expected<PreKeyRecordStructure, SignalProtocolError> normalize_pre_key_record(
    PreKeyRecordStructure record);
std::expected<SignedPreKeyRecordStructure, SignalProtocolError> normalize_signed_pre_key_record(
    SignedPreKeyRecordStructure record);

}  // namespace corvana_signal
