#include "corvana_binary/node.hpp"

#include <algorithm>
#include <bit>

#include "corvana_binary/token.hpp"

namespace corvana_binary {

namespace {

std::string jid_text(const detail::JidParts& jid) {
    std::string out;
    detail::append_text(jid, out);
    return out;
}

Jid jid_from(const detail::JidParts& p) { return Jid(p.user, p.server, p.agent, p.device, p.integrator); }

}  // namespace

// --- values and attributes ---------------------------------------------------------------------

std::string NodeValue::to_string() const {
    if (const auto* t = text()) return t->str();
    return jid()->to_string();
}

std::expected<Jid, JidError> NodeValue::to_jid() const {
    if (const auto* j = jid()) return *j;
    return Jid::parse(text()->view());
}

std::string ValueRef::to_string() const {
    if (const auto* t = text()) return t->str();
    return jid()->to_string();
}

std::expected<Jid, JidError> ValueRef::to_jid() const {
    if (const auto* j = jid()) return j->to_jid();
    return Jid::parse(text()->view());
}

void Attrs::insert(ShortString key, NodeValue value) {
    for (auto& a : on_heap() ? std::span<Attr>(heap_) : std::span<Attr>(inline_.data(), inline_count_)) {
        if (a.key == key) {
            a.value = std::move(value);
            return;
        }
    }
    push_back(Attr{std::move(key), std::move(value)});
}

void Attrs::push_back(Attr attr) {
    if (!on_heap()) {
        if (inline_count_ < inline_capacity) {
            inline_[inline_count_++] = std::move(attr);
            return;
        }
        heap_.reserve(inline_capacity + 1);
        for (std::size_t i = 0; i < inline_count_; ++i) heap_.push_back(std::move(inline_[i]));
        inline_count_ = 0;
    }
    heap_.push_back(std::move(attr));
}

// The heap list's capacity is kept for when the inline entries move there.
void Attrs::reserve(std::size_t n) {
    if (n > inline_capacity) heap_.reserve(n);
}

const NodeValue* Attrs::find(std::string_view key) const {
    for (const auto& a : items())
        if (a.key == key) return &a.value;
    return nullptr;
}

bool operator==(const Attrs& a, const Attrs& b) {
    return std::ranges::equal(a.items(), b.items());
}

// --- owned nodes ---------------------------------------------------------------------------------

std::optional<std::string> NodeContent::to_text() const {
    if (const auto* t = text()) return t->str();
    if (const auto* b = bytes())
        return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
    return std::nullopt;
}

bool operator==(const NodeContent& a, const NodeContent& b) { return a.value == b.value; }

const Node* Node::child_by_tag(std::string_view wanted) const {
    if (const auto* kids = children())
        for (const auto& c : *kids)
            if (c.tag == wanted) return &c;
    return nullptr;
}

const Node* Node::child_by_path(std::initializer_list<std::string_view> path) const {
    const Node* at = this;
    for (auto tag : path)
        if (!(at = at->child_by_tag(tag))) return nullptr;
    return at;
}

std::optional<std::string> Node::attr_text(std::string_view key) const {
    if (const auto* v = attrs.find(key)) return v->to_string();
    return std::nullopt;
}

ChildTagCursor::ChildTagCursor(const Node& parent, std::string_view tag) : tag(tag) {
    if (const auto* kids = parent.children()) children = *kids;
}

namespace {

// Only the first "jid" attribute counts; a text that parses in neither form matches nothing.
bool first_jid_attr_equals(const Node& child, const Jid& wanted) {
    for (const auto& a : child.attrs) {
        if (a.key != "jid") continue;
        if (const auto* j = a.value.jid()) return *j == wanted;
        const std::string_view text = a.value.text()->view();
        if (auto in_place = JidRef::parse(text)) return *in_place == wanted;
        auto parsed = Jid::parse(text);
        return parsed && *parsed == wanted;
    }
    return false;
}

}  // namespace

const Node* Node::find_child_with_jid(ChildTagCursor& cursor, const std::optional<Jid>& jid) {
    while (cursor.position < cursor.children.size()) {
        const Node& child = cursor.children[cursor.position++];
        if (child.tag != cursor.tag) continue;
        if (!jid) continue;
        if (first_jid_attr_equals(child, *jid)) return &child;
    }
    return nullptr;
}

std::optional<std::expected<Jid, BinaryError>> attr_jid_list_entry(std::span<const Attr> entries,
                                                                  std::string_view key) {
    for (const auto& a : entries) {
        if (a.key != key) continue;
        if (const auto* j = a.value.jid()) return *j;
        auto parsed = Jid::parse(a.value.text()->view());
        if (!parsed) return std::unexpected(BinaryError(parsed.error()));
        return *std::move(parsed);
    }
    return std::nullopt;
}

NodeRef Node::as_ref() const {
    NodeRef r;
    r.tag = ShortString::borrowed(tag.view());
    r.attrs.reserve(attrs.size());
    for (const auto& a : attrs) {
        ValueRef v;
        if (const auto* t = a.value.text()) {
            v.value = ShortString::borrowed(t->view());
        } else {
            const Jid& j = *a.value.jid();
            v.value = JidRef{ShortString::borrowed(j.user.view()), j.server, j.agent, j.device,
                             j.integrator};
        }
        r.attrs.push_back(AttrRef{ShortString::borrowed(a.key.view()), std::move(v)});
    }
    if (content) {
        if (const auto* b = content->bytes()) {
            r.content = NodeRef::Bytes{std::span<const std::uint8_t>(*b)};
        } else if (const auto* t = content->text()) {
            r.content = ShortString::borrowed(t->view());
        } else {
            NodeRef::Children kids;
            kids.reserve(content->nodes()->size());
            for (const auto& c : *content->nodes()) kids.push_back(c.as_ref());
            r.content = std::move(kids);
        }
    }
    return r;
}

// --- builder -------------------------------------------------------------------------------------

NodeBuilder& NodeBuilder::attr(StaticText key, std::string_view value) {
    node_.attrs.insert(key, NodeValue(ShortString(value)));
    return *this;
}

NodeBuilder& NodeBuilder::attr_string(StaticText key, std::string value) {
    node_.attrs.insert(key, NodeValue(ShortString(value)));
    return *this;
}

NodeBuilder& NodeBuilder::attr_jid(StaticText key, const Jid& value) {
    node_.attrs.insert(key, NodeValue(value));
    return *this;
}

NodeBuilder& NodeBuilder::attr_u32(StaticText key, std::uint32_t value) {
    return attr(key, fmt::format_int(value).c_str());
}

NodeBuilder& NodeBuilder::attr_i32(StaticText key, std::int32_t value) {
    return attr(key, fmt::format_int(value).c_str());
}

NodeBuilder& NodeBuilder::attr_i64(StaticText key, std::int64_t value) {
    return attr(key, fmt::format_int(value).c_str());
}

NodeBuilder& NodeBuilder::attrs(std::vector<std::pair<ShortString, std::string>> pairs) {
    for (auto& [key, value] : pairs) node_.attrs.insert(std::move(key), NodeValue(ShortString(value)));
    return *this;
}

NodeBuilder& NodeBuilder::children(std::vector<Node> nodes) {
    node_.content = NodeContent{std::move(nodes)};
    return *this;
}

NodeBuilder& NodeBuilder::child(Node node) {
    std::vector<Node> nodes;
    nodes.push_back(std::move(node));
    return children(std::move(nodes));
}

NodeBuilder& NodeBuilder::string_content(std::string_view text) {
    node_.content = NodeContent{ShortString(text)};
    return *this;
}

NodeBuilder& NodeBuilder::bytes(std::vector<std::uint8_t> bytes) {
    node_.content = NodeContent{std::move(bytes)};
    return *this;
}

// --- decoded nodes -------------------------------------------------------------------------------

std::optional<std::span<const std::uint8_t>> NodeRef::bytes() const {
    if (const auto* b = std::get_if<Bytes>(&content)) return b->bytes;
    return std::nullopt;
}

const NodeRef* NodeRef::child_by_tag(std::string_view wanted) const {
    if (const auto* kids = children())
        for (const auto& c : *kids)
            if (c.tag == wanted) return &c;
    return nullptr;
}

const NodeRef* NodeRef::child_by_path(std::initializer_list<std::string_view> path) const {
    const NodeRef* at = this;
    for (auto tag : path)
        if (!(at = at->child_by_tag(tag))) return nullptr;
    return at;
}

const ValueRef* NodeRef::attr(std::string_view key) const {
    for (const auto& a : attrs)
        if (a.key == key) return &a.value;
    return nullptr;
}

std::optional<ShortString> NodeRef::attr_string(std::string_view key) const {
    const ValueRef* v = attr(key);
    if (!v) return std::nullopt;
    if (const auto* t = v->text()) return *t;
    return v->jid()->to_text();
}

std::optional<std::string> NodeRef::content_to_text() const {
    if (const auto* t = text()) return t->str();
    if (auto b = bytes())
        return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
    return std::nullopt;
}

Node NodeRef::to_owned() const {
    Node n;
    n.tag = token::intern_text(tag.view());
    if (attrs.size() > Attrs::inline_capacity) n.attrs.reserve(std::bit_ceil(attrs.size()));
    for (const auto& a : attrs) {
        NodeValue v;
        if (const auto* t = a.value.text())
            v = NodeValue(ShortString(t->view()));
        else
            v = NodeValue(a.value.jid()->to_jid());
        n.attrs.push_back(Attr{token::intern_text(a.key.view()), std::move(v)});
    }
    if (auto b = bytes()) {
        n.content = NodeContent{NodeContent::Bytes(b->begin(), b->end())};
    } else if (const auto* t = text()) {
        n.content = NodeContent{ShortString(t->view())};
    } else if (const auto* kids = children()) {
        NodeContent::Nodes owned;
        owned.reserve(kids->size());
        for (const auto& c : *kids) owned.push_back(c.to_owned());
        n.content = NodeContent{std::move(owned)};
    }
    return n;
}

// --- attribute reader ----------------------------------------------------------------------------

std::string AttrParser::Found::as_text() const { return jid ? jid_text(*jid) : std::string(text); }

std::optional<AttrParser::Found> AttrParser::find(std::string_view key) const {
    if (ref_) {
        for (const auto& a : *ref_) {
            if (a.key != key) continue;
            if (const auto* t = a.value.text()) return Found{t->view(), std::nullopt};
            return Found{{}, a.value.jid()->parts()};
        }
    } else {
        for (const auto& a : *owned_) {
            if (a.key != key) continue;
            if (const auto* t = a.value.text()) return Found{t->view(), std::nullopt};
            return Found{{}, a.value.jid()->parts()};
        }
    }
    return std::nullopt;
}

std::optional<AttrParser::Found> AttrParser::find_recording(std::string_view key, bool required) {
    auto found = find(key);
    if (!found && required)
        errors_.push_back(BinaryError::AttrParse{fmt::format("Required attribute '{}' not found", key)});
    return found;
}

std::optional<std::string> AttrParser::lookup(std::string_view key, bool required) {
    if (auto found = find_recording(key, required)) return found->as_text();
    return std::nullopt;
}

std::expected<std::string, BinaryError> AttrParser::required_string(std::string_view key) {
    if (auto found = find(key)) return found->as_text();
    return std::unexpected(BinaryError::MissingAttr{std::string(key)});
}

std::optional<std::uint64_t> AttrParser::optional_u64(std::string_view key) {
    auto found = find(key);
    if (!found) return std::nullopt;
    const std::string text = found->as_text();
    auto n = parse_unsigned(text, UINT64_MAX);
    if (!n) {
        errors_.push_back(BinaryError::AttrParse{fmt::format(
            "Failed to parse u64 from '{}' for key '{}': {}", text, key, describe(n.error()))});
        return std::nullopt;
    }
    return *n;
}

std::optional<std::int64_t> AttrParser::optional_i64(std::string_view key, bool required) {
    auto found = find_recording(key, required);
    if (!found) return std::nullopt;
    const std::string text = found->as_text();
    auto n = parse_i64(text);
    if (!n) {
        errors_.push_back(BinaryError::AttrParse{fmt::format(
            "Failed to parse i64 from '{}' for key '{}': {}", text, key, describe(n.error()))});
        return std::nullopt;
    }
    return *n;
}

std::optional<bool> AttrParser::optional_bool(std::string_view key, bool required) {
    auto found = find_recording(key, required);
    if (!found) return std::nullopt;
    const std::string text = found->as_text();
    static constexpr std::string_view truths[] = {"true", "True", "TRUE", "1", "t", "T"};
    static constexpr std::string_view falsehoods[] = {"false", "False", "FALSE", "0", "f", "F"};
    if (std::ranges::find(truths, text) != std::end(truths)) return true;
    if (std::ranges::find(falsehoods, text) != std::end(falsehoods)) return false;
    errors_.push_back(BinaryError::AttrParse{
        fmt::format("Failed to parse bool from '{}' for key '{}'", text, key)});
    return std::nullopt;
}

std::optional<Jid> AttrParser::read_jid(std::string_view key, bool required, bool parser_error) {
    auto found = find_recording(key, required);
    if (!found) return std::nullopt;
    if (found->jid) return jid_from(*found->jid);
    auto parsed = Jid::parse(found->text);
    if (parsed) return *std::move(parsed);
    if (parser_error)
        errors_.push_back(BinaryError(parsed.error()));
    else
        errors_.push_back(BinaryError::AttrParse{fmt::format("Invalid JID: {}", found->text)});
    return std::nullopt;
}

std::optional<Jid> AttrParser::jid(std::string_view key, bool required) {
    return read_jid(key, required, false);
}

std::optional<Jid> AttrParser::jid_owned(std::string_view key, bool required) {
    return read_jid(key, required, true);
}

std::expected<void, BinaryError> AttrParser::finish() {
    if (errors_.empty()) return {};
    return std::unexpected(BinaryError::AttrList{take_errors()});
}

}  // namespace corvana_binary
