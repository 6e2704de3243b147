#pragma once

// The descriptor layer: a record's JSON form is a list of fields (key, member, whether it may
// be missing, whether an absent value is written as null or left out) and a codec per field.
// One description gives both the reader and the writer, so they cannot drift apart.
//
//   constexpr auto form = record_form<DeviceInfo>("DeviceInfoDe",
//       field("device_id", &DeviceInfo::device_id),
//       field("key_index", &DeviceInfo::key_index, Need::Optional),
//       field("is_hosted", &DeviceInfo::is_hosted, Need::Default));
//
// Reading takes the object form (keys matched exactly, unknown keys skipped with whatever they
// hold, a known key given twice refused, missing required keys named in declared order) and
// the array form (elements in declared order; trailing elements may be left off only where
// every missing field has a default). Writing gives the object form, keys in declared order.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvana_json/error.hpp"
#include "corvana_json/value.hpp"
#include "corvana_json/writer.hpp"

namespace corvana_json {

// ---- Errors about one value, placed where the value stood.

// What was found, as errors name it: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"abc\"" (long texts cut), "sequence", "map".
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error custom_error(const Value& v, std::string message);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// ---- Codecs: `type`, `read(const Value&) -> expected<type, Error>`, `write(Writer&, const
// type&)`.

template <class C>
concept JsonCodec = requires(const C& c, const Value& v, Writer& w, const typename C::type& t) {
    { c.read(v) } -> std::same_as<std::expected<typename C::type, Error>>;
    c.write(w, t);
};

// The codec of a type by itself; specialised per type.
template <class T>
struct Codec;

template <>
struct Codec<bool> {
    using type = bool;
    std::expected<bool, Error> read(const Value& v) const {
        if (auto b = v.boolean()) return *b;
        return std::unexpected(invalid_type(v, "a boolean"));
    }
    void write(Writer& w, bool b) const { w.boolean(b); }
};

// Integers: JSON numbers without fraction or exponent, within the type's range; a negative
// value for an unsigned type or one out of range is an invalid value, a float an invalid type.
template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Codec<T> {
    using type = T;
    static constexpr std::string_view name() {
        constexpr std::size_t bits = sizeof(T) * 8;
        if constexpr (std::is_signed_v<T>)
            return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64";
        else
            return bits == 8 ? "u8" : bits == 16 ? "u16" : bits == 32 ? "u32" : "u64";
    }
    std::expected<T, Error> read(const Value& v) const {
        if (auto u = v.unsigned_integer()) {
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(invalid_value(v, name()));
            return static_cast<T>(*u);
        }
        if (v.kind() == Value::Kind::Negative) {
            const std::int64_t n = *v.signed_integer();
            if constexpr (std::is_unsigned_v<T>) {
                return std::unexpected(invalid_value(v, name()));
            } else {
                if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                    return std::unexpected(invalid_value(v, name()));
                return static_cast<T>(n);
            }
        }
        return std::unexpected(invalid_type(v, name()));
    }
    void write(Writer& w, T n) const { w.integer(n); }
};

// Floats take any JSON number, converted to the width.
template <>
struct Codec<double> {
    using type = double;
    std::expected<double, Error> read(const Value& v) const {
        if (auto d = v.number()) return *d;
        return std::unexpected(invalid_type(v, "f64"));
    }
    void write(Writer& w, double d) const { w.f64(d); }
};

template <>
struct Codec<float> {
    using type = float;
    std::expected<float, Error> read(const Value& v) const {
        if (auto d = v.number()) return narrow(*d);
        return std::unexpected(invalid_type(v, "f32"));
    }
    // Rounds to the nearest float as the hardware does, an infinity past the largest, without
    // the undefined out-of-range conversion.
    static float narrow(double d) {
        constexpr double largest = std::numeric_limits<float>::max();
        constexpr double overflow = largest + 0x1p103;  // half a unit above the largest float
        if (d >= overflow) return std::numeric_limits<float>::infinity();
        if (d <= -overflow) return -std::numeric_limits<float>::infinity();
        if (d > largest) return std::numeric_limits<float>::max();
        if (d < -largest) return -std::numeric_limits<float>::max();
        return static_cast<float>(d);
    }
    void write(Writer& w, float f) const { w.f32(f); }
};

template <>
struct Codec<std::string> {
    using type = std::string;
    std::expected<std::string, Error> read(const Value& v) const {
        if (const std::string* s = v.string()) return *s;
        return std::unexpected(invalid_type(v, "a string"));
    }
    void write(Writer& w, const std::string& s) const { w.string(s); }
};

// null is absent; anything else is read by the inner codec.
template <JsonCodec C>
struct Optional {
    using type = std::optional<typename C::type>;
    C inner{};
    std::expected<type, Error> read(const Value& v) const {
        if (v.is_null()) return type{};
        auto r = inner.read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return type{std::move(*r)};
    }
    void write(Writer& w, const type& t) const {
        if (t)
            inner.write(w, *t);
        else
            w.null();
    }
};

// A JSON array, elements in order; the first failing element fails the list.
template <JsonCodec C>
struct List {
    using type = std::vector<typename C::type>;
    C inner{};
    std::expected<type, Error> read(const Value& v) const {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        type out;
        out.reserve(v.items().size());
        for (const Value& item : v.items()) {
            auto r = inner.read(item);
            if (!r) return std::unexpected(std::move(r.error()));
            out.push_back(std::move(*r));
        }
        return out;
    }
    void write(Writer& w, const type& list) const {
        w.begin_array();
        for (const auto& item : list) inner.write(w, item);
        w.end_array();
    }
};

// A JSON object whose member names are data, kept as (name, value) pairs in the order met and
// written in the order held. A name given twice keeps its first place and its later value.
template <JsonCodec C>
struct OrderedMap {
    using type = std::vector<std::pair<std::string, typename C::type>>;
    C inner{};
    std::expected<type, Error> read(const Value& v) const {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        type out;
        out.reserve(v.members().size());
        std::unordered_map<std::string_view, std::size_t> places;
        for (const Member& m : v.members()) {
            auto r = inner.read(m.value);
            if (!r) return std::unexpected(std::move(r.error()));
            const auto [place, fresh] = places.try_emplace(m.key, out.size());
            if (fresh)
                out.emplace_back(m.key, std::move(*r));
            else
                out[place->second].second = std::move(*r);
        }
        return out;
    }
    void write(Writer& w, const type& map) const {
        w.begin_object();
        for (const auto& [name, value] : map) {
            w.key(name);
            inner.write(w, value);
        }
        w.end_object();
    }
};

template <class T>
struct Codec<std::optional<T>> : Optional<Codec<T>> {};
template <class T>
struct Codec<std::vector<T>> : List<Codec<T>> {};

// An enumeration written as one of a fixed set of strings. An unknown string is refused with
// the unknown-variant error listing the spellings, or, when `what` is given, with the custom
// text "unknown {what}: {string}".
template <class E, std::size_t N>
struct StringEnum {
    using type = E;
    std::array<std::pair<std::string_view, E>, N> names;
    std::string_view what{};

