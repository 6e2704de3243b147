// Records generated from tests/schema/sample.proto, one behaviour of the codec per test.

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "corvana_proto/schema/sample.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_schema::Colour;
using test_schema::Leaf;
using test_schema::Sample;
using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::encode;
using test_support::operator+;

// The three ALWAYS fields of a default Sample: always_count 0, always_mode 0, key empty.
const Bytes always_fields = bytes({0x90, 0x02, 0x00, 0xA0, 0x02, 0x00, 0xB2, 0x02, 0x00});

TEST(GeneratedRecord, GoldenBytesInFieldNumberOrder) {
    Sample s;
    s.far = true;  // declared last, written last
    s.nonzero_name = "";  // not written: empty
    s.nonzero_ratio = 0.0;  // not written: zero
    s.key = {0xAB};
    s.zigzags = {-1, 1};
    s.numbers = {1, 2};
    s.leaf.emplace();
    s.colour = Colour::BLUE;
    s.text = "";
    s.fl = 1.0f;
    s.s32 = -2;
    s.i32 = -1;
    const Bytes expected = bytes({
        0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  // 1: -1 in ten bytes
        0x28, 0x03,                                                        // 5: zigzag -2
        0x5D, 0x00, 0x00, 0x80, 0x3F,                                      // 11: 1.0f
        0x72, 0x00,                                                        // 14: present ""
        0x80, 0x01, 0x05,                                                  // 16: BLUE
        0x92, 0x01, 0x00,                                                  // 18: empty leaf
        0xA8, 0x01, 0x01, 0xA8, 0x01, 0x02,                                // 21: unpacked
        0xB2, 0x01, 0x02, 0x01, 0x02,                                      // 22: packed
        0x90, 0x02, 0x00,                                                  // 34: always 0
        0xA0, 0x02, 0x00,                                                  // 36: always MODE_OFF
        0xB2, 0x02, 0x01, 0xAB,                                            // 38: required
        0x80, 0xEA, 0x30, 0x01,                                            // 100000: true
    });
    EXPECT_EQ(encode(s), expected);
    EXPECT_EQ(Sample::encoded_len(s), expected.size());
    EXPECT_EQ(decode<Sample>(expected), s);

    EXPECT_EQ(encode(Sample{}), always_fields);
    EXPECT_EQ(decode<Sample>({}), Sample{});
}

TEST(GeneratedRecord, PresentEmptyDiffersFromAbsent) {
    Sample absent;
    Sample empty;
    empty.text.emplace();
    empty.data = Bytes{};
    empty.leaf.emplace();
    empty.i32 = 0;
    empty.flag = false;
    EXPECT_NE(absent, empty);
    const Bytes encoded = encode(empty);
    EXPECT_EQ(encoded, bytes({0x08, 0x00, 0x68, 0x00, 0x72, 0x00, 0x7A, 0x00, 0x92, 0x01, 0x00}) +
                           always_fields);
    const Sample back = decode<Sample>(encoded);
    EXPECT_EQ(back, empty);
    EXPECT_FALSE(back.inner.has_value());  // never created by reading
    EXPECT_EQ(back.inner ? *back.inner : Sample::Inner::default_instance(),
              Sample::Inner::default_instance());
}

TEST(GeneratedRecord, UndeclaredEnumNumbers) {
    const Bytes input = bytes({
        0x80, 0x01, 0x05, 0x80, 0x01, 0x07,  // colour BLUE, then 7: BLUE stays
        0x88, 0x01, 0x07,                    // open_colour keeps 7
        0xCA, 0x01, 0x03, 0x00, 0x07, 0x05,  // colours packed: RED, 7 dropped, BLUE
        0xD0, 0x01, 0x07,                    // open_colours keeps 7
        0x88, 0x02, 0x63,                    // choice_colour 99: the choice stays empty
        0xA0, 0x02, 0x02,                    // always_mode 2: stays MODE_OFF
    });
    const Sample s = decode<Sample>(input);
    EXPECT_EQ(s.colour, Colour::BLUE);
    ASSERT_TRUE(s.open_colour);
    EXPECT_EQ(s.open_colour->raw, 7);
    EXPECT_FALSE(s.open_colour->known());
    EXPECT_EQ(s.colours, (std::vector<Colour>{Colour::RED, Colour::BLUE}));
    ASSERT_EQ(s.open_colours.size(), 1u);
    EXPECT_EQ(s.open_colours[0].raw, 7);
    EXPECT_EQ(s.choice.index(), 0u);
    EXPECT_EQ(s.always_mode, Sample::Mode::MODE_OFF);
    EXPECT_TRUE(is_declared<Colour>(5));
    EXPECT_FALSE(is_declared<Colour>(2));
    // Open enums write their raw number back; closed ones only what they hold.
    EXPECT_EQ(encode(s), bytes({0x80, 0x01, 0x05, 0x88, 0x01, 0x07, 0xC8, 0x01, 0x00, 0xC8, 0x01,
                                0x05, 0xD0, 0x01, 0x07}) +
                             always_fields);
}

