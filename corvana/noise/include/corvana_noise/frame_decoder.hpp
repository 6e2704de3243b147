#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvana_noise::framing {

// Reassembles frames from transport messages of any size. It belongs to one reader. There is no
// failure: a length larger than what has arrived waits for more bytes.
class FrameDecoder {
  public:
    FrameDecoder();

    // Adds one received transport message. A large chunk arriving at an empty buffer becomes the
    // buffer without a copy.
    void push_bytes(std::vector<std::uint8_t> chunk);

    // The payload of the next complete frame, independent of the decoder; none until one is
    // complete. Call it in a loop after each push.
    std::optional<std::vector<std::uint8_t>> next_frame();

    // Bytes received and not yet returned.
    std::size_t buffered() const { return buffer_.size() - head_; }
    // Room for buffered bytes without a new allocation.
    std::size_t capacity() const { return buffer_.capacity() - head_; }

  private:
    void reserve(std::size_t additional);
    void note_growth();

    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;  // bytes before it were already returned
    bool grown_ = false;
};

}  // namespace corvana_noise::framing