    std::expected<E, Error> read(const Value& v) const {
        const std::string* s = v.string();
        if (!s) return std::unexpected(invalid_type(v, "a string"));
        for (const auto& [name, e] : names)
            if (name == *s) return e;
        if (!what.empty())
            return std::unexpected(custom_error(v, "unknown " + std::string(what) + ": " + *s));
        std::array<std::string_view, N> spellings;
        for (std::size_t i = 0; i < N; ++i) spellings[i] = names[i].first;
        return std::unexpected(Error{Error::UnknownVariant{*s, one_of(spellings)}, v.position()});
    }
    void write(Writer& w, E e) const {
        for (const auto& [name, value] : names)
            if (value == e) return w.string(name);
        w.null();
    }
};

// ---- Fields and records.

// Whether a field may be missing.
enum class Need : std::uint8_t {
    Required,  // the key must occur, and the element must be given in the array form
    Optional,  // a missing key reads as absent; the array form still needs the element
    Default,   // a missing key or a left-off trailing element keeps the member's default
};

// How an absent optional value is written.
enum class Absent : std::uint8_t { Null, Omit };

template <class Record, class T, JsonCodec C>
struct Field {
    std::string_view key;
    T Record::*member;
    Need need;
    C codec;
    Absent absent = Absent::Null;

    // The key is left out when the value is absent.
    constexpr Field omit_when_absent() const {
        Field f = *this;
        f.absent = Absent::Omit;
        return f;
    }
};

template <class Record, class T, JsonCodec C = Codec<T>>
    requires std::same_as<typename C::type, T>
constexpr Field<Record, T, C> field(std::string_view key, T Record::*member,
                                    Need need = Need::Required, C codec = C{}) {
    return {key, member, need, codec};
}

namespace detail {
template <class T>
bool is_absent(const T&) {
    return false;
}
template <class T>
bool is_absent(const std::optional<T>& t) {
    return !t.has_value();
}
}  // namespace detail

template <class Record, class... Fields>
struct RecordForm {
    using type = Record;
    std::string_view name;  // errors say "struct {name}"
    std::tuple<Fields...> fields;
    bool refuse_unknown = false;