TEST(GeneratedRecord, EnumWithGapsIsCheckedThroughItsTable) {
    const struct {
        std::uint32_t read;
        std::int32_t checked;
    } cases[] = {{0, 0}, {2, 2}, {3, -1}, {4, -1}, {5, -1}, {6, 6}, {10, 10}, {11, -1},
                 {4294967295u, -1}};
    for (const auto& c : cases) EXPECT_EQ(Sample::check_font(c.read), c.checked) << c.read;
    static_assert(std::is_same_v<test_schema::Typeface, test_schema::Font>);

    // Field 40 (tag 0xC0 0x02): 7 is kept, then 4 leaves it as it was.
    const Sample s = decode<Sample>(bytes({0xC0, 0x02, 0x07, 0xC0, 0x02, 0x04}));
    EXPECT_EQ(s.font, test_schema::Font::FONT_7);
}

TEST(GeneratedRecord, SingleBytesRecords) {
    using Data = std::optional<std::vector<std::uint8_t>>;
    const struct {
        const char* name;
        Bytes input;  // length prefix and body
        Data data;
        std::string error;
    } cases[] = {
        {"empty field", bytes({0x02, 0x0A, 0x00}), Bytes{}, ""},
        {"last wins", bytes({0x06, 0x0A, 0x01, 0x41, 0x0A, 0x01, 0x42}), bytes({0x42}), ""},
        {"unknown skipped", bytes({0x05, 0x10, 0x05, 0x0A, 0x01, 0x43}), bytes({0x43}), ""},
        {"empty body", bytes({0x00}), std::nullopt, ""},
        {"wrong wire type", bytes({0x02, 0x08, 0x01}), std::nullopt,
         "wire type mismatch on field 1: expected 2, got 0"},
        {"cut short", bytes({0x03, 0x0A, 0x05, 0x41}), std::nullopt, "unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        Data data;
        InputCursor in(c.input);
        auto merged = merge_single_bytes_record(data, in, 100);
        EXPECT_EQ(merged ? "" : merged.error().to_string(), c.error) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(data, c.data) << c.name;
        }
    }

    // No budget left: refused before anything is read.
    Data data;
    const Bytes input = bytes({0x00});
    InputCursor in(input);
    auto refused = merge_single_bytes_record(data, in, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "recursion limit exceeded");
    EXPECT_EQ(in.remaining(), 1u);

    // A record of that shape inside another goes through the same routine.
    const Sample s = decode<Sample>(bytes({0xCA, 0x02, 0x03, 0x0A, 0x01, 0x44}));
    ASSERT_TRUE(s.blob);
    EXPECT_EQ(s.blob->data, bytes({0x44}));
}

TEST(GeneratedRecord, DecodeEntryKinds) {
    Sample s;
    s.u32 = 1;
    s.numbers = {1, 2, 3};

    // Merging keeps what the input does not mention and appends to lists.
    ASSERT_TRUE(Sample::merge_from(s, bytes({0x08, 0x05, 0xA8, 0x01, 0x04})));
    EXPECT_EQ(s.u32, 1u);
    EXPECT_EQ(s.i32, 5);
    EXPECT_EQ(s.numbers, (std::vector<std::int32_t>{1, 2, 3, 4}));

    // A failed merge keeps what was merged before the fault.
    EXPECT_FALSE(Sample::merge_from(s, bytes({0x10, 0x07, 0x72, 0x05})));
    EXPECT_EQ(s.i64, 7);

    // Clear then merge: only what the input holds, the list's storage kept.
    const auto capacity = s.numbers.capacity();
    ASSERT_TRUE(Sample::decode_into(s, bytes({0xA8, 0x01, 0x09})));
    EXPECT_FALSE(s.u32);
    EXPECT_FALSE(s.i32);
    EXPECT_EQ(s.numbers, (std::vector<std::int32_t>{9}));
    EXPECT_EQ(s.numbers.capacity(), capacity);
    Sample expected;
    expected.numbers = {9};
    EXPECT_EQ(s, expected);
}

