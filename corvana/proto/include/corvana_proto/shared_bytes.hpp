#pragma once

// Byte fields held as immutable, reference-counted buffers, so that a record holding keys can be
// copied without copying the keys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace corvana_proto {

class SharedBytes {
public:
    SharedBytes() = default;
    // A buffer of its own holding a copy of `bytes`.
    explicit SharedBytes(std::span<const std::uint8_t> bytes);

    // `bytes` as a range of `source` when it lies wholly inside it (no copy), else as a copy.
    static SharedBytes refer(const SharedBytes* source, std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> span() const { return bytes_; }
    operator std::span<const std::uint8_t>() const { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }

    // Whether two buffers share storage (the same owner), whatever their ranges.
    bool shares_storage_with(const SharedBytes& other) const {
        return owner_ && owner_ == other.owner_;
    }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return std::ranges::equal(a.bytes_, b.bytes_);
    }

private:
    std::shared_ptr<const std::uint8_t[]> owner_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace corvana_proto
