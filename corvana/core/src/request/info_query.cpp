#include "corvana_core/request/info_query.hpp"

#include <limits>

#include "corvana_core/cold.hpp"

namespace corvana_core {

using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_binary::NodeRef;

std::string_view to_string(InfoQueryType type) { return type == InfoQueryType::Get ? "get" : "set"; }

InfoQuery InfoQuery::get(std::string_view xmlns, const Jid& to,
                         std::optional<corvana_binary::NodeContent> content) {
    InfoQuery q;
    q.content = std::move(content);
    q.to = to;
    q.namespace_ = xmlns;
    q.query_type = InfoQueryType::Get;
    return q;
}

InfoQuery InfoQuery::set(std::string_view xmlns, const Jid& to,
                         std::optional<corvana_binary::NodeContent> content) {
    InfoQuery q = get(xmlns, to, std::move(content));
    q.query_type = InfoQueryType::Set;
    return q;
}

Node InfoQuery::to_node(const RequestIdSource& ids, std::optional<std::string> given_id) && {
    std::string id = given_id ? std::move(*given_id)
                              : ids.prefix + "-" +
                                    std::to_string(ids.counter->fetch_add(1, std::memory_order_relaxed));
    Node node;
    node.tag = corvana_binary::ShortString::borrowed("iq");
    node.attrs.reserve(target && !target->user.empty() ? 5 : 4);
    node.attrs.push_back({corvana_binary::ShortString::borrowed("id"), corvana_binary::NodeValue(corvana_binary::ShortString(id))});
    node.attrs.push_back({corvana_binary::ShortString::borrowed("xmlns"),
                          corvana_binary::NodeValue(corvana_binary::ShortString::borrowed(namespace_))});
    node.attrs.push_back({corvana_binary::ShortString::borrowed("type"),
                          corvana_binary::NodeValue(corvana_binary::ShortString::borrowed(to_string(query_type)))});
    node.attrs.push_back({corvana_binary::ShortString::borrowed("to"), corvana_binary::NodeValue(std::move(to))});
    if (target && !target->user.empty())
        node.attrs.push_back({corvana_binary::ShortString::borrowed("target"), corvana_binary::NodeValue(std::move(*target))});
    node.content = std::move(content);
    return node;
}

namespace iq {

std::expected<void, CoreIqError> check_response(const NodeRef& response) {
    std::string_view tag = response.tag.view();
    if (tag == "stream:error" || tag == "xmlstreamend")
        return std::unexpected(CoreIqError{CoreIqError::Disconnected{response.to_owned()}});
    const corvana_binary::ValueRef* type = response.attr("type");
    if (!type) return std::unexpected(CoreIqError{CoreIqError::UnexpectedResponseType{std::nullopt}});
    std::string type_text = type->to_string();
    if (type_text == "error") {
        const NodeRef* error = response.children() ? response.child_by_tag("error") : nullptr;
        if (!error)
            return std::unexpected(
                CoreIqError{CoreIqError::ServerError{0, "Malformed error response", std::nullopt, std::nullopt}});
        corvana_binary::AttrParser attrs(*error);
        // A code that does not fit 16 bits is malformed, not cut down to another code.
        std::optional<std::uint64_t> code = attrs.optional_u64("code");
        std::uint16_t code16 = code && *code <= std::numeric_limits<std::uint16_t>::max()
                                   ? static_cast<std::uint16_t>(*code)
                                   : 0;
        std::string text = attrs.optional_string("text").value_or("");
        std::optional<std::string> error_type = attrs.optional_string("type");
        std::optional<std::uint64_t> backoff = attrs.optional_u64("backoff");
        std::optional<std::uint32_t> backoff32;
        if (backoff && *backoff <= std::numeric_limits<std::uint32_t>::max())
            backoff32 = static_cast<std::uint32_t>(*backoff);
        if (!unread_error_detail_reported()) report_unread_error_detail(error->to_owned());
        return std::unexpected(CoreIqError{
            CoreIqError::ServerError{code16, std::move(text), std::move(error_type), backoff32}});
    }
    if (type_text == "result") return {};
    return std::unexpected(CoreIqError{CoreIqError::UnexpectedResponseType{std::move(type_text)}});
}

}  // namespace iq

}  // namespace corvana_core
