#include "decoder.hpp"

#include <algorithm>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/token.hpp"

namespace corvana_binary {

namespace {

constexpr std::uint8_t tag_list8 = 248;
constexpr std::uint8_t tag_list16 = 249;
constexpr std::uint8_t tag_jid_interop = 245;
constexpr std::uint8_t tag_jid_dadoduvid = 246;
constexpr std::uint8_t tag_jid_ad = 247;
constexpr std::uint8_t tag_jid_pair = 250;
constexpr std::uint8_t tag_hex8 = 251;
constexpr std::uint8_t tag_binary8 = 252;
constexpr std::uint8_t tag_binary20 = 253;
constexpr std::uint8_t tag_binary32 = 254;
constexpr std::uint8_t tag_nibble8 = 255;

bool is_jid_tag(std::uint8_t t) {
    return t == tag_jid_interop || t == tag_jid_dadoduvid || t == tag_jid_ad || t == tag_jid_pair;
}
bool is_binary_tag(std::uint8_t t) { return t >= tag_binary8 && t <= tag_binary32; }

std::unexpected<BinaryError> eof() { return std::unexpected<BinaryError>(BinaryError::UnexpectedEof{}); }
std::unexpected<BinaryError> invalid_node() {
    return std::unexpected<BinaryError>(BinaryError::InvalidNode{});
}
std::unexpected<BinaryError> invalid_token(std::uint8_t b) {
    return std::unexpected<BinaryError>(BinaryError::InvalidToken{b});
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}


}  // namespace

std::expected<void, BinaryError> binary::DecodeBudget::charge_node(std::size_t attrs) {
    if (nodes == 0)
        return std::unexpected(BinaryError::DecodeLimitExceeded{
            fmt::format("more than {} nodes in one stanza", max_decoded_nodes)});
    // At most 32,767 attributes: no overflow.
    const std::size_t cost = sizeof(NodeRef) + attrs * sizeof(AttrRef);
    if (cost > memory)
        return std::unexpected(BinaryError::DecodeLimitExceeded{fmt::format(
            "more than {} bytes of decoded nodes in one stanza", max_decoded_memory)});
    --nodes;
    memory -= cost;
    return {};
}

std::expected<std::uint8_t, BinaryError> Decoder::read_u8() {
    if (pos_ >= bytes_.size()) return eof();
    return bytes_[pos_++];
}

std::expected<std::size_t, BinaryError> Decoder::read_be(std::size_t n) {
    if (remaining() < n) return eof();
    std::size_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += n;
    return v;
}

std::expected<std::span<const std::uint8_t>, BinaryError> Decoder::take(std::size_t n) {
    if (remaining() < n) return eof();
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::expected<std::size_t, BinaryError> Decoder::read_list_size() {
    auto tag = read_u8();
    if (!tag) return std::unexpected(tag.error());
    switch (*tag) {
        case tag_list8: return read_be(1);
        case tag_list16: return read_be(2);
        case 0: return invalid_node();
        default: return invalid_token(*tag);
    }
}

std::expected<std::size_t, BinaryError> Decoder::read_byte_length(std::uint8_t tag) {
    switch (tag) {
        case tag_binary8: return read_be(1);
        case tag_binary20: {
            auto v = read_be(3);
            if (!v) return std::unexpected(v.error());
            return *v & 0xFFFFF;  // the top four bits of the first byte carry nothing
        }
        default: return read_be(4);
    }
}

std::expected<std::optional<ShortString>, BinaryError> Decoder::read_string() {
    auto tag = read_u8();
    if (!tag) return std::unexpected(tag.error());
    return read_string_tagged(*tag);
}

std::expected<std::optional<ShortString>, BinaryError> Decoder::read_string_tagged(std::uint8_t tag) {
    if (tag == 0) return std::nullopt;
    if (tag < 236) return ShortString::borrowed(*token::single_byte_text(tag));
    if (tag < 240) {
        auto index = read_u8();
        if (!index) return std::unexpected(index.error());
        return ShortString::borrowed(*token::double_byte_text(tag - 236, *index));
    }
    if (is_jid_tag(tag)) {
        auto jid = read_jid_tagged(tag);
        if (!jid) return std::unexpected(jid.error());
        return jid->to_text();
    }
    if (tag == tag_hex8 || tag == tag_nibble8) {
        auto text = read_packed(tag);
        if (!text) return std::unexpected(text.error());
        return *std::move(text);
    }
    if (is_binary_tag(tag)) {
        auto len = read_byte_length(tag);
        if (!len) return std::unexpected(len.error());
        auto raw = take(*len);
        if (!raw) return std::unexpected(raw.error());
        if (auto bad = check_utf8(as_text(*raw)))
            return std::unexpected(BinaryError::InvalidUtf8{*bad});
        return ShortString::borrowed(as_text(*raw));
    }
    return invalid_token(tag);  // 240 to 244, and the list bytes
}

std::expected<ShortString, BinaryError> Decoder::read_packed(std::uint8_t tag) {
    // Nibble values 12 to 14 have no character in nibble packing.
    static constexpr char nibble_chars[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', '-', '.', 0,   0,   0,   '\0'};
    static constexpr char hex_chars[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                           '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    auto start = read_u8();
    if (!start) return std::unexpected(start.error());
    const std::size_t n = *start & 0x7F;
    if (n == 0) return ShortString();
    auto packed = take(n);
    if (!packed) return std::unexpected(packed.error());
    const bool hex = tag == tag_hex8;
    const char* chars = hex ? hex_chars : nibble_chars;
    char text[2 * 127];
    std::size_t len = 0;
    for (std::uint8_t byte : *packed) {
        const std::uint8_t high = byte >> 4, low = byte & 0xF;
        if (!hex) {
            if (high >= 12 && high <= 14) return invalid_token(high);
            if (low >= 12 && low <= 14) return invalid_token(low);
        }
        text[len++] = chars[high];
        text[len++] = chars[low];
    }
    if (*start & 0x80) --len;  // the last nibble pads an odd length
    return ShortString(std::string_view(text, len));
}

// The parts of an address are string elements and may be addresses again; the nesting is bounded
// like that of nodes, or a run of address bytes would exhaust the stack.
std::expected<JidRef, BinaryError> Decoder::read_jid_tagged(std::uint8_t tag) {
    if (jid_depth_ >= max_depth) return std::unexpected(BinaryError::MaxDepthExceeded{});
    ++jid_depth_;
    std::expected<JidRef, BinaryError> jid;
    switch (tag) {
        case tag_jid_ad: jid = read_ad_jid(); break;
        case tag_jid_pair: jid = read_jid_pair(); break;
        case tag_jid_dadoduvid: jid = read_dadoduvid_jid(); break;
        default: jid = read_interop_jid(); break;
    }
    --jid_depth_;
    return jid;
}

std::expected<JidRef, BinaryError> Decoder::read_ad_jid() {
    auto domain = read_u8();
    if (!domain) return std::unexpected(domain.error());
    auto device = read_u8();
    if (!device) return std::unexpected(device.error());
    auto user = read_string();
    if (!user) return std::unexpected(user.error());
    JidServer server;
    const std::uint8_t d = *domain;
    if (d == 0) {
        server = JidServer::Pn;
    } else if (d == 1) {
        server = JidServer::Lid;
    } else if (d == 129) {
        server = JidServer::HostedLid;
    } else if ((d & 0x80) && !(d & 0x01)) {
        server = JidServer::Hosted;
    } else {
        return std::unexpected(BinaryError::AttrParse{
            fmt::format("read_ad_jid - Invalid domain type encoding {}", d)});
    }
    return JidRef{user->value_or(ShortString()), server, 0, *device, 0};
}

std::expected<JidRef, BinaryError> Decoder::read_jid_pair() {
    auto user = read_string();
    if (!user) return std::unexpected(user.error());
    auto server = read_string();
    if (!server) return std::unexpected(server.error());
    const std::string_view name = *server ? (*server)->view() : std::string_view{};
    auto kind = jid_server::from_name(name);
    if (!kind)
        return std::unexpected(BinaryError::AttrParse{fmt::format("JID_PAIR unknown server: {}", name)});
    return JidRef{user->value_or(ShortString()), *kind, 0, 0, 0};
}

std::expected<JidRef, BinaryError> Decoder::read_dadoduvid_jid() {
    auto user = read_string();
    if (!user) return std::unexpected(user.error());
    auto device = read_be(2);
    if (!device) return std::unexpected(device.error());
    auto server = read_string();
    if (!server) return std::unexpected(server.error());
    if (!*user || !*server || (*server)->view() != "msgr") return invalid_node();
    return JidRef{std::move(**user), JidServer::Dadoduvid, 0, static_cast<std::uint16_t>(*device), 0};
}

std::expected<JidRef, BinaryError> Decoder::read_interop_jid() {
    auto user = read_string();
    if (!user) return std::unexpected(user.error());
    auto device = read_be(2);
    if (!device) return std::unexpected(device.error());
    auto integrator = read_be(2);
    if (!integrator) return std::unexpected(integrator.error());
    auto server = read_string();
    if (!server) return std::unexpected(server.error());
    if (!*user || !*server || (*server)->view() != "interop") return invalid_node();
    return JidRef{std::move(**user), JidServer::Interop, 0, static_cast<std::uint16_t>(*device),
                  static_cast<std::uint16_t>(*integrator)};
}

std::expected<ValueRef, BinaryError> Decoder::read_attr_value() {
    auto tag = read_u8();
    if (!tag) return std::unexpected(tag.error());
    if (is_jid_tag(*tag)) {
        auto jid = read_jid_tagged(*tag);
        if (!jid) return std::unexpected(jid.error());
        return ValueRef{*std::move(jid)};
    }
    auto text = read_string_tagged(*tag);
    if (!text) return std::unexpected(text.error());
    return ValueRef{text->value_or(ShortString())};
}

std::expected<std::vector<AttrRef>, BinaryError> Decoder::read_attributes(std::size_t count) {
    std::vector<AttrRef> attrs;
    // A count is only a claim: each pair takes at least two bytes.
    attrs.reserve(std::min(count, remaining() / 2));
    for (std::size_t i = 0; i < count; ++i) {
        auto key = read_string();
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(BinaryError::NonStringKey{});
        auto value = read_attr_value();
        if (!value) return std::unexpected(value.error());
        attrs.push_back(AttrRef{std::move(**key), *std::move(value)});
    }
    return attrs;
}

std::expected<HeadRef, BinaryError> Decoder::read_node_head() {
    auto size = read_list_size();
    if (!size) return std::unexpected(size.error());
    if (*size == 0) return invalid_node();
    const std::size_t attr_count = (*size - 1) / 2;
    if (auto charged = budget_.charge_node(attr_count); !charged)
        return std::unexpected(charged.error());
    auto tag = read_string();
    if (!tag) return std::unexpected(tag.error());
    if (!*tag) return invalid_node();
    auto attrs = read_attributes(attr_count);
    if (!attrs) return std::unexpected(attrs.error());
    HeadRef head{std::move(**tag), *std::move(attrs), std::monostate{}};
    if (*size % 2 == 1) return head;

    auto ctag = read_u8();
    if (!ctag) return std::unexpected(ctag.error());
    if (*ctag == 0) return head;
    if (*ctag == tag_list8 || *ctag == tag_list16) {
        auto count = read_be(*ctag == tag_list8 ? 1 : 2);
        if (!count) return std::unexpected(count.error());
        head.content = HeadRef::ChildCount{*count};
    } else if (is_binary_tag(*ctag)) {
        auto len = read_byte_length(*ctag);
        if (!len) return std::unexpected(len.error());
        auto raw = take(*len);
        if (!raw) return std::unexpected(raw.error());
        head.content = NodeRef::Bytes{*raw};
    } else {
        auto text = read_string_tagged(*ctag);
        if (!text) return std::unexpected(text.error());
        head.content = std::move(**text);  // tag 0 was handled above, so a text is present
    }
    return head;
}

std::expected<NodeRef, BinaryError> Decoder::read_node(std::size_t depth) {
    if (depth >= max_depth) return std::unexpected(BinaryError::MaxDepthExceeded{});
    auto head = read_node_head();
    if (!head) return std::unexpected(head.error());
    NodeRef node;
    node.tag = std::move(head->tag);
    node.attrs = std::move(head->attrs);
    if (auto* count = std::get_if<HeadRef::ChildCount>(&head->content)) {
        NodeRef::Children children;
        // A child takes at least three bytes; never trust the count alone.
        children.reserve(std::min(count->count, remaining() / 3));
        for (std::size_t i = 0; i < count->count; ++i) {
            auto child = read_node(depth + 1);
            if (!child) return std::unexpected(child.error());
            children.push_back(*std::move(child));
        }
        node.content = std::move(children);
    } else if (auto* bytes = std::get_if<NodeRef::Bytes>(&head->content)) {
        node.content = *bytes;
    } else if (auto* text = std::get_if<ShortString>(&head->content)) {
        node.content = std::move(*text);
    }
    return node;
}

std::expected<void, BinaryError> Decoder::skip_string() {
    auto s = read_string();
    if (!s) return std::unexpected(s.error());
    return {};
}

std::expected<void, BinaryError> Decoder::skip_content(std::size_t depth) {
    auto tag = read_u8();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return {};
    if (*tag == tag_list8 || *tag == tag_list16) {
        auto count = read_be(*tag == tag_list8 ? 1 : 2);
        if (!count) return std::unexpected(count.error());
        for (std::size_t i = 0; i < *count; ++i)
            if (auto r = skip_node(depth + 1); !r) return r;
        return {};
    }
    if (is_binary_tag(*tag)) {
        auto len = read_byte_length(*tag);
        if (!len) return std::unexpected(len.error());
        if (auto raw = take(*len); !raw) return std::unexpected(raw.error());
        return {};
    }
    auto text = read_string_tagged(*tag);
    if (!text) return std::unexpected(text.error());
    return {};
}

std::expected<void, BinaryError> Decoder::skip_node(std::size_t depth) {
    if (depth >= max_depth) return std::unexpected(BinaryError::MaxDepthExceeded{});
    auto size = read_list_size();
    if (!size) return std::unexpected(size.error());
    if (*size == 0) return invalid_node();
    auto tag = read_string();
    if (!tag) return std::unexpected(tag.error());
    if (!*tag) return invalid_node();
    for (std::size_t i = 0; i < (*size - 1) / 2; ++i) {
        auto key = read_string();
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(BinaryError::NonStringKey{});
        if (auto value = read_attr_value(); !value) return std::unexpected(value.error());
    }
    if (*size % 2 == 1) return {};
    return skip_content(depth);
}

}  // namespace corvana_binary
