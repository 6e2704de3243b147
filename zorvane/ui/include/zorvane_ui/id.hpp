#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <type_traits>

namespace zorvane_ui {

class Id;

// What an id can be made of: texts, byte strings, integers (and enums, by value) and other ids.
// Character types and floating-point numbers are left out on purpose: a lone `char` reads like a
// text but would hash as a number, and a float has no identity worth keeping. Bytes as numbers
// (`std::uint8_t`) are integers.
template <class T>
concept IdPart = std::same_as<T, Id> || std::convertible_to<const T&, std::string_view> ||
    std::convertible_to<const T&, std::span<const std::uint8_t>> ||
    std::convertible_to<const T&, std::span<const std::byte>> || std::is_enum_v<T> ||
    (std::integral<T> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
     !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>);

namespace id_hash {

inline constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;
// The state every id made from scratch starts from; a parent's value takes its place in `with`.
inline constexpr std::uint64_t root_seed = 0x5a6f7276616e6549ULL;

enum class Tag : std::uint64_t { Text = 1, Bytes = 2, Integer = 3, Id = 4 };

// The 64-bit finaliser of MurmurHash3: a bijection that spreads every input bit over the output.
constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

constexpr std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = fnv_offset;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * fnv_prime;
    return h;
}

template <class Byte>
constexpr std::uint64_t fnv1a(std::span<const Byte> bytes) {
    std::uint64_t h = fnv_offset;
    for (const Byte b : bytes) h = (h ^ static_cast<std::uint8_t>(b)) * fnv_prime;
    return h;
}

// One step of an id: the kind of the part first, then its 64-bit payload. For a fixed parent and
// kind the step is a bijection of the payload, so rows numbered under one parent never collide.
// Zero is kept for the null id.
constexpr std::uint64_t step(std::uint64_t state, Tag tag, std::uint64_t payload) {
    state = mix(state ^ (static_cast<std::uint64_t>(tag) * 0x9e3779b97f4a7c15ULL));
    state = mix(state + payload);
    return state == 0 ? 1 : state;
}

}  // namespace id_hash

// The identity of a widget or of anything remembered across frames: 64 bits hashed from parts.
//
// The hash is fixed so that an id never changes between runs, platforms or releases:
//   make(p1, ..., pn) = root.with(p1, ..., pn),  root = 0x5a6f7276616e6549
//   id.with(p) = step(id, kind(p), payload(p)), one step per part, left to right
//   step(s, k, x) = m(m(s ^ k * 0x9e3779b97f4a7c15) + x), and 1 where that gives 0
// where m is MurmurHash3's 64-bit finaliser, all arithmetic modulo 2^64, and
//   text (UTF-8 bytes):   kind 1, payload the 64-bit FNV-1a of the bytes
//   byte string:          kind 2, payload the 64-bit FNV-1a of the bytes
//   integer or enum:      kind 3, payload the value as two's-complement 64 bits
//                         (so 5, 5u and std::size_t{5} give one id; -1 is 0xffff...ffff)
//   id:                   kind 4, payload its value
// Order matters: make("a", "b") differs from make("b", "a"); make(a, b) equals make(a).with(b).
class Id {
  public:
    constexpr Id() = default;  // the null id

    static constexpr Id null() { return Id{}; }
    // An id kept as a number elsewhere (a viewport, an accessibility node) turned back.
    static constexpr Id from_value(std::uint64_t value) {
        Id id;
        id.value_ = value;
        return id;
    }

    template <IdPart... Parts>
    requires(sizeof...(Parts) > 0) static constexpr Id make(const Parts&... parts) {
        return from_value(id_hash::root_seed).with(parts...);
    }

    // A child id: this id followed by further parts. Also defined on the null id.
    template <IdPart... Parts>
    constexpr Id with(const Parts&... parts) const {
        std::uint64_t state = value_;
        ((state = absorb(state, parts)), ...);
        return from_value(state);
    }

    constexpr std::uint64_t value() const { return value_; }
    constexpr bool is_null() const { return value_ == 0; }

    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr std::strong_ordering operator<=>(Id, Id) = default;

  private:
    template <class T>
    static constexpr std::uint64_t absorb(std::uint64_t state, const T& part) {
        using id_hash::Tag;
        if constexpr (std::same_as<T, Id>) {
            return id_hash::step(state, Tag::Id, part.value_);
        } else if constexpr (std::convertible_to<const T&, std::string_view>) {
            return id_hash::step(state, Tag::Text, id_hash::fnv1a(std::string_view(part)));
        } else if constexpr (std::convertible_to<const T&, std::span<const std::uint8_t>>) {
            return id_hash::step(state, Tag::Bytes,
                                 id_hash::fnv1a(std::span<const std::uint8_t>(part)));
        } else if constexpr (std::convertible_to<const T&, std::span<const std::byte>>) {
            return id_hash::step(state, Tag::Bytes,
                                 id_hash::fnv1a(std::span<const std::byte>(part)));
        } else if constexpr (std::is_enum_v<T>) {
            return absorb(state, static_cast<std::underlying_type_t<T>>(part));
        } else if constexpr (std::is_signed_v<T>) {
            return id_hash::step(state, Tag::Integer,
                                 static_cast<std::uint64_t>(static_cast<std::int64_t>(part)));
        } else {
            return id_hash::step(state, Tag::Integer, static_cast<std::uint64_t>(part));
        }
    }

    std::uint64_t value_ = 0;
};

}  // namespace zorvane_ui

// The value is already well mixed; hash tables can take it as it is.
template <>
struct std::hash<zorvane_ui::Id> {
    std::size_t operator()(zorvane_ui::Id id) const noexcept {
        return static_cast<std::size_t>(id.value());
    }
};
