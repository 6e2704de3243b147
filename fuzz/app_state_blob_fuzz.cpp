// Decodes arbitrary bytes as a stored app-state blob: the first byte picks the sync key or the
// collection state, the rest is the blob. A blob that decodes must encode to bytes that decode to
// the same record, and encode again to the same bytes; one that does not must say why.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvana_core/store/app_state_store.hpp"

using namespace corvana_core;

namespace {

template <class Decode, class Encode>
void round_trip(std::span<const std::uint8_t> blob, Decode decode, Encode encode) {
    auto record = decode(blob);
    if (!record) {
        if (record.error().to_string().empty()) __builtin_trap();
        return;
    }
    const auto bytes = encode(*record);
    if (!bytes) __builtin_trap();
    auto again = decode(*bytes);
    if (!again || !(*again == *record)) __builtin_trap();
    const auto twice = encode(*again);
    if (!twice || *twice != *bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> blob(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        round_trip(
            blob, [](auto b) { return decode_sync_key(b); },
            [](const auto& k) { return encode_sync_key(k); });
    } else {
        round_trip(
            blob, [](auto b) { return decode_hash_state(b); },
            [](const auto& s) { return encode_hash_state(s); });
    }
    return 0;
}
