// Feeds an arbitrary byte stream to the frame decoder in chunks and checks every frame it returns
// against the length-prefixed layout of the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvana_noise/frame_decoder.hpp"

using corvana_noise::framing::FrameDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the chunk sizes; the rest is the stream.
    constexpr std::size_t sizes_count = 4;
    if (size < sizes_count) return 0;
    std::size_t chunk_sizes[sizes_count];
    for (std::size_t i = 0; i < sizes_count; ++i)
        chunk_sizes[i] = data[i] == 0xFF ? 4096 : std::size_t{data[i]} * 17 + 1;
    const std::uint8_t* stream = data + sizes_count;
    const std::size_t length = size - sizes_count;

    FrameDecoder decoder;
    std::size_t expected_at = 0;  // where the next frame's header starts in the stream
    std::size_t pushed = 0;
    for (std::size_t chunk = 0; pushed < length; ++chunk) {
        const std::size_t n = std::min(length - pushed, chunk_sizes[chunk % sizes_count]);
        decoder.push_bytes(std::vector<std::uint8_t>(stream + pushed, stream + pushed + n));
        pushed += n;
        while (auto frame = decoder.next_frame()) {
            if (expected_at + 3 > pushed) std::abort();
            const std::size_t frame_length = std::size_t{stream[expected_at]} << 16 |
                                             std::size_t{stream[expected_at + 1]} << 8 |
                                             stream[expected_at + 2];
            if (frame->size() != frame_length || expected_at + 3 + frame_length > pushed)
                std::abort();
            if (frame_length > 0 &&
                std::memcmp(frame->data(), stream + expected_at + 3, frame_length) != 0)
                std::abort();
            expected_at += 3 + frame_length;
        }
        if (decoder.buffered() != pushed - expected_at) std::abort();
    }
    // What is left can never be a whole frame.
    const std::size_t left = length - expected_at;
    if (left >= 3) {
        const std::size_t frame_length = std::size_t{stream[expected_at]} << 16 |
                                         std::size_t{stream[expected_at + 1]} << 8 |
                                         stream[expected_at + 2];
        if (left >= 3 + frame_length) std::abort();
    }
    return 0;
}
