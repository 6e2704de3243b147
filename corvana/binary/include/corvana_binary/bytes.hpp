#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvana_binary {

// An immutable, reference-counted byte buffer, or a slice of one. Slices share the buffer, so a
// decoded node can hand out its byte content without copying it.
class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<std::uint8_t> bytes)
        : owner_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
          data_(owner_->data()),
          size_(owner_->size()) {}

    std::span<const std::uint8_t> span() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }

    // Bytes [offset, offset + length) of this slice; the range must lie inside it.
    SharedBytes slice(std::size_t offset, std::size_t length) const {
        SharedBytes s = *this;
        s.data_ = data_ + offset;
        s.size_ = length;
        return s;
    }
    SharedBytes slice(std::size_t offset) const { return slice(offset, size_ - offset); }

    // The slice that `inner` views, when it lies inside this one.
    std::optional<SharedBytes> slice_of(std::span<const std::uint8_t> inner) const {
        if (inner.empty()) return SharedBytes{};
        if (inner.data() < data_ || inner.data() + inner.size() > data_ + size_) return std::nullopt;
        return slice(static_cast<std::size_t>(inner.data() - data_), inner.size());
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace corvana_binary
