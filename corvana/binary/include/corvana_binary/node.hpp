#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_binary/error.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/short_string.hpp"

namespace corvana_binary {

// A text that lives for the whole program: a string literal. Tags and attribute keys of the
// stanzas we build are such texts and are never copied.
class StaticText {
public:
    template <std::size_t N>
    consteval StaticText(const char (&text)[N]) : text_(text, N - 1) {}

    std::string_view view() const { return text_; }
    operator ShortString() const { return ShortString::borrowed(text_); }

private:
    std::string_view text_;
};

// An attribute value of an owned node: a text, or an address kept as an address so the encoder
// can write it in its compact forms.
struct NodeValue {
    std::variant<ShortString, Jid> value;

    NodeValue() = default;
    NodeValue(ShortString text) : value(std::move(text)) {}
    NodeValue(Jid jid) : value(std::move(jid)) {}

    const ShortString* text() const { return std::get_if<ShortString>(&value); }
    const Jid* jid() const { return std::get_if<Jid>(&value); }
    // A text as is; an address in its text form.
    std::string to_string() const;
    // An address copied; a text parsed.
    std::expected<Jid, JidError> to_jid() const;
    // String("text") or Jid(Jid { ... })
    std::string debug_string() const;
    friend bool operator==(const NodeValue&, const NodeValue&) = default;
};

struct Attr {
    ShortString key;
    NodeValue value;
    friend bool operator==(const Attr&, const Attr&) = default;
};

// The attributes of an owned node, in insertion order. Three live inside the node; a fourth
// moves the list to the heap.
class Attrs {
public:
    static constexpr std::size_t inline_capacity = 3;

    // Replaces the value of an entry with an equal key in place, else appends.
    void insert(ShortString key, NodeValue value);
    // Appends without looking for an equal key (copies of decoded nodes keep duplicates).
    void push_back(Attr attr);
    void reserve(std::size_t n);

    std::span<const Attr> items() const {
        return on_heap() ? std::span<const Attr>(heap_)
                         : std::span<const Attr>(inline_.data(), inline_count_);
    }
    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }
    std::size_t size() const { return items().size(); }
    bool empty() const { return size() == 0; }
    bool on_heap() const { return !heap_.empty(); }
    const NodeValue* find(std::string_view key) const;

    friend bool operator==(const Attrs& a, const Attrs& b);

private:
    std::array<Attr, inline_capacity> inline_;
    std::uint8_t inline_count_ = 0;
    std::vector<Attr> heap_;
};

struct Node;

// The content of an owned node. Absent content is an empty optional in the node, distinct from
// empty bytes, an empty text or an empty child list.
struct NodeContent {
    using Bytes = std::vector<std::uint8_t>;
    using Nodes = std::vector<Node>;
    std::variant<Bytes, ShortString, Nodes> value;

    const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
    const ShortString* text() const { return std::get_if<ShortString>(&value); }
    const Nodes* nodes() const { return std::get_if<Nodes>(&value); }
    // A text copied; bytes decoded as UTF-8 with U+FFFD for invalid sequences; children none.
    std::optional<std::string> to_text() const;
    friend bool operator==(const NodeContent&, const NodeContent&);
};

struct NodeRef;
struct ChildTagCursor;

// A protocol stanza that we own: a tag, attributes and optional content.
struct Node {
    ShortString tag;
    Attrs attrs;
    std::optional<NodeContent> content;

    // A view of this node; it must not outlive it.
    NodeRef as_ref() const;
    // An estimate of the encoded size, used only to reserve the output.
    std::size_t encoded_size() const;

    const std::vector<Node>* children() const { return content ? content->nodes() : nullptr; }
    const Node* child_by_tag(std::string_view tag) const;
    const Node* child_by_path(std::initializer_list<std::string_view> path) const;
    // The value as text, nothing recorded when absent.
    std::optional<std::string> attr_text(std::string_view key) const;
    // Node { tag: "iq", attrs: {"id": String("1")}, content: Some(Nodes([...])) }; content is
    // None, Some(Bytes([1, 2])), Some(String("text")) or Some(Nodes([...])).
    std::string debug_string() const;

    // The next child with the cursor's tag whose first "jid" attribute equals `jid`; the cursor
    // moves past every child it looked at, so a further call resumes behind the one found.
    static const Node* find_child_with_jid(ChildTagCursor& cursor, const std::optional<Jid>& jid);

    friend bool operator==(const Node&, const Node&) = default;
};

// A walk over the children of one node that carry one tag.
struct ChildTagCursor {
    std::span<const Node> children;
    std::size_t position = 0;
    std::string_view tag;

    ChildTagCursor(const Node& parent, std::string_view tag);
    ChildTagCursor(std::span<const Node> children, std::string_view tag)
        : children(children), tag(tag) {}
};

// Reads an address from a plain attribute list: an address copied, a text parsed.
std::optional<std::expected<Jid, BinaryError>> attr_jid_list_entry(std::span<const Attr> entries,
                                                                  std::string_view key);

// Builds a node; every call returns the builder so calls chain:
// NodeBuilder("iq").attr("type", "get").children({...}).build().
class NodeBuilder {
public:
    explicit NodeBuilder(StaticText tag) { node_.tag = tag; }
    // For a tag that is not a literal.
    static NodeBuilder with_tag(ShortString tag) {
        NodeBuilder b("");
        b.node_.tag = std::move(tag);
        return b;
    }

