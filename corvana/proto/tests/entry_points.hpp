#pragma once

// Whole-record encodes and decodes through a record's entry points, failing the test on error.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_proto/size_cache.hpp"
#include "test_bytes.hpp"

namespace corvana_proto::test_support {

// Set by the fuzz build's seed writer, which runs these tests to collect the bytes of every record
// they encode or decode; unset, the tests pay one test of a pointer.
inline void (*record_bytes_seen)(const std::type_info& record, const Bytes& bytes) = nullptr;

template <class T>
void seen(const Bytes& bytes) {
    if (record_bytes_seen) record_bytes_seen(typeid(T), bytes);
}

template <class T>
Bytes encode(const T& record) {
    auto encoded = T::encode_to_vec(record);
    EXPECT_TRUE(encoded) << encoded.error().to_string();
    if (!encoded) return {};
    EXPECT_EQ(T::encoded_len(record), encoded->size());
    seen<T>(*encoded);
    return *encoded;
}

template <class T>
T decode(const Bytes& input) {
    seen<T>(input);
    auto decoded = T::decode(input);
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    return decoded ? std::move(*decoded) : T{};
}

// The error's text, or "decoded".
template <class T>
std::string decode_error(const Bytes& input) {
    seen<T>(input);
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
    seen<T>(out);
    return out;
}

template <class T>
std::expected<T, DecodeError> try_decode_record(const Bytes& input) {
    seen<T>(input);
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

// The error text of decoding `input` as T's fields, or "decoded".
template <class T>
std::string record_error(const Bytes& input) {
    auto decoded = try_decode_record<T>(input);
    return decoded ? "decoded" : decoded.error().to_string();
}

// The record's field decoder over `input` into a record the caller keeps, which shows what an
// error leaves behind; the error's text, or "merged".
template <class T>
std::string merge_into(T& record, const Bytes& input, DecodeContext ctx) {
    seen<T>(input);
    InputCursor in(input);
    auto merged =
        merge_fields(in, ctx, [&record](Tag tag, InputCursor& body, const DecodeContext& inner) {
            return T::merge_field(record, tag, body, inner);
        });
    return merged ? "merged" : merged.error().to_string();
}

template <class T>
std::string merge_into(T& record, const Bytes& input) {
    DecodeBudget budget;
    return merge_into(record, input, DecodeContext::top_level(budget));
}

// One length-prefixed occurrence of `body` merged into a fresh T with `depth` levels left; the
// error's text, or "".
template <class T>
std::string merge_at_depth(const Bytes& body, std::uint32_t depth) {
    T record;
    Bytes input;
    wire::write_varint(input, body.size());
    input.insert(input.end(), body.begin(), body.end());
    InputCursor in(input);
    auto merged = T::merge(record, in, DecodeContext{.recursion_budget = depth});
    return merged ? "" : merged.error().to_string();
}

// The sizes the size pass of `record` leaves in its slots, in the order the write pass takes
// them; the record's own slot belongs to whoever holds it.
template <class T>
std::vector<std::uint32_t> slot_sizes(const T& record) {
    SizeCache cache;
    T::compute_size(record, cache);
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < cache.reserved(); ++i) sizes.push_back(cache.next());
    return sizes;
}

// A decode that must fail, and the error text it must give.
struct ErrorCase {
    std::string_view name;
    Bytes input;
    std::string_view error;
};

// Each case through T's whole-record entry point.
template <class T>
void expect_decode_errors(std::span<const ErrorCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error<T>(c.input), c.error);
    }
}

// Each case through T's own field decoder, for a record without entry points.
template <class T>
void expect_record_errors(std::span<const ErrorCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record_error<T>(c.input), c.error);
    }
}

// A golden case: the record encodes to exactly these bytes, and they decode back to it.
template <class T>
struct Golden {
    std::string_view name;
    T record;
    Bytes encoded;
};

template <class T>
void expect_golden(const T& record, const Bytes& expected) {
    EXPECT_EQ(encode_record(record), expected);
    EXPECT_EQ(decode_record<T>(expected), record);
}

template <class Cases>
void expect_golden(const Cases& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_golden(c.record, c.encoded);
    }
}

// For a list written in place: expect_golden<T>({{...}, {...}}).
template <class T>
void expect_golden(const std::vector<Golden<T>>& cases) {
    expect_golden<std::vector<Golden<T>>>(cases);
}

// Golden cases through the record's own entry points: exactly these bytes, in a buffer of just
// their size, and back.
template <class Cases>
void expect_entry_golden(const Cases& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = encode(c.record);
        EXPECT_EQ(encoded, c.encoded);
        EXPECT_EQ(encoded.capacity(), encoded.size());
        EXPECT_EQ(decode<std::remove_cvref_t<decltype(c.record)>>(c.encoded), c.record);
    }
}
template <class T>
void expect_entry_golden(const std::vector<Golden<T>>& cases) {
    expect_entry_golden<std::vector<Golden<T>>>(cases);
}

}  // namespace corvana_proto::test_support
