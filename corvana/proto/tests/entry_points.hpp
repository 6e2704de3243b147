#pragma once

// Whole-record encodes and decodes through a record's entry points, failing the test on error.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace corvana_proto::test_support {

template <class T>
Bytes encode(const T& record) {
    auto encoded = T::encode_to_vec(record);
    EXPECT_TRUE(encoded) << encoded.error().to_string();
    if (!encoded) return {};
    EXPECT_EQ(T::encoded_len(record), encoded->size());
    return *encoded;
}

template <class T>
T decode(const Bytes& input) {
    auto decoded = T::decode(input);
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    return decoded ? std::move(*decoded) : T{};
}

// The error's text, or "decoded".
template <class T>
std::string decode_error(const Bytes& input) {
    auto decoded = T::decode(input);
    return decoded ? "decoded" : decoded.error().to_string();
}

}  // namespace corvana_proto::test_support
