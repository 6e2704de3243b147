#include "corvana_core/newsletter/newsletter.hpp"

#include <limits>

#include "corvana_binary/parse_int.hpp"
#include "corvana_proto/schema/message.hpp"

namespace corvana_core::newsletter {

using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_json::Value;

std::string NewsletterError::to_string() const {
    if (std::holds_alternative<MissingId>(kind)) return "missing newsletter id";
    if (const auto* invalid = std::get_if<InvalidId>(&kind))
        return fmt::format("invalid newsletter id: {}", invalid->error.to_string());
    return "missing <messages> in newsletter response";
}

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// A JSON string holding an unsigned decimal; a JSON number counts as absent.
std::optional<std::uint64_t> decimal_string(const Value* v) {
    if (!v || !v->string()) return std::nullopt;
    auto n = corvana_binary::parse_unsigned(*v->string(), u64_max);
    if (!n) return std::nullopt;
    return *n;
}

std::optional<std::string> text_of(const Value* v) {
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first object in "settings" whose "type" is exactly `type` decides.
std::optional<bool> setting(const Value* settings, std::string_view type) {
    if (!settings || !settings->is_array()) return std::nullopt;
    for (const Value& entry : settings->items()) {
        if (!entry.is_object()) continue;
        const Value* t = entry.find("type");
        if (!t || !t->string() || *t->string() != type) continue;
        const Value* value = entry.find("value");
        if (value && value->string()) {
            if (*value->string() == "ON") return true;
            if (*value->string() == "OFF") return false;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

constexpr std::string_view role_names[] = {"owner", "admin", "subscriber", "guest"};

std::optional<NewsletterRole> role_of(const Value* v) {
    if (!v || !v->string()) return std::nullopt;
    for (std::size_t i = 0; i < std::size(role_names); ++i)
        if (equals_ignoring_ascii_case(*v->string(), role_names[i]))
            return static_cast<NewsletterRole>(i);
    return std::nullopt;
}

// A decimal attribute; none when missing or not a number.
std::optional<std::uint64_t> decimal_attr(const Node& node, std::string_view key) {
    auto text = node.attr_text(key);
    if (!text) return std::nullopt;
    auto n = corvana_binary::parse_unsigned(*text, u64_max);
    if (!n) return std::nullopt;
    return *n;
}

template <class Kind, std::size_t N>
std::variant<Kind, std::string> known_or_text(std::string text,
                                              const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<Kind>(i);
    return text;
}

constexpr std::string_view stanza_names[] = {"text",   "media",         "poll",      "reaction",
                                             "revoke", "poll_creation", "poll_vote", "edit"};
constexpr std::string_view edit_names[] = {"", "1", "2", "3", "7", "8"};
constexpr std::string_view poll_type_names[] = {"creation", "quiz_creation", "vote",
                                                "result_snapshot", "edit"};
constexpr std::string_view question_names[] = {"question", "reply"};
constexpr std::string_view association_names[] = {
    "hd_image_dual_upload", "hd_video_dual_upload", "hevc_video_dual_upload", "media_poll",
    "motion_photo",         "poll_add_option",      "sticker_annotation"};

const std::vector<std::uint8_t>* bytes_of(const Node* node) {
    if (!node || !node->content) return nullptr;
    return node->content->bytes();
}

NewsletterMessageMeta read_meta(const Node& meta, bool is_poll) {
    NewsletterMessageMeta out;
    out.original_msg_t = decimal_attr(meta, "original_msg_t");
    out.msg_edit_t = decimal_attr(meta, "msg_edit_t");
    if (is_poll) {
        if (auto poll = meta.attr_text("polltype")) {
            for (std::size_t i = 0; i < std::size(poll_type_names); ++i)
                if (poll_type_names[i] == *poll) out.poll_type = static_cast<NewsletterPollType>(i);
        }
    }
    out.content_type = meta.attr_text("contenttype");
    if (auto q = meta.attr_text("questiontype"))
        out.question_type = known_or_text<NewsletterQuestionKind>(std::move(*q), question_names);
    if (auto a = meta.attr_text("message_association_type"))
        out.association_type =
            known_or_text<NewsletterAssociationKind>(std::move(*a), association_names);
    out.is_wamo_sub = meta.attr_text("is_wamo_sub") == "true";
    if (const Node* profile = meta.child_by_tag("admin_profile")) {
        NewsletterAdminProfile p;
        p.id = profile->attr_text("id");
        if (const Node* name = profile->child_by_tag("name"); name && name->content)
            p.name = name->content->to_text().value_or("");
        if (const Node* picture = profile->child_by_tag("picture")) {
            p.picture_id = picture->attr_text("id");
            p.picture_direct_path = picture->attr_text("direct_path");
        }
        out.admin_profile = std::move(p);
    }
    return out;
}

NewsletterMessage read_message(const Node& node, std::uint64_t server_id) {
    NewsletterMessage m;
    m.server_id = server_id;
    m.id = node.attr_text("id").value_or("");
    m.timestamp = decimal_attr(node, "t").value_or(0);
    if (auto type = node.attr_text("type"))
        m.stanza_type = known_or_text<NewsletterStanzaKind>(std::move(*type), stanza_names);
    if (auto edit = node.attr_text("edit"))
        m.edit = known_or_text<NewsletterEditKind>(std::move(*edit), edit_names);
    m.is_sender = node.attr_text("is_sender") == "true";

    if (const Node* plaintext = node.child_by_tag("plaintext")) {
        if (const auto* bytes = bytes_of(plaintext)) {
            if (auto decoded = corvana_proto::Message::decode(*bytes))
                m.message = std::make_shared<const corvana_proto::Message>(std::move(*decoded));
        }
        if (auto media_type = plaintext->attr_text("mediatype"))
            m.media_type = NewsletterMediaType::from_text(*media_type);
    }
    if (const Node* reactions = node.child_by_tag("reactions");
        reactions && reactions->children()) {
        for (const Node& r : *reactions->children()) {
            if (r.tag != "reaction") continue;
            auto code = r.attr_text("code");
            if (!code) continue;
            m.reactions.push_back({std::move(*code), decimal_attr(r, "count").value_or(0)});
        }
    }
    if (const Node* votes = node.child_by_tag("votes"); votes && votes->children()) {
        for (const Node& v : *votes->children()) {
            if (v.tag != "vote") continue;
            const auto* hash = bytes_of(&v);
            auto count = decimal_attr(v, "count");
            if (!hash || hash->size() != 32 || !count) continue;
            NewsletterVote vote;
            std::copy(hash->begin(), hash->end(), vote.option_hash.begin());
            vote.count = *count;
            m.votes.push_back(vote);
        }
    }
    const bool is_poll =
        m.stanza_type && *m.stanza_type == NewsletterStanzaType{NewsletterStanzaKind::Poll};
    if (const Node* meta = node.child_by_tag("meta")) m.meta = read_meta(*meta, is_poll);
    auto count_child = [&](std::string_view tag) -> std::optional<std::uint64_t> {
        const Node* child = node.child_by_tag(tag);
        return child ? decimal_attr(*child, "count") : std::nullopt;
    };
    m.forwards_count = count_child("forwards_count");
    m.views_count = count_child("views_count");
    m.responses_count = count_child("responses_count");
    if (const auto* rcat = bytes_of(node.child_by_tag("rcat"))) m.rcat = *rcat;
    return m;
}

}  // namespace

std::expected<NewsletterMetadata, NewsletterError> NewsletterMetadata::from_json(
    const Value& value) {
    const Value* id = value.find("id");
    if (!id || !id->string()) return std::unexpected(NewsletterError{NewsletterError::MissingId{}});
    auto jid = Jid::parse(*id->string());
    if (!jid) return std::unexpected(NewsletterError{NewsletterError::InvalidId{jid.error()}});

    NewsletterMetadata m;
    m.id = std::move(*jid);
    const Value* thread = value.find("thread_metadata");
    auto at = [&](std::initializer_list<std::string_view> path) -> const Value* {
        return thread ? thread->find_path(path) : nullptr;
    };
    m.creation_time = decimal_string(at({"creation_time"}));
    m.name = text_of(at({"name", "text"})).value_or("");
    m.description = text_of(at({"description", "text"}));
    if (m.description && m.description->empty()) m.description.reset();
    m.picture = text_of(at({"picture", "direct_path"}));
    m.preview = text_of(at({"preview", "direct_path"}));
    m.invite = text_of(at({"invite"}));
    m.subscribers_count = decimal_string(at({"subscribers_count"})).value_or(0);
    if (const Value* v = at({"verification"}); v && v->string() && *v->string() == "VERIFIED")
        m.verification = NewsletterVerification::Verified;
    if (const Value* type = value.find_path({"state", "type"}); type && type->string()) {
        if (*type->string() == "suspended") m.state = NewsletterState::Suspended;
        if (*type->string() == "geosuspended") m.state = NewsletterState::GeoSuspended;
    }
    const Value* settings = value.find_path({"viewer_metadata", "settings"});
    m.mute_admin_activity = setting(settings, "MUTE_ADMIN_ACTIVITY");
    m.mute_follower_activity = setting(settings, "MUTE_FOLLOWER_ACTIVITY");
    m.role = role_of(value.find_path({"viewer_metadata", "role"}));
    return m;
}

Value NewsletterMetadata::to_json() const {
    Value thread = Value::object();
    if (creation_time) thread.insert("creation_time", std::to_string(*creation_time));
    thread.insert("name", Value::object()).insert("text", name);
    if (description) thread.insert("description", Value::object()).insert("text", *description);
    if (picture) thread.insert("picture", Value::object()).insert("direct_path", *picture);
    if (preview) thread.insert("preview", Value::object()).insert("direct_path", *preview);
    if (invite) thread.insert("invite", *invite);
    thread.insert("subscribers_count", std::to_string(subscribers_count));
    thread.insert("verification",
                  verification == NewsletterVerification::Verified ? "VERIFIED" : "UNVERIFIED");

    Value viewer = Value::object();
    Value& settings = viewer.insert("settings", Value::array());
    auto add_setting = [&](std::string_view type, std::optional<bool> on) {
        if (!on) return;
        Value& entry = settings.push_back(Value::object());
        entry.insert("type", type);
        entry.insert("value", *on ? "ON" : "OFF");
    };
    add_setting("MUTE_ADMIN_ACTIVITY", mute_admin_activity);
    add_setting("MUTE_FOLLOWER_ACTIVITY", mute_follower_activity);
    if (role) viewer.insert("role", role_names[static_cast<std::size_t>(*role)]);

    Value out = Value::object();
    out.insert("id", id.to_string());
    constexpr std::string_view state_names[] = {"active", "suspended", "geosuspended"};
    out.insert("state", Value::object())
        .insert("type", state_names[static_cast<std::size_t>(state)]);
    out.insert("thread_metadata", std::move(thread));
    out.insert("viewer_metadata", std::move(viewer));
    return out;
}

Value NewsletterFetchInput::variables() const {
    Value out = Value::object();
    out.insert("fetch_creation_time", fetch_creation_time);
    out.insert("fetch_full_image", fetch_full_image);
    out.insert("fetch_pinned_messages", fetch_pinned_messages);
    out.insert("fetch_status_metadata", fetch_status_metadata);
    out.insert("fetch_viewer_metadata", fetch_viewer_metadata);
    out.insert("fetch_wamo_sub", fetch_wamo_sub);
    Value& input = out.insert("input", Value::object());
    input.insert("key", key);
    input.insert("type", type);
    input.insert("view_role", view_role);
    return out;
}

Value NewsletterUserSetting::variables(const Jid& newsletter, std::string_view setting,
                                       bool value) {
    Value out = Value::object();
    Value& input = out.insert("input", Value::object());
    input.insert("newsletter_id", newsletter.to_string());
    input.insert("type", setting);
    input.insert("value", value ? "ON" : "OFF");
    return out;
}

Node NewsletterMessages::messages_node(const Jid& newsletter, std::uint32_t count,
                                       std::optional<std::string_view> before) {
    corvana_binary::NodeBuilder b("messages");
    b.attr("type", "jid").attr_jid("jid", newsletter).attr_u32("count", count);
    if (before) b.attr("before", *before);
    return b.build();
}

InfoQuery NewsletterMessages::query(const Jid& newsletter, std::uint32_t count,
                                   std::optional<std::string_view> before) {
    std::vector<Node> children;
    children.push_back(messages_node(newsletter, count, before));
    return InfoQuery::get("newsletter", Jid("", corvana_binary::JidServer::Pn),
                          corvana_binary::NodeContent{std::move(children)});
}

std::expected<std::vector<NewsletterMessage>, NewsletterError> NewsletterMessage::parse_list(
    const Node& answer) {
    const Node* messages = answer.child_by_tag("messages");
    if (!messages) return std::unexpected(NewsletterError{NewsletterError::MissingMessages{}});
    std::vector<NewsletterMessage> out;
    if (!messages->children()) return out;
    for (const Node& child : *messages->children()) {
        if (child.tag != "message") continue;
        auto server_id = decimal_attr(child, "server_id");
        if (!server_id) continue;
        out.push_back(read_message(child, *server_id));
    }
    return out;
}

}  // namespace corvana_core::newsletter
