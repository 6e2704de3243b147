#include "corvana_binary/short_string.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace corvana_binary {

ShortString::ShortString(std::string_view text) { copy_from(text); }

void ShortString::copy_from(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("ShortString: text longer than 4 GiB");
    size_ = static_cast<std::uint32_t>(text.size());
    if (text.size() <= inline_capacity) {
        mode_ = Mode::Inline;
        if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
    } else {
        auto heap = std::make_unique<char[]>(text.size());
        std::memcpy(heap.get(), text.data(), text.size());
        ptr_ = heap.release();
        mode_ = Mode::Heap;
    }
}

}  // namespace corvana_binary
