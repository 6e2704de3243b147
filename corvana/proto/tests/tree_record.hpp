#pragma once

// A record written by hand on the runtime, to try it end to end without the generator:
//   field 1: optional string name
//   field 2: repeated uint32 numbers
//   field 3: repeated Tree children
//   field 4: optional Tree first (a singular nested record)

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvana_proto/runtime.hpp"

namespace corvana_proto::test_support {

struct Tree {
    std::optional<std::string> name;
    std::vector<std::uint32_t> numbers;
    std::vector<Tree> children;
    std::unique_ptr<Tree> first;

    Tree() = default;
    Tree(const Tree& other)
        : name(other.name),
          numbers(other.numbers),
          children(other.children),
          first(other.first ? std::make_unique<Tree>(*other.first) : nullptr) {}
    Tree(Tree&&) = default;
    Tree& operator=(Tree other) {
        name = std::move(other.name);
        numbers = std::move(other.numbers);
        children = std::move(other.children);
        first = std::move(other.first);
        return *this;
    }

    friend bool operator==(const Tree& a, const Tree& b) {
        const bool firsts = a.first && b.first ? *a.first == *b.first : !a.first && !b.first;
        return a.name == b.name && a.numbers == b.numbers && a.children == b.children && firsts;
    }

    static std::expected<void, DecodeError> merge_field(Tree& tree, Tag tag, InputCursor& in,
                                                        const DecodeContext& ctx) {
        switch (tag.field_number) {
            case 1: {
                if (tag.wire_type != WireType::LengthDelimited)
                    return std::unexpected(DecodeError::wire_type_mismatch(
                        1, WireType::LengthDelimited, tag.wire_type));
                auto text = wire::read_text(in);
                if (!text) return std::unexpected(text.error());
                tree.name = std::move(*text);
                return {};
            }
            case 2:
                if (tag.wire_type == WireType::Varint)
                    return wire::read_repeated<Scalar::Uint32>(in, ctx, tree.numbers);
                if (tag.wire_type == WireType::LengthDelimited)
                    return wire::read_packed<Scalar::Uint32>(in, ctx, tree.numbers);
                return std::unexpected(
                    DecodeError::wire_type_mismatch(2, WireType::LengthDelimited, tag.wire_type));
            case 3: {
                if (tag.wire_type != WireType::LengthDelimited)
                    return std::unexpected(DecodeError::wire_type_mismatch(
                        3, WireType::LengthDelimited, tag.wire_type));
                if (auto charged = ctx.charge(sizeof(Tree)); !charged) return charged;
                Tree child;
                if (auto merged = merge(child, in, ctx); !merged) return merged;
                tree.children.push_back(std::move(child));
                return {};
            }
            case 4: {
                if (tag.wire_type != WireType::LengthDelimited)
                    return std::unexpected(DecodeError::wire_type_mismatch(
                        4, WireType::LengthDelimited, tag.wire_type));
                if (!tree.first) tree.first = std::make_unique<Tree>();
                return merge(*tree.first, in, ctx);
            }
            default:
                return wire::skip_field(tag.wire_type, tag.field_number, in,
                                        ctx.recursion_budget);
        }
    }

    static std::expected<void, DecodeError> merge(Tree& tree, InputCursor& in,
                                                  const DecodeContext& ctx) {
        return merge_nested(in, ctx, [&tree](Tag tag, InputCursor& body, const DecodeContext& c) {
            return merge_field(tree, tag, body, c);
        });
    }

    static std::expected<Tree, DecodeError> decode(std::span<const std::uint8_t> input) {
        DecodeBudget budget;
        InputCursor in(input);
        Tree tree;
        auto merged = merge_fields(
            in, DecodeContext::top_level(budget),
            [&tree](Tag tag, InputCursor& body, const DecodeContext& c) {
                return merge_field(tree, tag, body, c);
            });
        if (!merged) return std::unexpected(merged.error());
        return tree;
    }

    static std::uint32_t compute_size(const Tree& tree, SizeCache& cache) {
        using wire::delimited_size;
        using wire::tag_size;
        std::uint64_t size = 0;
        if (tree.name) size += tag_size(1) + delimited_size(tree.name->size());
        for (std::uint32_t n : tree.numbers) size += tag_size(2) + wire::scalar_size<Scalar::Uint32>(n);
        // Each nested record: reserve its slot, size it (its own records take the next slots),
        // then fill the slot.
        auto nested = [&](std::uint32_t field, const Tree& inner) {
            const std::uint32_t slot = cache.reserve();
            const std::uint32_t inner_size = compute_size(inner, cache);
            cache.set(slot, inner_size);
            size += tag_size(field) + delimited_size(inner_size);
        };
        for (const Tree& child : tree.children) nested(3, child);
        if (tree.first) nested(4, *tree.first);
        return wire::saturate(size);
    }

    static void write_to(const Tree& tree, SizeCache& cache, std::vector<std::uint8_t>& out) {
        if (tree.name) {
            wire::write_tag(out, 1, WireType::LengthDelimited);
            wire::write_text(out, *tree.name);
        }
        for (std::uint32_t n : tree.numbers) {
            wire::write_tag(out, 2, WireType::Varint);
            wire::write_scalar<Scalar::Uint32>(out, n);
        }
        auto nested = [&](std::uint32_t field, const Tree& inner) {
            wire::write_tag(out, field, WireType::LengthDelimited);
            wire::write_varint(out, cache.next());
            write_to(inner, cache, out);
        };
        for (const Tree& child : tree.children) nested(3, child);
        if (tree.first) nested(4, *tree.first);
    }

    static std::expected<std::vector<std::uint8_t>, EncodeError> encode_to_vec(const Tree& tree) {
        SizeCache cache;
        const std::uint32_t size = compute_size(tree, cache);
        if (auto fits = check_encode(size, cache); !fits) return std::unexpected(fits.error());
        std::vector<std::uint8_t> out;
        out.reserve(size);
        write_to(tree, cache, out);
        return out;
    }
};

}  // namespace corvana_proto::test_support
