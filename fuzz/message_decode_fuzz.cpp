// Decodes arbitrary bytes as a chat message; whatever decodes must encode, decode and encode
// again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvana_proto/schema/message.hpp"

using corvana_proto::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = Message::decode(std::span(data, size));
    if (!decoded) {
        (void)decoded.error().to_string();
        return 0;
    }
    auto encoded = Message::encode_to_vec(*decoded);
    if (!encoded) __builtin_trap();
    // Compared as bytes: a record holding a NaN never equals itself.
    auto again = Message::decode(*encoded);
    if (!again) __builtin_trap();
    auto reencoded = Message::encode_to_vec(*again);
    if (!reencoded || *reencoded != *encoded) __builtin_trap();
    return 0;
}
