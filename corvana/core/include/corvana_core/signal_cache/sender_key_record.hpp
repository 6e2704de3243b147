#pragma once

// The sender-key record as the Signal cache sees it. The cache only decodes, encodes and reads
// the record's advanced-reservation mark; these three functions are all it asks of the record.
// Until the group cipher's record is wired in, the record is kept as its stored bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvana_signal/error.hpp"

namespace corvana_core::signal_cache {

using TableSeed = std::array<std::uint8_t, 16>;

// Stand-in for the group cipher's sender-key record: the stored form kept whole.
struct SenderKeyRecord {
    std::vector<std::uint8_t> bytes;
    // Set by the group cipher when it moved the record's reservation forward.
    bool reservation_advanced = false;
    friend bool operator==(const SenderKeyRecord&, const SenderKeyRecord&) = default;
};

std::expected<SenderKeyRecord, corvana_signal::SignalProtocolError> decode_sender_key(
    std::span<const std::uint8_t> bytes, const TableSeed& seed);
// The failure's display text on error.
std::expected<std::vector<std::uint8_t>, std::string> encode_sender_key(
    const SenderKeyRecord& record, const TableSeed& seed);
// Clears the mark; whether it was set.
bool take_reservation_advanced(SenderKeyRecord& record);

}  // namespace corvana_core::signal_cache
