#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/node.hpp"

// Whole stanzas to and from the protocol's binary form.
namespace corvana_binary::binary {

// The largest output reserved up front for one stanza; bigger ones grow as they are written.
inline constexpr std::size_t max_reserve = 4 * 1024 * 1024;
// The largest inflated frame payload.
inline constexpr std::size_t max_inflated_payload = 16 * 1024 * 1024;
// What one stanza may decode to. A node takes three bytes on the wire and an attribute two, but
// each takes about a hundred bytes in memory (and several hundred once owned), so a full payload
// of bare nodes would otherwise claim half a gigabyte. Skipped nodes are not counted.
inline constexpr std::size_t max_decoded_nodes = std::size_t{1} << 20;
// The memory of one stanza's decoded node and attribute records.
inline constexpr std::size_t max_decoded_memory = 128 * 1024 * 1024;

// What is left of one stanza's decoding limits; every node head read is charged to it.
struct DecodeBudget {
    std::size_t nodes = max_decoded_nodes;
    std::size_t memory = max_decoded_memory;

    // Takes one node with `attrs` attributes, or fails with `DecodeLimitExceeded` when that would
    // pass a limit.
    std::expected<void, BinaryError> charge_node(std::size_t attrs);
};

// A decoded stanza together with the bytes its texts and byte contents view, so that the view
// cannot outlive them. Keep a node beyond the stanza with `NodeRef::to_owned`.
class DecodedNode {
public:
    DecodedNode(SharedBytes bytes, NodeRef root) : bytes_(std::move(bytes)), root_(std::move(root)) {}

    const NodeRef& root() const& { return root_; }
    const NodeRef& root() && = delete;  // the view would outlive its bytes
    const NodeRef& operator*() const& { return root_; }
    const NodeRef* operator->() const& { return &root_; }
    const SharedBytes& bytes() const { return bytes_; }

    // The byte content of a node of this stanza as a slice of the shared buffer, without copying;
    // empty when the node has no byte content.
    SharedBytes bytes_shared(const NodeRef& node) const;

private:
    SharedBytes bytes_;
    NodeRef root_;
};

// Exactly one node, without the payload flag byte.
std::expected<DecodedNode, BinaryError> unmarshal(SharedBytes bytes);

// The node bytes of a frame payload: the rest after the flag byte as it is, or inflated when the
// flag says it is compressed.
std::expected<SharedBytes, BinaryError> decompress_payload(const SharedBytes& payload);

// The flag byte 0 and the encoded node, in a vector that starts with `capacity`.
std::expected<std::vector<std::uint8_t>, BinaryError> marshal_with_capacity(const Node& node,
                                                                           std::size_t capacity);
// As above, reserving the node's estimated size up to `max_reserve`.
std::expected<std::vector<std::uint8_t>, BinaryError> marshal(const Node& node);

}  // namespace corvana_binary::binary
