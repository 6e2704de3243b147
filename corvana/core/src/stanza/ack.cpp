#include "corvana_core/stanza/ack.hpp"

#include <span>

#include "corvana_binary/encoder.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_binary::BinaryError;
using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_binary::NodeRef;
using corvana_binary::detail::JidParts;
using corvana_runtime::Overloaded;

std::string StanzaResponseError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Other& e) { return e.error.to_string(); },
            [](const MissingAttribute& e) {
                return fmt::format("stanza is missing required '{}' attribute", e.name);
            },
            [](const MissingLocalIdentity&) {
                return std::string("the local device identity is unavailable");
            },
            [](const UnsupportedStanzaClass&) {
                return std::string("the stanza class does not support this response");
            },
            [](const Encode&) { return std::string("failed to encode stanza response"); },
        },
        kind);
}

std::string StanzaResponseError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Other& e) { return fmt::format("Other({})", e.error.debug_string()); },
            [](const MissingAttribute& e) { return fmt::format("MissingAttribute({:?})", e.name); },
            [](const MissingLocalIdentity&) { return std::string("MissingLocalIdentity"); },
            [](const UnsupportedStanzaClass&) { return std::string("UnsupportedStanzaClass"); },
            [](const Encode& e) { return fmt::format("Encode({})", e.error.debug_string()); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> StanzaResponseError::source() const {
    if (const auto* e = std::get_if<Other>(&kind)) return corvana_runtime::ErrorRef(e->error);
    if (const auto* e = std::get_if<Encode>(&kind)) return corvana_runtime::ErrorRef(e->error);
    return std::nullopt;
}

namespace ack {

namespace {

// One attribute value as received: a text, or an address. Views the received node.
struct Value {
    std::string_view text;
    std::optional<JidParts> jid;

    // The stanza's "id" and "from" must not be empty texts; an address never is.
    bool is_empty() const { return !jid && text.empty(); }
};

std::optional<Value> find(const Node& node, std::string_view key) {
    const auto* v = node.attrs.find(key);
    if (!v) return std::nullopt;
    if (const auto* t = v->text()) return Value{t->view(), std::nullopt};
    return Value{{}, v->jid()->parts()};
}

std::optional<Value> find(const NodeRef& node, std::string_view key) {
    const auto* v = node.attr(key);
    if (!v) return std::nullopt;
    if (const auto* t = v->text()) return Value{t->view(), std::nullopt};
    return Value{{}, v->jid()->parts()};
}

bool text_is_address(std::string_view text, const JidParts& jid) {
    bool equal = false;
    corvana_binary::detail::write_text(jid, [&](std::string_view form) { equal = form == text; });
    return equal;
}

// Texts byte for byte, addresses as addresses, and a text equals an address spelt that way.
bool same(const Value& a, const Value& b) {
    if (a.jid && b.jid) return corvana_binary::detail::equal(*a.jid, *b.jid);
    if (a.jid) return text_is_address(b.text, *a.jid);
    if (b.jid) return text_is_address(a.text, *b.jid);
    return a.text == b.text;
}

std::expected<void, BinaryError> write_value(std::vector<std::uint8_t>& out, const Value& v) {
    if (v.jid) return corvana_binary::encoder::write_jid(out, *v.jid);
    corvana_binary::encoder::write_string(out, v.text);
    return {};
}

StanzaResponseError missing(std::string_view name) {
    return {StanzaResponseError::MissingAttribute{std::string(name)}};
}

template <class N>
std::expected<std::vector<std::uint8_t>, StanzaResponseError> build(
    const N& node, const std::optional<Jid>& own_address, bool drop_echoed_participant) {
    const std::string_view tag = node.tag.view();
    const auto id = find(node, "id");
    if (!id || id->is_empty()) return std::unexpected(missing("id"));
    const auto from = find(node, "from");
    if (!from || from->is_empty()) return std::unexpected(missing("from"));

    auto participant = find(node, "participant");
    if (participant && drop_echoed_participant && tag == "receipt" && same(*participant, *from))
        participant.reset();
    const auto recipient = find(node, "recipient");
    auto type = find(node, "type");
    if (type && tag == "notification" && same(*type, Value{"encrypt", std::nullopt})) type.reset();

    const bool names_own_device = tag == "message" || tag == "status";
    if (names_own_device && !own_address)
        return std::unexpected(StanzaResponseError{StanzaResponseError::MissingLocalIdentity{}});

    const std::size_t attrs = 3 + (names_own_device ? 1 : 0) + (participant ? 1 : 0) +
                              (recipient ? 1 : 0) + (type ? 1 : 0);
    std::vector<std::uint8_t> out;
    out.reserve(64);
    out.push_back(0);
    auto written = [&]() -> std::expected<void, BinaryError> {
        if (auto r = corvana_binary::encoder::write_list_start(out, 1 + 2 * attrs); !r) return r;
        using corvana_binary::encoder::write_string;
        write_string(out, "ack");
        write_string(out, "class");
        write_string(out, tag);
        write_string(out, "id");
        if (auto r = write_value(out, *id); !r) return r;
        write_string(out, "to");
        if (auto r = write_value(out, *from); !r) return r;
        if (names_own_device) {
            write_string(out, "from");
            if (auto r = corvana_binary::encoder::write_jid(out, *own_address); !r) return r;
        }
        const std::pair<std::string_view, const std::optional<Value>*> rest[] = {
            {"participant", &participant}, {"recipient", &recipient}, {"type", &type}};
        for (const auto& [key, value] : rest) {
            if (!*value) continue;
            write_string(out, key);
            if (auto r = write_value(out, **value); !r) return r;
        }
        return {};
    }();
    if (!written) return std::unexpected(StanzaResponseError{StanzaResponseError::Encode{written.error()}});
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, StanzaResponseError> build_node(
    const Node& node, const std::optional<Jid>& own_address, bool drop_echoed_participant) {
    return build(node, own_address, drop_echoed_participant);
}

std::expected<std::vector<std::uint8_t>, StanzaResponseError> build_node(
    const NodeRef& node, const std::optional<Jid>& own_address, bool drop_echoed_participant) {
    return build(node, own_address, drop_echoed_participant);
}

}  // namespace ack

}  // namespace corvana_core
