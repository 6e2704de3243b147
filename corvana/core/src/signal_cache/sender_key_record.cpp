#include "corvana_core/signal_cache/sender_key_record.hpp"

#include <utility>

namespace corvana_core::signal_cache {

std::expected<SenderKeyRecord, corvana_signal::SignalProtocolError> decode_sender_key(
    std::span<const std::uint8_t> bytes, const TableSeed&) {
    return SenderKeyRecord{{bytes.begin(), bytes.end()}, false};
}

std::expected<std::vector<std::uint8_t>, std::string> encode_sender_key(
    const SenderKeyRecord& record, const TableSeed&) {
    return record.bytes;
}

bool take_reservation_advanced(SenderKeyRecord& record) {
    return std::exchange(record.reservation_advanced, false);
}

}  // namespace corvana_core::signal_cache
