#include "corvana_binary/node_stream.hpp"

#include <algorithm>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/inflate.hpp"
#include "corvana_binary/token.hpp"
#include "decoder.hpp"

namespace corvana_binary {

namespace {

constexpr std::size_t frame_buffer = 4096;
constexpr std::size_t min_window = 128;

NodeHead to_owned_head(HeadRef head) {
    NodeHead out;
    out.tag = token::intern_text(head.tag.view());
    out.attrs.reserve(head.attrs.size());
    for (auto& a : head.attrs) {
        NodeValue value = a.value.text() ? NodeValue(ShortString(a.value.text()->view()))
                                         : NodeValue(a.value.jid()->to_jid());
        out.attrs.push_back(Attr{token::intern_text(a.key.view()), std::move(value)});
    }
    if (auto* bytes = std::get_if<NodeRef::Bytes>(&head.content)) {
        out.content = NodeHead::Bytes{{bytes->bytes.begin(), bytes->bytes.end()}};
    } else if (auto* text = std::get_if<ShortString>(&head.content)) {
        out.content = ShortString(text->view());
    } else if (auto* count = std::get_if<HeadRef::ChildCount>(&head.content)) {
        out.content = NodeHead::ChildCount{count->count};
    }
    return out;
}

BinaryError zlib(const InflateError& e) { return BinaryError::Zlib{e.message}; }

}  // namespace

NodeStream::NodeStream(SharedBytes payload, bool compressed) : payload_(std::move(payload)) {
    if (compressed) {
        reader_ = std::make_unique<InflateReader>(payload_.span().subspan(1), frame_buffer,
                                                  frame_buffer, binary::max_inflated_payload);
    } else {
        read_pos_ = 1;
    }
}

NodeStream::NodeStream(NodeStream&&) noexcept = default;
NodeStream& NodeStream::operator=(NodeStream&&) noexcept = default;
NodeStream::~NodeStream() = default;

std::expected<NodeStream, BinaryError> NodeStream::create(SharedBytes payload) {
    if (payload.empty()) return std::unexpected(BinaryError::EmptyData{});
    const bool compressed = (payload[0] & 0x02) != 0;
    return NodeStream(std::move(payload), compressed);
}

std::span<const std::uint8_t> NodeStream::window() const {
    return reader_ ? reader_->available() : payload_.span().subspan(read_pos_);
}

void NodeStream::consume(std::size_t n) {
    if (reader_) {
        reader_->consume(n);
    } else {
        read_pos_ += n;
    }
    total_consumed_ += n;
}

// Inflates until the window holds twice what was too little (128 bytes at least) or the stream
// ends; tells whether it grew.
std::expected<bool, BinaryError> NodeStream::fill(std::size_t failed_window) {
    if (!reader_) return false;
    const std::size_t want = std::max(2 * failed_window, min_window);
    const std::size_t before = window().size();
    while (window().size() < want && !reader_->finished())
        if (auto r = reader_->read(); !r) return std::unexpected(zlib(r.error()));
    return window().size() > before;
}

// Runs one read over the window, inflating more while it runs out of bytes. The result may view
// the window: use it before anything inflates again.
template <class Read>
auto NodeStream::decode(Read&& read) {
    while (true) {
        // A read that runs out of bytes is repeated from the same budget.
        Decoder decoder(window(), budget_);
        auto result = read(decoder);
        if (result) {
            consume(decoder.position());
            budget_ = decoder.budget();
            return result;
        }
        if (!result.error().template is<BinaryError::UnexpectedEof>()) return result;
        auto grew = fill(window().size());
        if (!grew) return decltype(result)(std::unexpected(grew.error()));
        if (!*grew) return result;
    }
}

std::optional<std::expected<NodeStream::Item, BinaryError>> NodeStream::advance() {
    if (!levels_.empty()) {
        if (levels_.back() == 0) return Item{EndOfChildren{}};
        --levels_.back();
        if (levels_.size() >= max_depth) return std::unexpected(BinaryError::MaxDepthExceeded{});
        return std::nullopt;
    }
    if (root_read_) return Item{EndOfStream{}};
    root_read_ = true;
    return std::nullopt;
}

std::expected<NodeStream::Item, BinaryError> NodeStream::next() {
    if (auto item = advance()) return *std::move(item);
    auto head = decode([](Decoder& d) { return d.read_node_head(); });
    if (!head) return std::unexpected(head.error());
    NodeHead owned = to_owned_head(*std::move(head));
    const auto* count = std::get_if<NodeHead::ChildCount>(&owned.content);
    levels_.push_back(count ? count->count : 0);
    return Item{std::move(owned)};
}

std::expected<std::optional<Node>, BinaryError> NodeStream::next_owned() {
    if (auto item = advance()) {
        if (!*item) return std::unexpected(item->error());
        return std::nullopt;
    }
    const std::size_t depth = levels_.size();
    auto node = decode([depth](Decoder& d) { return d.read_node(depth); });
    if (!node) return std::unexpected(node.error());
    return node->to_owned();
}

std::expected<void, BinaryError> NodeStream::skip_rest() {
    if (levels_.empty()) return {};
    while (levels_.back() > 0) {
        const std::size_t depth = levels_.size();
        if (auto r = decode([depth](Decoder& d) { return d.skip_node(depth); }); !r) return r;
        --levels_.back();
    }
    levels_.pop_back();
    return {};
}

std::expected<void, BinaryError> NodeStream::finish() {
    while (!levels_.empty())
        if (auto r = skip_rest(); !r) return r;
    if (!root_read_) {
        root_read_ = true;
        if (auto r = decode([](Decoder& d) { return d.skip_node(0); }); !r) return r;
    }
    if (!reader_) {
        if (const std::size_t left = window().size())
            return std::unexpected(BinaryError::LeftoverData{left});
        return {};
    }
    while (true) {
        if (const std::size_t left = window().size())
            return std::unexpected(BinaryError::LeftoverData{left});
        if (reader_->finished()) {
            if (reader_->terminated()) return {};
            return std::unexpected(BinaryError::Zlib{"zlib stream truncated"});
        }
        if (auto r = reader_->read(); !r) return std::unexpected(zlib(r.error()));
    }
}

std::expected<std::optional<std::vector<std::uint8_t>>, BinaryError> NodeStream::into_inflated() && {
    if (!reader_) return std::nullopt;
    if (root_read_ || total_consumed_ > 0) {
        reader_->give_back();
        return std::nullopt;
    }
    auto all = reader_->read_to_end();
    if (!all) return std::unexpected(zlib(all.error()));
    return *std::move(all);
}

}  // namespace corvana_binary
