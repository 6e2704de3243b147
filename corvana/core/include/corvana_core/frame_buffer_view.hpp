#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvana_core {

// The body of a frame being sealed in place: the bytes of `buffer` after its `offset` header
// bytes, as the in-place cipher reads, grows and cuts them.
class FrameBufferView {
  public:
    FrameBufferView(std::vector<std::uint8_t>& buffer, std::size_t offset)
        : buffer_(buffer), offset_(offset) {}

    std::span<const std::uint8_t> bytes() const { return std::span(buffer_).subspan(offset_); }
    std::span<std::uint8_t> bytes_mut() { return std::span(buffer_).subspan(offset_); }
    std::size_t size() const { return buffer_.size() - offset_; }

    // The body becomes `n` bytes long; new bytes take `fill`.
    void resize(std::size_t n, std::uint8_t fill) { buffer_.resize(offset_ + n, fill); }
    // Cuts the body to `n` bytes when it is longer; never grows it.
    void truncate(std::size_t n) {
        if (buffer_.size() > offset_ + n) buffer_.resize(offset_ + n);
    }

  private:
    std::vector<std::uint8_t>& buffer_;
    std::size_t offset_;
};

}  // namespace corvana_core
