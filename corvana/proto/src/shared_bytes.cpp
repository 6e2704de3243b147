#include "corvana_proto/shared_bytes.hpp"

#include <cstring>
#include <functional>
#include <memory>

#include <string.h>

namespace corvana_proto {

SharedBytes::SharedBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // Shared fields hold keys: the last owner wipes the bytes before they go back to the heap.
    const auto size = bytes.size();
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memcpy(buffer.get(), bytes.data(), size);
    // Released into the owner at once: should its control block fail to allocate, the deleter
    // still runs on the buffer.
    std::shared_ptr<const std::uint8_t[]> owner(buffer.release(), [size](const std::uint8_t* held) {
        explicit_bzero(const_cast<std::uint8_t*>(held), size);
        delete[] held;
    });
    bytes_ = {owner.get(), size};
    owner_ = std::move(owner);
}

SharedBytes SharedBytes::refer(const SharedBytes* source, std::span<const std::uint8_t> bytes) {
    // std::less orders pointers into unrelated objects too, so any range can be tested.
    if (source && source->owner_ && !bytes.empty()) {
        const std::less<const std::uint8_t*> before;
        const auto* first = source->bytes_.data();
        const auto* last = first + source->bytes_.size();
        if (!before(bytes.data(), first) && !before(last, bytes.data() + bytes.size())) {
            SharedBytes shared;
            shared.owner_ = source->owner_;
            shared.bytes_ = bytes;
            return shared;
        }
    }
    return SharedBytes(bytes);
}

}  // namespace corvana_proto
