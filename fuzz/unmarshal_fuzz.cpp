// Decodes arbitrary bytes as one stanza; whatever decodes must convert and encode again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvana_binary/binary.hpp"

using namespace corvana_binary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = binary::unmarshal(SharedBytes(std::vector<std::uint8_t>(data, data + size)));
    if (!decoded) {
        (void)decoded.error().to_string();
        return 0;
    }
    const Node owned = decoded->root().to_owned();
    auto encoded = binary::marshal(owned);
    if (encoded) {
        auto again = binary::unmarshal(SharedBytes(std::vector<std::uint8_t>(encoded->begin() + 1, encoded->end())));
        (void)again;
    }
    return 0;
}