    NodeBuilder& attr(StaticText key, std::string_view value);
    NodeBuilder& attr_string(StaticText key, std::string value);
    NodeBuilder& attr_jid(StaticText key, const Jid& value);
    NodeBuilder& attr_u32(StaticText key, std::uint32_t value);
    NodeBuilder& attr_i32(StaticText key, std::int32_t value);
    NodeBuilder& attr_i64(StaticText key, std::int64_t value);
    NodeBuilder& attrs(std::vector<std::pair<ShortString, std::string>> pairs);
    NodeBuilder& children(std::vector<Node> nodes);
    NodeBuilder& child(Node node);
    NodeBuilder& string_content(std::string_view text);
    NodeBuilder& bytes(std::vector<std::uint8_t> bytes);
    Node build() { return std::move(node_); }

private:
    Node node_;
};

// An attribute value of a decoded node: a text or an address, both possibly viewing the frame.
struct ValueRef {
    std::variant<ShortString, JidRef> value;

    const ShortString* text() const { return std::get_if<ShortString>(&value); }
    const JidRef* jid() const { return std::get_if<JidRef>(&value); }
    std::string to_string() const;
    std::expected<Jid, JidError> to_jid() const;
    // String("text") or Jid(JidRef { ... })
    std::string debug_string() const;
};

struct AttrRef {
    ShortString key;
    ValueRef value;
};

// A decoded node. Its texts and bytes may view the buffer it was decoded from, so it is neither
// copied nor kept past that buffer: `to_owned` makes a node that may live on.
struct NodeRef {
    struct Bytes {
        std::span<const std::uint8_t> bytes;
    };
    using Children = std::vector<NodeRef>;
    // Absent content is the monostate.
    using Content = std::variant<std::monostate, Bytes, ShortString, Children>;

    ShortString tag;
    std::vector<AttrRef> attrs;  // wire order; a key may repeat and lookups see the first
    Content content;

    NodeRef() = default;
    NodeRef(NodeRef&&) = default;
    NodeRef& operator=(NodeRef&&) = default;
    NodeRef(const NodeRef&) = delete;
    NodeRef& operator=(const NodeRef&) = delete;

    bool has_content() const { return !std::holds_alternative<std::monostate>(content); }
    const Children* children() const { return std::get_if<Children>(&content); }
    std::optional<std::span<const std::uint8_t>> bytes() const;
    const ShortString* text() const { return std::get_if<ShortString>(&content); }

    const NodeRef* child_by_tag(std::string_view tag) const;
    const NodeRef* child_by_path(std::initializer_list<std::string_view> path) const;
    const ValueRef* attr(std::string_view key) const;
    // The value as text; an address in its text form.
    std::optional<ShortString> attr_string(std::string_view key) const;
    // A text copied; bytes decoded as UTF-8 with U+FFFD for invalid sequences; children none.
    std::optional<std::string> content_to_text() const;

    // A deep copy; tags and keys that are dictionary words become the dictionary's text.
    Node to_owned() const;
};

// Reads the attributes of one node and collects every missing or malformed one, so a stanza
// parser can read all it needs and then decide.
class AttrParser {
public:
    explicit AttrParser(const NodeRef& node) : ref_(&node.attrs) {}
    explicit AttrParser(const Node& node) : owned_(&node.attrs) {}
    // The parser views the node's attributes: a temporary would be gone before the first lookup.
    explicit AttrParser(NodeRef&&) = delete;
    explicit AttrParser(Node&&) = delete;

    // The value's text (an address rendered); a required key that is absent is recorded.
    std::optional<std::string> lookup(std::string_view key, bool required);
    std::optional<std::string> lookup_owned(std::string_view key, bool required) {
        return lookup(key, required);
    }
    std::optional<std::string> optional_string(std::string_view key) { return lookup(key, false); }
    std::expected<std::string, BinaryError> required_string(std::string_view key);
    std::optional<std::uint64_t> optional_u64(std::string_view key);
    std::optional<std::int64_t> optional_i64(std::string_view key, bool required);
    std::optional<bool> optional_bool(std::string_view key, bool required);
    std::optional<bool> optional_bool_owned(std::string_view key, bool required) {
        return optional_bool(key, required);
    }
    // A text that does not parse is recorded as "Invalid JID: {}".
    std::optional<Jid> jid(std::string_view key, bool required);
    // As `jid`, but records the address parser's own error.
    std::optional<Jid> jid_owned(std::string_view key, bool required);

    const std::vector<BinaryError>& errors() const { return errors_; }
    std::vector<BinaryError> take_errors() { return std::move(errors_); }
    // Success when nothing was recorded, else the recorded errors as one.
    std::expected<void, BinaryError> finish();

private:
    struct Found {
        std::string_view text;                 // a text value
        std::optional<detail::JidParts> jid;   // or an address value
        std::string as_text() const;           // an address rendered where a text is needed
    };
    std::optional<Found> find(std::string_view key) const;
    std::optional<Found> find_recording(std::string_view key, bool required);
    std::optional<Jid> read_jid(std::string_view key, bool required, bool parser_error);

    const std::vector<AttrRef>* ref_ = nullptr;
    const Attrs* owned_ = nullptr;
    std::vector<BinaryError> errors_;
};

}  // namespace corvana_binary
