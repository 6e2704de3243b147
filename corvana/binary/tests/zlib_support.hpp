#pragma once

// zlib streams and payloads for the tests of inflation and of the streaming decoder.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"

namespace corvana_binary::testing {

// `prefix` followed by `zeros` zero bytes as one zlib stream, deflated slice by slice so a large
// stream never exists uncompressed.
inline std::vector<std::uint8_t> deflate_bytes(std::span<const std::uint8_t> prefix,
                                               std::size_t zeros = 0) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const std::vector<std::uint8_t> zero_slice(64 * 1024, 0);
    std::vector<std::uint8_t> chunk(64 * 1024), out;
    auto run = [&](std::span<const std::uint8_t> in, int flush) {
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.insert(out.end(), chunk.begin(), chunk.end() - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
    };
    run(prefix, Z_NO_FLUSH);
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t take = std::min(left, zero_slice.size());
        left -= take;
        run(std::span(zero_slice).first(take), Z_NO_FLUSH);
    }
    run({}, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Varied bytes that still deflate, so inflation takes many steps.
inline std::vector<std::uint8_t> sample_bytes(std::size_t count, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> out(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>((x >> 16) % 24);
    }
    return out;
}

inline std::vector<std::uint8_t> append(std::vector<std::uint8_t> a,
                                        std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<std::uint8_t> without_trailer(std::vector<std::uint8_t> stream) {
    stream.erase(stream.end() - 4, stream.end());  // the Adler-32 checksum
    return stream;
}

// A frame payload: the flag byte, then `rest`.
inline SharedBytes with_flag(std::uint8_t flag, std::vector<std::uint8_t> rest) {
    rest.insert(rest.begin(), flag);
    return SharedBytes(std::move(rest));
}

template <class Result>
::testing::AssertionResult fails_with(const Result& result, const BinaryError& expected) {
    if (result)
        return ::testing::AssertionFailure() << "succeeded; wanted " << expected.debug_string();
    if (result.error() == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << result.error().debug_string()
                                         << "; wanted " << expected.debug_string();
}

}  // namespace corvana_binary::testing
