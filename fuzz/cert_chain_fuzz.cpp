// Decodes arbitrary bytes as the device row's stored certificate chain. A chain that decodes must
// encode to bytes that decode to the same chain, and encode again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvana_sqlite_storage/device_row.hpp"

using namespace corvana_sqlite_storage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto chain = decode_cert_chain(std::span<const std::uint8_t>(data, size));
    if (!chain) {
        if (chain.error().text.empty()) __builtin_trap();
        return 0;
    }
    const auto bytes = encode_cert_chain(*chain);
    auto again = decode_cert_chain(bytes);
    if (!again || !(*again == *chain)) __builtin_trap();
    if (encode_cert_chain(*again) != bytes) __builtin_trap();
    return 0;
}
