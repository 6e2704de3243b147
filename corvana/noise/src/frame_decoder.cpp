#include "corvana_noise/frame_decoder.hpp"

#include <algorithm>
#include <string_view>

#include "corvana_runtime/log.hpp"

namespace corvana_noise::framing {

namespace {

constexpr std::size_t initial_capacity = 1024;
constexpr std::size_t large_capacity = 65536;

}  // namespace

FrameDecoder::FrameDecoder() {
    buffer_.reserve(initial_capacity);
}

void FrameDecoder::note_growth() {
    if (capacity() > large_capacity) grown_ = true;
}

void FrameDecoder::reserve(std::size_t additional) {
    if (buffer_.capacity() - buffer_.size() >= additional) return;
    if (head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
        if (buffer_.capacity() - buffer_.size() >= additional) return;
    }
    // Doubling keeps a large frame that trickles in from being copied once per chunk.
    buffer_.reserve(std::max(buffer_.size() + additional, 2 * buffer_.capacity()));
}

void FrameDecoder::push_bytes(std::vector<std::uint8_t> chunk) {
    if (buffered() == 0 && chunk.size() >= initial_capacity) {
        buffer_ = std::move(chunk);
        head_ = 0;
        note_growth();
        return;
    }
    if (buffer_.capacity() - buffer_.size() < chunk.size()) {
        reserve(std::max(chunk.size(), initial_capacity));
        note_growth();
    }
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

std::optional<std::vector<std::uint8_t>> FrameDecoder::next_frame() {
    if (buffered() < 3) return std::nullopt;
    const std::uint8_t* header = buffer_.data() + head_;
    const std::size_t length =
        std::size_t{header[0]} << 16 | std::size_t{header[1]} << 8 | header[2];
    if (buffered() < length + 3) {
        // Room for what is missing, but never more than 64 KiB ahead of what has arrived.
        const std::size_t hint = std::min(length + 3 - buffered(), large_capacity);
        if (buffer_.capacity() - buffer_.size() < hint) {
            reserve(std::max(hint, initial_capacity));
            note_growth();
        }
        return std::nullopt;
    }
    const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(head_ + 3);
    std::vector<std::uint8_t> frame(start, start + static_cast<std::ptrdiff_t>(length));
    head_ += 3 + length;
    corvana_runtime::log::trace("corvana_noise::framing", "<-- Decoded frame: {} bytes", length);
    if (buffered() == 0) {
        buffer_.clear();
        head_ = 0;
    }
    // An idle connection should not keep the buffer of a past burst.
    if ((capacity() > large_capacity || grown_) && buffered() <= initial_capacity) {
        std::vector<std::uint8_t> fresh;
        fresh.reserve(initial_capacity);
        fresh.insert(fresh.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                     buffer_.end());
        buffer_ = std::move(fresh);
        head_ = 0;
        grown_ = false;
    }
    return frame;
}

}  // namespace corvana_noise::framing
