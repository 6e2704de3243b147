#include "corvana_proto/shared_bytes.hpp"

#include <cstring>
#include <functional>

namespace corvana_proto {

SharedBytes::SharedBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(owner.get(), bytes.data(), bytes.size());
    bytes_ = {owner.get(), bytes.size()};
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
