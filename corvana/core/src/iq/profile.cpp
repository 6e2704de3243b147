#include "corvana_core/iq/profile.hpp"

#include <fmt/format.h>

#include "corvana_core/iq/tctoken.hpp"

namespace corvana_core::profile {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

namespace {

std::string_view type_text(ProfilePictureType type) {
    return type == ProfilePictureType::Image ? "image" : "preview";
}

std::optional<std::string> attr(const NodeRef& node, std::string_view key) {
    auto value = node.attr_string(key);
    if (!value) return std::nullopt;
    return std::string(value->view());
}

ProfilePictureResult nothing_for(const ProfilePictureRequest& request) {
    if (request.existing_id) return {ProfilePictureResult::Unchanged{}};
    return {ProfilePictureResult::NoPicture{}};
}

NodeContent one_child(Node node) { return NodeContent{NodeContent::Nodes{std::move(node)}}; }

}  // namespace

InfoQuery build_picture_query_iq(const ProfilePictureRequest& request) {
    InfoQuery query;
    if (request.via_parent_group) {
        NodeBuilder picture("picture");
        picture.attr_jid("parent_group_jid", request.jid)
            .attr("type", type_text(request.picture_type))
            .attr("query", "url");
        if (request.existing_id) picture.attr("id", *request.existing_id);
        Node pictures = NodeBuilder("pictures").child(picture.build()).build();
        query = InfoQuery::get("w:g2", request.jid, one_child(std::move(pictures)));
    } else {
        NodeBuilder picture("picture");
        picture.attr("type", type_text(request.picture_type)).attr("query", "url");
        if (request.existing_id) picture.attr("id", *request.existing_id);
        if (request.common_gid) picture.attr_jid("common_gid", *request.common_gid);
        if (request.invite) picture.attr("invite", *request.invite);
        if (request.persona_id) picture.attr("persona_id", *request.persona_id);
        if (request.tc_token) picture.child(tctoken::tctoken_node(*request.tc_token));
        query = InfoQuery::get("w:profile:picture", Jid("", JidServer::Pn), one_child(picture.build()))
                    .with_target(request.jid);
    }
    query.timeout = request.timeout;
    return query;
}

std::expected<ProfilePictureResult, Error> parse_picture_response(const ProfilePictureRequest& request,
                                                                  const NodeRef& response) {
    const NodeRef* pictures = response.children() ? response.child_by_tag("pictures") : nullptr;
    const NodeRef& container = pictures ? *pictures : response;
    const NodeRef* picture = container.children() ? container.child_by_tag("picture") : nullptr;
    if (!picture) return nothing_for(request);

    if (const NodeRef* error = picture->children() ? picture->child_by_tag("error") : nullptr) {
        const std::string code = attr(*error, "code").value_or("0");
        if (code == "404") return ProfilePictureResult{ProfilePictureResult::NoPicture{}};
        if (code == "401" || code == "403") return ProfilePictureResult{ProfilePictureResult::NotAuthorized{}};
        if (code == "429") return ProfilePictureResult{ProfilePictureResult::RateLimited{}};
        return std::unexpected(Error(
            fmt::format("Profile picture error {}: {}", code, attr(*error, "text").value_or("unknown error"))));
    }
    const auto status = attr(*picture, "status");
    if (status == "304") return ProfilePictureResult{ProfilePictureResult::Unchanged{}};
    if (status == "204") return ProfilePictureResult{ProfilePictureResult::NoPicture{}};
    if (status == "500") return std::unexpected(Error("Profile picture server error: status 500"));
    if (status == "405") return std::unexpected(Error("Profile picture not allowed: status 405"));

    auto id = attr(*picture, "id");
    auto url = attr(*picture, "url");
    if (!id || !url) return nothing_for(request);
    return ProfilePictureResult{
        ProfilePicture{std::move(*id), std::move(*url), attr(*picture, "direct_path"), attr(*picture, "hash")}};
}

InfoQuery build_set_picture_iq(SetPictureRequest request) {
    std::optional<NodeContent> content;
    if (request.picture)
        content = one_child(NodeBuilder("picture").attr("type", "image").bytes(std::move(*request.picture)).build());
    InfoQuery query = InfoQuery::set("w:profile:picture", Jid("", JidServer::Pn), std::move(content));
    if (request.target) query.target = std::move(*request.target);
    return query;
}

std::expected<std::string, Error> parse_set_picture_response(const SetPictureRequest& request,
                                                             const NodeRef& response) {
    const NodeRef* picture = response.children() ? response.child_by_tag("picture") : nullptr;
    if (!request.picture) {
        if (!picture) return std::string();
        return attr(*picture, "id").value_or(std::string());
    }
    if (!picture) return std::unexpected(Error("Set picture response missing 'picture' child"));
    auto id = attr(*picture, "id");
    if (!id) return std::unexpected(Error("Set picture response missing 'id' attribute"));
    return std::move(*id);
}

InfoQuery build_set_status_iq(const StatusRequest& request) {
    return InfoQuery::set("status", Jid("", JidServer::Pn),
                          one_child(NodeBuilder("status").string_content(request.text).build()));
}

}  // namespace corvana_core::profile
