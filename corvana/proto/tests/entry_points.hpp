#pragma once

// Whole-record encodes and decodes through a record's entry points, failing the test on error.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/size_cache.hpp"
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

// The same for a record that has no entry points of its own (one nested inside others): its size
// and write passes, and its field decoder over the whole input at the top-level budgets.
template <class T>
Bytes encode_record(const T& record) {
    SizeCache cache;
    const std::uint32_t size = T::compute_size(record, cache);
    EXPECT_TRUE(check_encode(size, cache));
    Bytes out(size);
    cache.check_written(T::write_to(record, cache, out.data()) - out.data(), size);
    return out;
}

template <class T>
std::expected<T, DecodeError> try_decode_record(const Bytes& input) {
    T record;
    DecodeBudget budget;
    InputCursor in(input);
    auto merged = merge_fields(in, DecodeContext::top_level(budget),
                               [&record](Tag tag, InputCursor& body, const DecodeContext& ctx) {
                                   return T::merge_field(record, tag, body, ctx);
                               });
    if (!merged) return std::unexpected(merged.error());
    return record;
}

template <class T>
T decode_record(const Bytes& input) {
    auto decoded = try_decode_record<T>(input);
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    return decoded ? std::move(*decoded) : T{};
}

}  // namespace corvana_proto::test_support
