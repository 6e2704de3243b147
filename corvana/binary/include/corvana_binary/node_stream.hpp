#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/node.hpp"

namespace corvana_binary {

class InflateReader;

// One node's header, read before its children. It owns its texts: the stream's window moves as
// it inflates, so nothing it gives out views the window.
struct NodeHead {
    struct Bytes {
        std::vector<std::uint8_t> bytes;
    };
    struct ChildCount {
        std::size_t count;  // the children follow in the stream
    };
    // Absent content is the monostate.
    using Content = std::variant<std::monostate, Bytes, ShortString, ChildCount>;

    ShortString tag;
    Attrs attrs;  // wire order, duplicates kept
    Content content;
};

// Reads one frame payload node by node, inflating a compressed payload only as far as the nodes
// read so far need. The heads and whole nodes read from one stream share one stanza's decoding
// limits (`binary::DecodeBudget`).
class NodeStream {
public:
    struct EndOfChildren {};  // the current node has no unread children; close it with skip_rest
    struct EndOfStream {};
    using Item = std::variant<NodeHead, EndOfChildren, EndOfStream>;

    static std::expected<NodeStream, BinaryError> create(SharedBytes payload);
    NodeStream(NodeStream&&) noexcept;
    NodeStream& operator=(NodeStream&&) noexcept;
    ~NodeStream();

    // The next node head: the root first, then the children of the innermost open node.
    std::expected<Item, BinaryError> next();
    // The next child of the current node as a whole subtree; none at the end of its children.
    std::expected<std::optional<Node>, BinaryError> next_owned();
    // Passes over the unread children of the current node and closes it.
    std::expected<void, BinaryError> skip_rest();
    // Closes every open node, passes over an unread root and checks the payload is used up.
    std::expected<void, BinaryError> finish();
    // For a compressed payload nothing was read from yet: all of it inflated. Otherwise none.
    std::expected<std::optional<std::vector<std::uint8_t>>, BinaryError> into_inflated() &&;

private:
    NodeStream(SharedBytes payload, bool compressed);

    std::span<const std::uint8_t> window() const;
    void consume(std::size_t n);
    std::expected<bool, BinaryError> fill(std::size_t failed_window);
    template <class Read>
    auto decode(Read&& read);
    // Moves to the next node of the innermost open one; an item when there is none to read.
    std::optional<std::expected<Item, BinaryError>> advance();

    SharedBytes payload_;
    std::unique_ptr<InflateReader> reader_;  // set for a compressed payload
    std::size_t read_pos_ = 0;               // into the plain payload
    std::size_t total_consumed_ = 0;
    std::vector<std::size_t> levels_;        // unread children of each open node
    bool root_read_ = false;
    binary::DecodeBudget budget_;  // shared by every read of the stanza
};

}  // namespace corvana_binary
