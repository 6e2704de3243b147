#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/node.hpp"

namespace corvana_binary {

inline constexpr std::size_t max_depth = 128;

// What one node's header yields before its children: the children follow on the wire.
struct HeadRef {
    struct ChildCount {
        std::size_t count;
    };
    using Content = std::variant<std::monostate, NodeRef::Bytes, ShortString, ChildCount>;

    ShortString tag;
    std::vector<AttrRef> attrs;
    Content content;
};

// A cursor over one encoded node. Everything it returns may view `bytes`, which must outlive it.
// A failed read leaves the cursor inside the failed element; the caller abandons it. Every node
// head it reads is charged to its budget.
class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> bytes, binary::DecodeBudget budget = {})
        : bytes_(bytes), budget_(budget) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    // What is left after the reads so far.
    const binary::DecodeBudget& budget() const { return budget_; }

    // None for the empty element (byte 0).
    std::expected<std::optional<ShortString>, BinaryError> read_string();
    std::expected<HeadRef, BinaryError> read_node_head();
    std::expected<NodeRef, BinaryError> read_node(std::size_t depth);

    std::expected<void, BinaryError> skip_node(std::size_t depth);
    std::expected<void, BinaryError> skip_content(std::size_t depth);
    std::expected<void, BinaryError> skip_string();

private:
    std::expected<std::uint8_t, BinaryError> read_u8();
    std::expected<std::size_t, BinaryError> read_be(std::size_t n);
    std::expected<std::span<const std::uint8_t>, BinaryError> take(std::size_t n);
    std::expected<std::size_t, BinaryError> read_list_size();
    std::expected<std::size_t, BinaryError> read_byte_length(std::uint8_t tag);

    std::expected<std::optional<ShortString>, BinaryError> read_string_tagged(std::uint8_t tag);
    std::expected<ShortString, BinaryError> read_packed(std::uint8_t tag);
    std::expected<JidRef, BinaryError> read_jid_tagged(std::uint8_t tag);
    std::expected<JidRef, BinaryError> read_ad_jid();
    std::expected<JidRef, BinaryError> read_jid_pair();
    std::expected<JidRef, BinaryError> read_dadoduvid_jid();
    std::expected<JidRef, BinaryError> read_interop_jid();
    std::expected<std::vector<AttrRef>, BinaryError> read_attributes(std::size_t count);
    std::expected<ValueRef, BinaryError> read_attr_value();

    std::span<const std::uint8_t> bytes_;
    binary::DecodeBudget budget_;
    std::size_t pos_ = 0;
    std::size_t jid_depth_ = 0;  // address forms open inside one another
};

}  // namespace corvana_binary
