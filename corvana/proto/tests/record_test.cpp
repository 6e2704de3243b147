// The runtime used the way generated records use it, through a small record written by hand.

#include <gtest/gtest.h>

#include "test_bytes.hpp"
#include "tree_record.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::operator+;
using test_support::Tree;

// The encoding computed without a size cache: each nested record measured where it is written.
Bytes reference_encode(const Tree& tree) {
    Bytes out;
    if (tree.name) {
        wire::write_tag(out, 1, WireType::LengthDelimited);
        wire::write_text(out, *tree.name);
    }
    for (std::uint32_t n : tree.numbers) {
        wire::write_tag(out, 2, WireType::Varint);
        wire::write_varint(out, n);
    }
    auto nested = [&](std::uint32_t field, const Tree& inner) {
        wire::write_tag(out, field, WireType::LengthDelimited);
        wire::write_bytes(out, reference_encode(inner));
    };
    for (const Tree& child : tree.children) nested(3, child);
    if (tree.first) nested(4, *tree.first);
    return out;
}

Tree make_tree(int depth, int& budget) {
    Tree tree;
    tree.name = "node " + std::to_string(budget);
    tree.numbers = {static_cast<std::uint32_t>(budget), 300};
    --budget;
    for (int i = 0; i < 3 && depth < 3 && budget > 0; ++i)
        tree.children.push_back(make_tree(depth + 1, budget));
    if (budget > 0 && depth < 3) tree.first = std::make_unique<Tree>(make_tree(depth + 1, budget));
    return tree;
}

Tree chain(int levels) {
    Tree tree;
    tree.name = "bottom";
    for (int i = 0; i < levels; ++i) {
        Tree outer;
        outer.first = std::make_unique<Tree>(std::move(tree));
        tree = std::move(outer);
    }
    return tree;
}

TEST(RecordRuntime, EncodeWithSpilledSlotsMatchesAndDecodesBack) {
    int budget = 41;  // the root and 40 nested records
    const Tree tree = make_tree(0, budget);
    auto encoded = Tree::encode_to_vec(tree);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, reference_encode(tree));
    auto decoded = Tree::decode(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(*decoded, tree);
}

TEST(RecordRuntime, EmptyInputAndEmptyRecord) {
    auto decoded = Tree::decode({});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Tree{});
    EXPECT_EQ(Tree::encode_to_vec(Tree{}), Bytes{});
    // A present but empty nested record is written as its tag and the length 0.
    Tree holder;
    holder.first = std::make_unique<Tree>();
    holder.name = "";
    EXPECT_EQ(Tree::encode_to_vec(holder), bytes({0x0A, 0x00, 0x22, 0x00}));
}

TEST(RecordRuntime, NestingDepth) {
    for (int levels : {100, 101}) {
        SCOPED_TRACE(levels);
        auto encoded = Tree::encode_to_vec(chain(levels));
        ASSERT_TRUE(encoded);
        auto decoded = Tree::decode(*encoded);
        if (levels == 100) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(*decoded, chain(levels));
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().to_string(), "recursion limit exceeded");
        }
    }
}

TEST(RecordRuntime, DecodeFailures) {
    struct Case {
        std::string_view name;
        Bytes input;
        std::string_view text;
    };
    const Case cases[] = {
        // The nested record holds two bytes; its text field claims three more, which the outer
        // input does hold.
        {"field runs past its record", bytes({0x22, 0x02, 0x0A, 0x03, 'a', 'b', 'c'}),
         "unexpected end of buffer"},
        {"nested record as a varint", bytes({0x20, 0x01}),
         "wire type mismatch on field 4: expected 2, got 0"},
        {"repeated scalar as fixed32", bytes({0x15, 1, 2, 3, 4}),
         "wire type mismatch on field 2: expected 2, got 5"},
        {"text as a varint", bytes({0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"declared field as an end-group", bytes({0x0C}),
         "wire type mismatch on field 1: expected 2, got 4"},
        {"lone end-group of an undeclared field", bytes({0x2C}), "invalid wire type: 4"},
        {"bad UTF-8 two levels down", bytes({0x1A, 0x05, 0x22, 0x03, 0x0A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"nested length 2^31", bytes({0x1A, 0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = Tree::decode(c.input);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().to_string(), c.text);
    }
}

TEST(RecordRuntime, RepeatedFieldsMixPackedAndUnpackedAndNestedRecordsMerge) {
    const Bytes input = bytes({
        0x12, 0x03, 0x01, 0x02, 0x03,  // numbers packed: 1 2 3
        0x10, 0x04,                    // numbers unpacked: 4
        0x22, 0x03, 0x0A, 0x01, 'a',   // first: name "a"
        0x22, 0x02, 0x10, 0x09,        // first again: numbers 9, merged into the same record
        0x0A, 0x01, 'x', 0x0A, 0x01, 'y',  // name twice: the last wins
    });
    auto decoded = Tree::decode(input);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->numbers, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(decoded->name, "y");
    ASSERT_TRUE(decoded->first);
    EXPECT_EQ(decoded->first->name, "a");
    EXPECT_EQ(decoded->first->numbers, std::vector<std::uint32_t>{9});
    // Written back unpacked.
    EXPECT_EQ(*Tree::encode_to_vec(*decoded),
              bytes({0x0A, 0x01, 'y', 0x10, 0x01, 0x10, 0x02, 0x10, 0x03, 0x10, 0x04, 0x22, 0x05,
                     0x0A, 0x01, 'a', 0x10, 0x09}));
}

TEST(RecordRuntime, UnknownFieldsOfEveryWireTypeAreDropped) {
    const Bytes input = bytes({
        0x28, 0x96, 0x01,                    // 5: varint
        0x31, 1, 2, 3, 4, 5, 6, 7, 8,        // 6: fixed64
        0x3A, 0x02, 0xFF, 0xFF,              // 7: length-delimited, not text
        0x45, 1, 2, 3, 4,                    // 8: fixed32
        0x4B, 0x08, 0x01, 0x4C,              // 9: a group holding a field
        0x0A, 0x02, 'o', 'k',                // 1: the one declared field
    });
    auto decoded = Tree::decode(input);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->name, "ok");
    EXPECT_EQ(Tree::encode_to_vec(*decoded), bytes({0x0A, 0x02, 'o', 'k'}));
}

TEST(RecordRuntime, RepeatedRecordsSpendTheElementAllowance) {
    // 33,554,432 bytes / sizeof(Tree) children fit; one more does not, however small the input.
    const std::size_t fit = element_memory_allowance / sizeof(Tree);
    Bytes input;
    for (std::size_t i = 0; i <= fit; ++i) {
        input.push_back(0x1A);
        input.push_back(0x00);
    }
    auto decoded = Tree::decode(input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), "element memory limit exceeded");
    input.resize(2 * fit);
    decoded = Tree::decode(input);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->children.size(), fit);
}

}  // namespace
}  // namespace corvana_proto
