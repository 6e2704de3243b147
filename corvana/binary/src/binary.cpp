#include "corvana_binary/binary.hpp"

#include <algorithm>

#include "corvana_binary/encoder.hpp"
#include "corvana_binary/inflate.hpp"
#include "decoder.hpp"

namespace corvana_binary {

namespace {

constexpr std::size_t children_sampled = 32;

std::size_t prefix(std::size_t len) { return len < 256 ? 2 : len >= 0x100000 ? 5 : 4; }

void estimate(const Node& node, std::size_t& total) {
    total += node.tag.size() + prefix(node.tag.size()) + 4;
    for (const auto& a : node.attrs) {
        total += a.key.size() + prefix(a.key.size());
        if (const auto* text = a.value.text()) {
            total += text->size() + prefix(text->size());
        } else {
            total += a.value.jid()->user.size() + 12;
        }
    }
    if (!node.content) return;
    if (const auto* text = node.content->text()) {
        total += text->size() + prefix(text->size());
    } else if (const auto* bytes = node.content->bytes()) {
        total += bytes->size() + prefix(bytes->size());
    } else if (total < binary::max_reserve) {
        const auto& children = *node.content->nodes();
        const std::size_t sampled = std::min(children.size(), children_sampled);
        const std::size_t before = total;
        for (std::size_t i = 0; i < sampled; ++i) estimate(children[i], total);
        if (children.size() > sampled) {
            const std::size_t average = (total - before + sampled - 1) / sampled;
            total += (children.size() - sampled) * average;
        }
    }
}

}  // namespace

std::size_t Node::encoded_size() const {
    std::size_t total = 0;
    estimate(*this, total);
    return total;
}

namespace binary {

SharedBytes DecodedNode::bytes_shared(const NodeRef& node) const {
    auto content = node.bytes();
    if (!content) return {};
    return bytes_.slice_of(*content).value_or(SharedBytes{});
}

std::expected<DecodedNode, BinaryError> unmarshal(SharedBytes bytes) {
    Decoder decoder(bytes.span());
    auto root = decoder.read_node(0);
    if (!root) return std::unexpected(root.error());
    if (decoder.remaining() > 0)
        return std::unexpected(BinaryError::LeftoverData{decoder.remaining()});
    return DecodedNode(std::move(bytes), *std::move(root));
}

std::expected<SharedBytes, BinaryError> decompress_payload(const SharedBytes& payload) {
    if (payload.empty()) return std::unexpected(BinaryError::EmptyData{});
    if ((payload[0] & 0x02) == 0) return payload.slice(1);
    auto inflated = InflatePool::inflate_all(payload.span().subspan(1), max_inflated_payload);
    if (!inflated) return std::unexpected(BinaryError::Zlib{inflated.error().message});
    return SharedBytes(*std::move(inflated));
}

std::expected<std::vector<std::uint8_t>, BinaryError> marshal_with_capacity(const Node& node,
                                                                           std::size_t capacity) {
    std::vector<std::uint8_t> out;
    out.reserve(capacity);
    out.push_back(0);
    if (auto r = encoder::write_node(out, node); !r) return std::unexpected(r.error());
    return out;
}

std::expected<std::vector<std::uint8_t>, BinaryError> marshal(const Node& node) {
    return marshal_with_capacity(node, std::min(node.encoded_size(), max_reserve));
}

}  // namespace binary

}  // namespace corvana_binary