    static constexpr std::size_t size = sizeof...(Fields);

    // The fewest elements of the array form: up to the last field without a default.
    constexpr std::size_t min_elements() const {
        std::size_t min = 0, i = 0;
        std::apply([&](const auto&... f) { ((++i, min = f.need == Need::Default ? min : i), ...); },
                   fields);
        return min;
    }

    std::expected<Record, Error> read(const Value& v) const {
        if (v.is_object()) return read_object(v);
        if (v.is_array()) return read_array(v);
        return std::unexpected(invalid_type(v, "struct " + std::string(name)));
    }

    void write(Writer& w, const Record& r) const {
        w.begin_object();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& value = r.*(f.member);
                        if (f.absent == Absent::Omit && detail::is_absent(value)) return;
                        w.key(f.key);
                        f.codec.write(w, value);
                    }(),
                    ...);
            },
            fields);
        w.end_object();
    }

  private:
    template <std::size_t I>
    std::optional<Error> read_field(Record& r, const Value& v) const {
        const auto& f = std::get<I>(fields);
        auto read = f.codec.read(v);
        if (!read) return std::move(read.error());
        r.*(f.member) = std::move(*read);
        return std::nullopt;
    }

    // Reads `v` into the field at `index`.
    std::optional<Error> read_at(std::size_t index, Record& r, const Value& v) const {
        std::optional<Error> error;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((index == I ? (void)(error = read_field<I>(r, v)) : (void)0), ...);
        }
        (std::index_sequence_for<Fields...>{});
        return error;
    }

    std::optional<std::size_t> index_of(std::string_view key) const {
        std::optional<std::size_t> found;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                ((!found && f.key == key ? (void)(found = i) : (void)0, ++i), ...);
            },
            fields);
        return found;
    }

    std::array<std::string_view, size> keys() const {
        return std::apply(
            [](const auto&... f) { return std::array<std::string_view, size>{f.key...}; }, fields);
    }

    std::expected<Record, Error> read_object(const Value& v) const {
        Record r{};
        std::array<bool, size> seen{};
        for (const Member& m : v.members()) {
            const auto index = index_of(m.key);
            if (!index) {
                if (refuse_unknown) {
                    const auto names = keys();
                    return std::unexpected(
                        Error{Error::UnknownField{m.key, one_of(names)}, m.key_position});
                }
                continue;
            }
            if (seen[*index])
                return std::unexpected(Error{Error::DuplicateField{m.key}, m.key_position});
            seen[*index] = true;
            if (auto error = read_at(*index, r, m.value)) return std::unexpected(std::move(*error));
        }
        std::optional<Error> missing;
        std::size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                ((!missing && !seen[i] && f.need == Need::Required
                      ? (void)(missing = Error{Error::MissingField{std::string(f.key)}, v.end()})
                      : (void)0,
                  ++i),
                 ...);
            },
            fields);
        if (missing) return std::unexpected(std::move(*missing));
        return r;
    }

    std::expected<Record, Error> read_array(const Value& v) const {
        Record r{};
        const auto items = v.items();
        for (std::size_t i = 0; i < items.size() && i < size; ++i)
            if (auto error = read_at(i, r, items[i])) return std::unexpected(std::move(*error));
        const auto expected = [&] {
            return "struct " + std::string(name) + " with " + std::to_string(size) + " elements";
        };
        if (items.size() < min_elements())
            return std::unexpected(Error{Error::InvalidLength{items.size(), expected()}, v.end()});
        if (items.size() > size)
            return std::unexpected(
                Error{Error::InvalidLength{items.size(), expected()}, items[size].position()});
        return r;
    }
};

template <class Record, class... Fields>
constexpr RecordForm<Record, Fields...> record_form(std::string_view name, Fields... fields) {
    return {name, std::tuple<Fields...>(fields...)};
}

// ---- Whole texts.

// Reads one JSON text with `codec`: the text must be one value with only white space around.
template <JsonCodec C>
std::expected<typename C::type, Error> read_text(std::string_view text, const C& codec) {
    auto value = parse(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return codec.read(*value);
}

// For records whose codecs never refuse.
template <JsonCodec C>
std::string write_text(const typename C::type& t, const C& codec, Style style = Style::Compact) {
    Writer w(style);
    codec.write(w, t);
    return w.take();
}

// For records that hold values their reader would refuse: the first refusal instead of a text.
template <JsonCodec C>
std::expected<std::string, Error> write_checked(const typename C::type& t, const C& codec,
                                                Style style = Style::Compact) {
    Writer w(style);
    codec.write(w, t);
    if (w.refusal()) return std::unexpected(*w.refusal());
    return w.take();
}

}  // namespace corvana_json
