#include "corvana_core/iq/server_config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "corvana_binary/node_stream.hpp"
#include "corvana_binary/parse_int.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeHead;
using corvana_binary::NodeRef;
using corvana_binary::NodeStream;
using corvana_runtime::Error;

namespace {

NodeContent one_child(Node node) { return NodeContent{NodeContent::Nodes{std::move(node)}}; }

std::optional<std::string> text_of(const corvana_binary::Attrs& attrs, std::string_view key) {
    const corvana_binary::NodeValue* value = attrs.find(key);
    if (!value) return std::nullopt;
    return value->to_string();
}

// Unsigned 32-bit decimal with an optional "+"; anything else counts as absent.
std::optional<std::uint32_t> u32_of(const corvana_binary::Attrs& attrs, std::string_view key) {
    auto text = text_of(attrs, key);
    if (!text) return std::nullopt;
    auto value = corvana_binary::parse_unsigned(*text, UINT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> attr(const NodeRef& node, std::string_view key) {
    auto value = node.attr_string(key);
    if (!value) return std::nullopt;
    return std::string(value->view());
}

std::vector<std::string> child_tags(const NodeRef* node) {
    std::vector<std::string> tags;
    if (!node || !node->children()) return tags;
    tags.reserve(node->children()->size());
    for (const NodeRef& child : *node->children()) tags.emplace_back(child.tag.view());
    return tags;
}

}  // namespace

namespace props {

InfoQuery build_iq(const PropsRequest& request) {
    NodeBuilder props("props");
    props.attr("protocol", "1");
    if (request.hash) props.attr("hash", *request.hash);
    if (request.refresh_id) props.attr_u32("refresh_id", *request.refresh_id);
    return InfoQuery::get("abt", Jid("", JidServer::Pn), one_child(props.build()));
}

std::expected<PropsResponse, Error> parse_response(corvana_binary::SharedBytes payload) {
    auto fail = [](const corvana_binary::BinaryError& e) { return std::unexpected(Error::from(e)); };
    auto stream = NodeStream::create(std::move(payload));
    if (!stream) return fail(stream.error());
    auto root = stream->next();
    if (!root) return fail(root.error());
    if (!std::holds_alternative<NodeHead>(*root)) return std::unexpected(Error("<props> child not found"));
    while (true) {
        auto item = stream->next();
        if (!item) return fail(item.error());
        const NodeHead* head = std::get_if<NodeHead>(&*item);
        if (!head) return std::unexpected(Error("<props> child not found"));
        if (head->tag.view() != "props") {
            if (auto r = stream->skip_rest(); !r) return fail(r.error());
            continue;
        }
        PropsResponse out;
        out.ab_key = text_of(head->attrs, "ab_key");
        out.hash = text_of(head->attrs, "hash");
        out.refresh = u32_of(head->attrs, "refresh");
        out.refresh_id = u32_of(head->attrs, "refresh_id");
        out.delta_update = text_of(head->attrs, "delta_update") == "true";
        while (true) {
            auto child = stream->next();
            if (!child) return fail(child.error());
            const NodeHead* prop = std::get_if<NodeHead>(&*child);
            if (!prop) break;
            if (prop->tag.view() == "prop") {
                auto code = u32_of(prop->attrs, "config_code");
                auto value = text_of(prop->attrs, "config_value");
                if (code && *code != 0 && value) out.props.emplace_back(*code, std::move(*value));
            }
            if (auto r = stream->skip_rest(); !r) return fail(r.error());
        }
        return out;
    }
}

}  // namespace props

namespace mediaconn {

InfoQuery build_iq() {
    return InfoQuery::set("w:m", Jid("", JidServer::Pn), one_child(NodeBuilder("media_conn").build()));
}

std::expected<MediaConnHostInfo, Error> parse_host(const NodeRef& node) {
    if (node.tag.view() != "host")
        return std::unexpected(Error(fmt::format("expected <host>, got <{}>", node.tag.view())));
    auto hostname = attr(node, "hostname");
    if (!hostname) return std::unexpected(Error("missing hostname attribute"));
    MediaConnHostInfo info;
    info.hostname = std::move(*hostname);
    auto type = attr(node, "type");
    if (!type || *type == "primary") info.host_type.value = MediaHostType::Primary{};
    else if (*type == "fallback") info.host_type.value = MediaHostType::Fallback{};
    else info.host_type.value = std::move(*type);
    info.fallback_hostname = attr(node, "fallback_hostname");
    info.ip4 = attr(node, "ip4");
    info.ip6 = attr(node, "ip6");
    info.fallback_ip4 = attr(node, "fallback_ip4");
    info.fallback_ip6 = attr(node, "fallback_ip6");
    if (node.children()) {
        info.upload = node.child_by_tag("upload") != nullptr;
        const NodeRef* download = node.child_by_tag("download");
        info.download = download != nullptr;
        info.download_kinds = child_tags(download);
        info.download_buckets = child_tags(node.child_by_tag("download_buckets"));
    }
    return info;
}

std::optional<MediaConnHost> next_host(const std::vector<NodeRef>& children, std::string_view tag, std::size_t& pos) {
    while (pos < children.size()) {
        const NodeRef& child = children[pos++];
        if (child.tag.view() != tag) continue;
        auto info = parse_host(child);
        if (!info) continue;
        return MediaConnHost{std::move(info->hostname), std::move(info->fallback_hostname), std::move(info->host_type)};
    }
    return std::nullopt;
}

std::expected<MediaConnResponse, Error> parse_response(const NodeRef& response) {
    const NodeRef* conn = response.children() ? response.child_by_tag("media_conn") : nullptr;
    if (!conn) return std::unexpected(Error("Missing media_conn node in response"));
    auto auth = attr(*conn, "auth");
    if (!auth) return std::unexpected(Error("Missing 'auth' attribute in media_conn response"));
    MediaConnResponse out;
    out.auth = std::move(*auth);
    corvana_binary::AttrParser attrs(*conn);
    // A malformed number counts as absent, like a missing one.
    out.ttl = attrs.optional_u64("ttl").value_or(0);
    out.auth_ttl = attrs.optional_u64("auth_ttl");
    out.max_buckets = attrs.optional_u64("max_buckets");
    if (conn->children()) {
        std::size_t pos = 0;
        while (auto host = next_host(*conn->children(), "host", pos)) out.hosts.push_back(std::move(*host));
    }
    std::stable_partition(out.hosts.begin(), out.hosts.end(),
                          [](const MediaConnHost& h) { return h.host_type.is_primary(); });
    return out;
}

}  // namespace mediaconn

}  // namespace corvana_core
