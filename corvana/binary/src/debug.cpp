// The debug forms of addresses, attribute values and nodes, as log lines print them.

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_runtime/debug_text.hpp"

namespace corvana_binary {

using corvana_runtime::debug_quoted;

namespace jid_server {

std::string_view debug_name(JidServer server) {
    switch (server) {
        case JidServer::Pn:
            return "Pn";
        case JidServer::Lid:
            return "Lid";
        case JidServer::Group:
            return "Group";
        case JidServer::Broadcast:
            return "Broadcast";
        case JidServer::Newsletter:
            return "Newsletter";
        case JidServer::Hosted:
            return "Hosted";
        case JidServer::HostedLid:
            return "HostedLid";
        case JidServer::Dadoduvid:
            return "Dadoduvid";
        case JidServer::Interop:
            return "Interop";
        case JidServer::Bot:
            return "Bot";
        case JidServer::Call:
            return "Call";
    }
    return "Unknown";
}

}  // namespace jid_server

namespace {

std::string record(std::string_view name, const detail::JidParts& jid) {
    return fmt::format("{} {{ user: {}, server: {}, agent: {}, device: {}, integrator: {} }}", name,
                       debug_quoted(jid.user), jid_server::debug_name(jid.server), jid.agent,
                       jid.device, jid.integrator);
}

void append_nodes(const std::vector<Node>& nodes, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ", ";
        out += nodes[i].debug_string();
    }
    out += ']';
}

}  // namespace

std::string Jid::debug_string() const {
    return record("Jid", parts());
}

std::string JidRef::debug_string() const {
    return record("JidRef", parts());
}

std::string NodeValue::debug_string() const {
    if (const auto* jid = this->jid()) return fmt::format("Jid({})", jid->debug_string());
    return fmt::format("String({})", debug_quoted(text()->view()));
}

std::string ValueRef::debug_string() const {
    if (const auto* jid = this->jid()) return fmt::format("Jid({})", jid->debug_string());
    return fmt::format("String({})", debug_quoted(text()->view()));
}

std::string Node::debug_string() const {
    std::string out = fmt::format("Node {{ tag: {}, attrs: {{", debug_quoted(tag.view()));
    bool first = true;
    for (const auto& attr : attrs) {
        out += first ? "" : ", ";
        first = false;
        out += debug_quoted(attr.key.view());
        out += ": ";
        out += attr.value.debug_string();
    }
    out += "}, content: ";
    if (!content) {
        out += "None";
    } else if (const auto* bytes = content->bytes()) {
        out += fmt::format("Some(Bytes([{}]))", fmt::join(*bytes, ", "));
    } else if (const auto* text = content->text()) {
        out += fmt::format("Some(String({}))", debug_quoted(text->view()));
    } else {
        out += "Some(Nodes(";
        append_nodes(*content->nodes(), out);
        out += "))";
    }
    out += " }";
    return out;
}

}  // namespace corvana_binary
