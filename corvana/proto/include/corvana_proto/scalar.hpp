#pragma once

// The scalar kinds of the schema: how each is read, written and sized, and how repeated scalars
// are appended from a packed run or a single occurrence.

#include <bit>
#include <cstdint>
#include <expected>
#include <vector>

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/error.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_proto/record.hpp"
#include "corvana_proto/wire.hpp"

namespace corvana_proto {

enum class Scalar : std::uint8_t {
    Int32,
    Int64,
    Uint32,
    Uint64,
    Sint32,
    Sint64,
    Fixed32,
    Fixed64,
    Sfixed32,
    Sfixed64,
    Float,
    Double,
    Bool,
};

template <Scalar K>
struct ScalarTraits;

#define CORVANA_PROTO_SCALAR(kind, value_type, wire)          \
    template <>                                               \
    struct ScalarTraits<Scalar::kind> {                       \
        using type = value_type;                              \
        static constexpr WireType wire_type = WireType::wire; \
    }
CORVANA_PROTO_SCALAR(Int32, std::int32_t, Varint);
CORVANA_PROTO_SCALAR(Int64, std::int64_t, Varint);
CORVANA_PROTO_SCALAR(Uint32, std::uint32_t, Varint);
CORVANA_PROTO_SCALAR(Uint64, std::uint64_t, Varint);
CORVANA_PROTO_SCALAR(Sint32, std::int32_t, Varint);
CORVANA_PROTO_SCALAR(Sint64, std::int64_t, Varint);
CORVANA_PROTO_SCALAR(Fixed32, std::uint32_t, Fixed32);
CORVANA_PROTO_SCALAR(Fixed64, std::uint64_t, Fixed64);
CORVANA_PROTO_SCALAR(Sfixed32, std::int32_t, Fixed32);
CORVANA_PROTO_SCALAR(Sfixed64, std::int64_t, Fixed64);
CORVANA_PROTO_SCALAR(Float, float, Fixed32);
CORVANA_PROTO_SCALAR(Double, double, Fixed64);
CORVANA_PROTO_SCALAR(Bool, bool, Varint);
#undef CORVANA_PROTO_SCALAR

template <Scalar K>
using scalar_t = typename ScalarTraits<K>::type;

namespace wire {

// 32-bit varint kinds keep the low 32 bits; bool is true for any value but 0.
template <Scalar K>
std::expected<scalar_t<K>, DecodeError> read_scalar(InputCursor& in) {
    using T = scalar_t<K>;
    if constexpr (ScalarTraits<K>::wire_type == WireType::Varint) {
        auto raw = read_varint(in);
        if (!raw) return std::unexpected(raw.error());
        if constexpr (K == Scalar::Bool)
            return *raw != 0;
        else if constexpr (K == Scalar::Sint32)
            return zigzag_decode(static_cast<std::uint32_t>(*raw));
        else if constexpr (K == Scalar::Sint64)
            return zigzag_decode(*raw);
        else
            return static_cast<T>(*raw);
    } else if constexpr (K == Scalar::Float) {
        return read_float(in);
    } else if constexpr (K == Scalar::Double) {
        return read_double(in);
    } else if constexpr (ScalarTraits<K>::wire_type == WireType::Fixed32) {
        auto raw = read_fixed32(in);
        if (!raw) return std::unexpected(raw.error());
        return std::bit_cast<T>(*raw);
    } else {
        auto raw = read_fixed64(in);
        if (!raw) return std::unexpected(raw.error());
        return std::bit_cast<T>(*raw);
    }
}

// int32 is written sign-extended to 64 bits, so a negative value takes ten bytes.
template <Scalar K>
constexpr std::uint64_t varint_value(scalar_t<K> value) {
    if constexpr (K == Scalar::Sint32 || K == Scalar::Sint64)
        return zigzag_encode(value);
    else if constexpr (K == Scalar::Int32)
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    else
        return static_cast<std::uint64_t>(value);
}

template <Scalar K>
std::uint8_t* put_scalar(std::uint8_t* p, scalar_t<K> value) {
    if constexpr (ScalarTraits<K>::wire_type == WireType::Varint)
        return put_varint(p, varint_value<K>(value));
    else if constexpr (K == Scalar::Float)
        return put_float(p, value);
    else if constexpr (K == Scalar::Double)
        return put_double(p, value);
    else if constexpr (ScalarTraits<K>::wire_type == WireType::Fixed32)
        return put_fixed32(p, std::bit_cast<std::uint32_t>(value));
    else
        return put_fixed64(p, std::bit_cast<std::uint64_t>(value));
}

// The value's bytes without its tag.
template <Scalar K>
constexpr std::uint32_t scalar_size(scalar_t<K> value) {
    if constexpr (ScalarTraits<K>::wire_type == WireType::Varint)
        return varint_size(varint_value<K>(value));
    else if constexpr (ScalarTraits<K>::wire_type == WireType::Fixed32)
        return 4;
    else
        return 8;
}

template <Scalar K>
void write_scalar(std::vector<std::uint8_t>& out, scalar_t<K> value) {
    put_scalar<K>(grow(out, scalar_size<K>(value)), value);
}

// Elements of repeated scalars are charged their in-memory size like every other repeated
// element, so the allowance bounds what a decode allocates however the input packs them.
// Nothing is reserved from a length the input claims.

// Appends one element that arrived in its own wire type.
template <Scalar K, class T = scalar_t<K>>
std::expected<void, DecodeError> read_repeated(InputCursor& in, const DecodeContext& ctx,
                                               std::vector<T>& values) {
    auto value = read_scalar<K>(in);
    if (!value) return std::unexpected(value.error());
    if (auto charged = ctx.charge(sizeof(T)); !charged) return charged;
    values.push_back(static_cast<T>(*value));
    return {};
}

// Appends each element of a packed run (wire type 2) with `read_one`; an element cut off by the
// run's end is an unexpected end even when the outer input goes on.
template <class ReadOne>
std::expected<void, DecodeError> read_run(InputCursor& in, ReadOne&& read_one) {
    auto run = read_length_delimited(in);
    if (!run) return std::unexpected(run.error());
    while (!run->empty()) {
        if (auto appended = read_one(*run); !appended) return appended;
    }
    return {};
}

template <Scalar K, class T = scalar_t<K>>
std::expected<void, DecodeError> read_packed(InputCursor& in, const DecodeContext& ctx,
                                             std::vector<T>& values) {
    return read_run(in, [&](InputCursor& run) { return read_repeated<K, T>(run, ctx, values); });
}

// A closed enumeration keeps only the numbers it declares; the others are read and dropped
// without a charge.
template <class E>
std::expected<void, DecodeError> read_repeated_enum(InputCursor& in, const DecodeContext& ctx,
                                                    std::vector<E>& values) {
    auto value = read_scalar<Scalar::Int32>(in);
    if (!value) return std::unexpected(value.error());
    if (!is_declared<E>(*value)) return {};
    if (auto charged = ctx.charge(sizeof(E)); !charged) return charged;
    values.push_back(static_cast<E>(*value));
    return {};
}

template <class E>
std::expected<void, DecodeError> read_packed_enum(InputCursor& in, const DecodeContext& ctx,
                                                  std::vector<E>& values) {
    return read_run(in, [&](InputCursor& run) { return read_repeated_enum(run, ctx, values); });
}

}  // namespace wire
}  // namespace corvana_proto