TEST(GeneratedRecord, RepeatedScalarsMixPackedAndUnpacked) {
    const Bytes input = bytes({
        0xA8, 0x01, 0x01,              // numbers: 1
        0xAA, 0x01, 0x02, 0x02, 0x03,  // numbers packed: 2 3
        0xA8, 0x01, 0x04,              // numbers: 4
        0xB0, 0x01, 0x01,              // zigzags unpacked: -1
        0xB2, 0x01, 0x01, 0x04,        // zigzags packed: 2
        0xC2, 0x01, 0x02, 0x01, 0x00,  // flags packed: true false
        0xBD, 0x01, 0x01, 0x00, 0x00, 0x00,  // fixeds: 1
    });
    const Sample s = decode<Sample>(input);
    EXPECT_EQ(s.numbers, (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(s.zigzags, (std::vector<std::int64_t>{-1, 2}));
    EXPECT_EQ(s.flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(s.fixeds, std::vector<std::uint32_t>{1});
    // numbers unpacked, zigzags packed as the schema says.
    EXPECT_EQ(encode(s), bytes({0xA8, 0x01, 0x01, 0xA8, 0x01, 0x02, 0xA8, 0x01, 0x03, 0xA8, 0x01,
                                0x04, 0xB2, 0x01, 0x02, 0x01, 0x04, 0xBD, 0x01, 0x01, 0x00, 0x00,
                                0x00, 0xC0, 0x01, 0x01, 0xC0, 0x01, 0x00}) +
                             always_fields);
}

TEST(GeneratedRecord, ChoiceSwitchesAndMerges) {
    const Bytes leaf_a = bytes({0x82, 0x02, 0x03, 0x0A, 0x01, 'a'});
    const Bytes leaf_weight = bytes({0x82, 0x02, 0x02, 0x10, 0x05});
    const Bytes text = bytes({0xF2, 0x01, 0x01, 'x'});

    // The same record member twice: merged.
    Sample s = decode<Sample>(leaf_a + leaf_weight);
    ASSERT_EQ(s.choice.index(), Sample::choice_leaf);
    EXPECT_EQ(*std::get<Sample::choice_leaf>(s.choice), (Leaf{.label = "a", .weight = 5}));

    // Another member replaces it; coming back starts from a fresh record.
    s = decode<Sample>(leaf_a + text + leaf_weight);
    ASSERT_EQ(s.choice.index(), Sample::choice_leaf);
    EXPECT_EQ(*std::get<Sample::choice_leaf>(s.choice), (Leaf{.weight = 5}));

    s = decode<Sample>(leaf_a + text);
    EXPECT_EQ(std::get<Sample::choice_text>(s.choice), "x");
    EXPECT_EQ(encode(s), text + always_fields);

    s.choice.emplace<Sample::choice_number>(-3);
    EXPECT_EQ(encode(s), bytes({0xF8, 0x01, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01}) +
                             always_fields);
}

TEST(GeneratedRecord, NestedRecordsMergeAndCopyDeeply) {
    // inner twice: note from the first, leaves appended from both.
    const Bytes input = bytes({0x9A, 0x01, 0x05, 0x0A, 0x01, 'n', 0x12, 0x00,  //
                               0x9A, 0x01, 0x04, 0x12, 0x02, 0x10, 0x01});
    Sample s = decode<Sample>(input);
    ASSERT_TRUE(s.inner);
    EXPECT_EQ(s.inner->note, "n");
    EXPECT_EQ(s.inner->leaves, (std::vector<Leaf>{Leaf{}, Leaf{.weight = 1}}));

    Sample copy = s;
    copy.inner->note = "changed";
    EXPECT_EQ(s.inner->note, "n");
    EXPECT_NE(copy, s);
    EXPECT_EQ(&Sample::default_instance(), &Sample::default_instance());
    EXPECT_EQ(Sample::default_instance(), Sample{});
    Box<Sample> slot;
    Sample::get_or_create(slot).i32 = 4;
    Sample::get_or_create(slot).u32 = 5;
    EXPECT_EQ(*slot, (Sample{.i32 = 4, .u32 = 5}));
}

Sample chain(int levels) {
    Sample bottom;
    bottom.text = "bottom";
    for (int i = 0; i < levels; ++i) {
        Sample outer;
        outer.child = std::move(bottom);
        bottom = std::move(outer);
    }
    return bottom;
}

TEST(GeneratedRecord, NestingDepthLimit) {
    const Sample deep = chain(100);
    EXPECT_EQ(decode<Sample>(encode(deep)), deep);

    // One level more is neither encoded nor decoded: the encoder stops where the decoder does.
    const Sample deeper = chain(101);
    EXPECT_EQ(Sample::encode_to_vec(deeper).error(), EncodeError::too_deep());
    EXPECT_EQ(EncodeError::too_deep().to_string(),
              "a record to encode nests deeper than the 100 levels a decoder accepts");
    Bytes wire = encode(chain(0));
    for (int i = 0; i < 101; ++i) {
        Bytes outer = bytes({0xBA, 0x02});  // field 39
        wire::write_varint(outer, wire.size());
        wire = outer + wire;
    }
    auto too_deep = Sample::decode(wire);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().to_string(), "recursion limit exceeded");

    // Depth is counted per path: a deepest path of 100 levels beside other records still encodes.
    Sample wide = chain(100);
    wide.inner.emplace();
    EXPECT_TRUE(Sample::encode_to_vec(wide));
}

TEST(GeneratedRecord, TextMapsWriteEveryEntryWithBothTexts) {
    // Field 42 (tag 0xD2 0x02), one entry per key in key order; key and value written even when
    // empty; entries take no size-cache slots.
    const Bytes k_to_v = bytes({0xD2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v'});
    const Bytes empty_pair = bytes({0xD2, 0x02, 0x04, 0x0A, 0x00, 0x12, 0x00});
    Sample s;
    s.labels = {{"k", "v"}, {"", ""}};
    EXPECT_EQ(encode(s), always_fields + empty_pair + k_to_v);
    EXPECT_EQ(decode<Sample>(always_fields + k_to_v + empty_pair), s);
    EXPECT_EQ(test_support::slot_sizes(s).size(), 0u);

    // A key again takes the new value; a missing key or value reads as empty; other fields of an
    // entry are skipped.
    const Sample later = decode<Sample>(
        k_to_v + bytes({0xD2, 0x02, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'w'}) +
        bytes({0xD2, 0x02, 0x05, 0x12, 0x01, 'x', 0x18, 0x07}) + bytes({0xD2, 0x02, 0x00}));
    EXPECT_EQ(later.labels, (StringMap{{"", ""}, {"k", "w"}}));

    EXPECT_EQ(test_support::decode_error<Sample>(bytes({0xD2, 0x02, 0x03, 0x0A, 0x01, 0xFF})),
              "invalid UTF-8 in string field");
    EXPECT_EQ(test_support::decode_error<Sample>(bytes({0xD2, 0x02, 0x02, 0x08, 0x01})),
              "wire type mismatch on field 1: expected 2, got 0");
    EXPECT_EQ(test_support::decode_error<Sample>(bytes({0xD0, 0x02, 0x01})),
              "wire type mismatch on field 42: expected 2, got 0");
    Sample bad;
    bad.labels = {{"k", "\xFF"}};
    EXPECT_EQ(Sample::encode_to_vec(bad).error(), EncodeError::invalid_utf8());
}

TEST(GeneratedRecord, DecodeFailures) {
    struct Case {
        std::string_view name;
        Bytes input;
        std::string_view text;
    };
    const Case cases[] = {
        {"record field as a varint", bytes({0x90, 0x01, 0x01}),
         "wire type mismatch on field 18: expected 2, got 0"},
        {"repeated scalar as fixed64", bytes({0xA9, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}),
         "wire type mismatch on field 21: expected 2, got 1"},
        {"fixed32 as a varint", bytes({0x38, 0x01}),
         "wire type mismatch on field 7: expected 5, got 0"},
        {"bad UTF-8 in a choice member", bytes({0xF2, 0x01, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"field past the end of its record", bytes({0x92, 0x01, 0x02, 0x0A, 0x03, 'a', 'b', 'c'}),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = Sample::decode(c.input);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().to_string(), c.text);
    }
    // The same bytes in a bytes field are fine.
    EXPECT_EQ(decode<Sample>(bytes({0x7A, 0x01, 0xFF})).data, Bytes{0xFF});
}

// The encoding of the leaves and child of `s` computed without a size cache.
Bytes reference_encode(const Sample& s) {
    Bytes out;
    for (const Leaf& leaf : s.leaves) {
        SizeCache cache;
        Bytes body(Leaf::compute_size(leaf, cache));
        Leaf::write_to(leaf, cache, body.data());
        wire::write_tag(out, 29, WireType::LengthDelimited);
        wire::write_bytes(out, body);
    }
    out = out + always_fields;
    if (s.child) {
        wire::write_tag(out, 39, WireType::LengthDelimited);
        wire::write_bytes(out, reference_encode(*s.child));
    }
    return out;
}

TEST(GeneratedRecord, SpilledSizeCacheGivesTheSameBytes) {
    Sample s;
    for (int i = 0; i < 20; ++i) s.leaves.push_back(Leaf{.label = std::string(i * 10, 'x')});
    s.child.emplace().leaves.resize(18, Leaf{.weight = 300});
    SizeCache cache;
    const std::uint32_t size = Sample::compute_size(s, cache);
    EXPECT_EQ(cache.reserved(), 39u);
    EXPECT_GT(cache.spill_capacity(), 0u);
    Bytes out(size);
    EXPECT_EQ(Sample::write_to(s, cache, out.data()), out.data() + size);
    EXPECT_EQ(cache.consumed(), cache.reserved());
    EXPECT_EQ(out, reference_encode(s));
    EXPECT_EQ(encode(s), out);
}

// A record with a random selection of fields set, from `rng`.
Sample random_sample(std::mt19937& rng, int depth) {
    auto coin = [&] { return rng() % 2 == 0; };
    auto text = [&] { return std::string(rng() % 5, static_cast<char>('a' + rng() % 26)); };
    auto blob = [&] { return Bytes(rng() % 5, static_cast<std::uint8_t>(rng())); };
    auto leaf = [&] {
        Leaf l;
        if (coin()) l.label = text();
        if (coin()) l.weight = static_cast<std::int32_t>(rng());
        return l;
    };
    const Colour colours[] = {Colour::RED, Colour::GREEN, Colour::BLUE};
    Sample s;
    if (coin()) s.i32 = static_cast<std::int32_t>(rng());
    if (coin()) s.i64 = static_cast<std::int64_t>(std::uint64_t{rng()} << 32 | rng());
    if (coin()) s.u32 = rng();
    if (coin()) s.u64 = std::uint64_t{rng()} << 40;
    if (coin()) s.s32 = -static_cast<std::int32_t>(rng() % 1000);
    if (coin()) s.s64 = -static_cast<std::int64_t>(rng());
    if (coin()) s.f32 = rng();
    if (coin()) s.f64 = rng();
    if (coin()) s.sf32 = -static_cast<std::int32_t>(rng() % 1000);
    if (coin()) s.sf64 = -static_cast<std::int64_t>(rng());
    if (coin()) s.fl = static_cast<float>(rng() % 1000) / 8.0f;
    if (coin()) s.db = -static_cast<double>(rng()) / 3.0;
    if (coin()) s.flag = coin();
    if (coin()) s.font = test_schema::Font::FONT_7;
    if (coin()) s.blob.emplace().data = blob();
    if (coin()) s.text = text();
    if (coin()) s.data = blob();
    if (coin()) s.colour = colours[rng() % 3];
    if (coin()) s.open_colour = OpenEnum<Colour>(static_cast<std::int32_t>(rng() % 9));
    if (coin()) s.leaf = leaf();
    if (coin()) s.inner.emplace().leaves = {leaf(), leaf()};
    if (coin()) s.mode = Sample::Mode::MODE_ON;
    for (unsigned i = rng() % 4; i > 0; --i) {
        s.numbers.push_back(static_cast<std::int32_t>(rng()));
        s.zigzags.push_back(-static_cast<std::int64_t>(rng()));
        s.fixeds.push_back(rng());
        s.flags.push_back(coin());
        s.colours.push_back(colours[rng() % 3]);
        s.open_colours.push_back(OpenEnum<Colour>(static_cast<std::int32_t>(rng() % 9)));
        s.texts.push_back(text());
        s.blobs.push_back(blob());
        s.leaves.push_back(leaf());
    }
    switch (rng() % 5) {
        case 1: s.choice.emplace<Sample::choice_text>(text()); break;
        case 2: s.choice.emplace<Sample::choice_number>(-static_cast<std::int64_t>(rng())); break;
        case 3: s.choice.emplace<Sample::choice_leaf>(leaf()); break;
        case 4: s.choice.emplace<Sample::choice_colour>(colours[rng() % 3]); break;
        default: break;
    }
    s.always_count = rng() % 3;
    if (coin()) s.nonzero_name = text();
    if (coin()) s.nonzero_ratio = static_cast<double>(rng() % 3);
    if (coin()) s.always_mode = Sample::Mode::MODE_ON;
    s.key = blob();
    if (depth < 3 && coin()) s.child = random_sample(rng, depth + 1);
    if (coin()) s.far = coin();
    return s;
}

TEST(GeneratedRecord, RandomRecordsRoundTrip) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const Sample s = random_sample(rng, 0);
        const Bytes encoded = encode(s);
        EXPECT_EQ(Sample::encoded_len(s), encoded.size());
        const Sample back = decode<Sample>(encoded);
        ASSERT_EQ(back, s);
        EXPECT_EQ(encode(back), encoded);
        Bytes appended = bytes({0x01, 0x02});
        ASSERT_TRUE(Sample::encode_into(s, appended));
        EXPECT_EQ(appended, bytes({0x01, 0x02}) + encoded);
    }
}

TEST(GeneratedRecord, ViewReadsInPlaceLikeTheOwnedDecoder) {
    using test_schema::Flat;
    const Bytes input = bytes({
        0x08, 0x01, 0x08, 0x96, 0x01,  // number twice: the last wins
        0x12, 0x02, 'h', 'i',          // label
        0x1A, 0x00,                    // present empty data
        0x20, 0x07,                    // colour 7: undeclared, left absent
        0x28, 0x02,                    // flag
        0x38, 0x01,                    // undeclared field 7
    });
    const Flat owned = decode<test_schema::Flat>(input);
    auto view = Flat::decode_view(input, 100);
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->number, owned.number);
    ASSERT_TRUE(view->label);
    EXPECT_EQ(*view->label, *owned.label);
    EXPECT_EQ(view->label->data(), reinterpret_cast<const char*>(input.data() + 7));
    ASSERT_TRUE(view->data);
    EXPECT_TRUE(view->data->empty());
    EXPECT_FALSE(view->colour);
    EXPECT_FALSE(owned.colour);
    EXPECT_EQ(view->flag, true);
    EXPECT_EQ(view->count, 0u);  // ALWAYS: a plain value

    // Both refuse the same inputs with the same error.
    const Bytes bad[] = {bytes({0x12, 0x01, 0xFF}), bytes({0x10, 0x01}), bytes({0x1A, 0x02, 0x00})};
    for (const Bytes& input_bad : bad) {
        auto owned_bad = Flat::decode(input_bad);
        auto view_bad = Flat::decode_view(input_bad, 100);
        ASSERT_FALSE(owned_bad);
        ASSERT_FALSE(view_bad);
        EXPECT_EQ(owned_bad.error().to_string(), view_bad.error().to_string());
    }
    // The budget is the caller's: a skipped group needs one level.
    const Bytes group = bytes({0x3B, 0x3C});
    EXPECT_TRUE(Flat::decode_view(group, 1));
    EXPECT_FALSE(Flat::decode_view(group, 0));
}

}  // namespace
}  // namespace corvana_proto
