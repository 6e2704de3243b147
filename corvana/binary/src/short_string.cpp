#include "corvana_binary/short_string.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace corvana_binary {

ShortString::ShortString(std::string_view text) { copy_from(text); }

ShortString ShortString::borrowed(std::string_view text) noexcept {
    ShortString s;
    s.ptr_ = text.data();
    s.size_ = static_cast<std::uint32_t>(text.size());
    s.mode_ = Mode::Borrowed;
    return s;
}

ShortString::ShortString(const ShortString& other) {
    if (other.mode_ == Mode::Heap) {
        copy_from(other.view());
    } else {
        take_representation(other);
    }
}

ShortString::ShortString(ShortString&& other) noexcept {
    take_representation(other);
    other.mode_ = Mode::Inline;
    other.size_ = 0;
}

ShortString& ShortString::operator=(const ShortString& other) {
    if (this != &other) {
        ShortString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ShortString& ShortString::operator=(ShortString&& other) noexcept {
    if (this != &other) {
        release();
        take_representation(other);
        other.mode_ = Mode::Inline;
        other.size_ = 0;
    }
    return *this;
}

// Copies the members as they are: a heap pointer is shared, so the caller must disown one side.
void ShortString::take_representation(const ShortString& other) noexcept {
    if (other.mode_ == Mode::Inline) {
        std::memcpy(inline_, other.inline_, inline_capacity);
    } else {
        ptr_ = other.ptr_;
    }
    size_ = other.size_;
    mode_ = other.mode_;
}

void ShortString::release() noexcept {
    if (mode_ == Mode::Heap) delete[] ptr_;
}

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
