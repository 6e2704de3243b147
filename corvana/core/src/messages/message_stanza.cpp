#include <limits>

#include <fmt/format.h>

#include "corvana_core/message_info.hpp"
#include "corvana_proto/schema/business_name.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana_core {

using corvana_binary::AttrParser;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

namespace {

constexpr std::uint64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t max_status_age_millis = 86'400'000;

std::optional<std::int64_t> as_i64(std::optional<std::uint64_t> v) {
    if (v && *v <= i64_max) return static_cast<std::int64_t>(*v);
    return std::nullopt;
}

std::optional<PollType> parse_poll_type(std::string_view text) {
    if (text == "creation") return PollType::Creation;
    if (text == "quiz_creation") return PollType::QuizCreation;
    if (text == "vote") return PollType::Vote;
    if (text == "result_snapshot") return PollType::ResultSnapshot;
    if (text == "edit") return PollType::Edit;
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> bytes_of(const NodeRef* node) {
    if (!node) return std::nullopt;
    auto b = node->bytes();
    if (!b) return std::nullopt;
    return std::vector<std::uint8_t>(b->begin(), b->end());
}

Error first_error(const AttrParser& attrs, std::string_view fallback) {
    if (!attrs.errors().empty()) return Error::from(attrs.errors().back());
    return Error(std::string(fallback));
}

// The stanza's "t" in seconds; out of the date range it is now, and a clock out of range too
// gives the epoch rather than stopping the process.
time::UtcTime timestamp_from_seconds(std::int64_t seconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (seconds >= -limit && seconds <= limit) {
        if (auto t = time::utc_from_millis(seconds * 1000)) return *t;
    }
    if (auto now = time::utc_from_millis(corvana_runtime::time::unix_millis_now())) return *now;
    return time::UtcTime{};
}

void read_meta(const NodeRef& meta_node, bool is_poll, MessageMeta& meta) {
    AttrParser attrs(meta_node);
    meta.content_type = attrs.optional_string("content_type");
    meta.appdata = attrs.optional_string("appdata");
    meta.target_id = attrs.optional_string("target_id");
    meta.thread_msg_id = attrs.optional_string("thread_msg_id");
    meta.target_sender_jid = attrs.jid("target_sender_jid", false);
    meta.target_chat_jid = attrs.jid("target_chat_jid", false);
    meta.thread_msg_sender_jid = attrs.jid("thread_msg_sender_jid", false);
    if (is_poll) {
        if (auto text = attrs.optional_string("polltype")) meta.poll_type = parse_poll_type(*text);
    }
}

void read_reporting(const NodeRef& reporting, MessageMeta& meta) {
    meta.reporting_tag = bytes_of(reporting.child_by_tag("reporting_tag"));
    if (const NodeRef* token = reporting.child_by_tag("reporting_token")) {
        meta.reporting_token = bytes_of(token);
        AttrParser attrs(*token);
        auto v = attrs.optional_u64("v");
        meta.reporting_token_version = v && *v <= i64_max ? *v : 1;
    }
}

MessageBotInfo read_bot(const NodeRef& bot) {
    MessageBotInfo info;
    AttrParser attrs(bot);
    if (auto edit = attrs.optional_string("edit")) {
        if (auto kind = messages::parse_edit_attr(*edit)) info.edit = *kind;
    }
    info.edit_target_id = attrs.optional_string("edit_target_id");
    if (auto ms = as_i64(attrs.optional_u64("sender_timestamp_ms")))
        info.sender_timestamp = time::utc_from_millis(*ms);
    return info;
}

}  // namespace

std::expected<AddressingMode, Error> parse_addressing_mode(std::string_view text) {
    if (text == "pn") return AddressingMode::Pn;
    if (text == "lid") return AddressingMode::Lid;
    return std::unexpected(Error(fmt::format("unknown AddressingMode: {}", text)));
}

MessageStanzaType MessageStanzaType::from_text(std::string_view text) {
    static constexpr std::pair<std::string_view, Kind> known[] = {
        {"text", Text}, {"media", Media}, {"medianotify", MediaNotify}, {"pay", Pay},
        {"poll", Poll}, {"reaction", Reaction}, {"event", Event},
    };
    for (const auto& [name, kind] : known)
        if (name == text) return {kind, {}};
    return {Other, std::string(text)};
}

EditAttribute EditAttribute::from_text(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() == 1) {
        switch (text[0]) {
            case '1': return {Edit, {}};
            case '2': return {Pin, {}};
            case '3': return {Value3, {}};
            case '7': return {SenderRevoke, {}};
            case '8': return {AdminRevoke, {}};
            default: break;
        }
    }
    return {Other, std::string(text)};
}

std::optional<std::string> EditAttribute::to_text() const {
    switch (kind) {
        case None: return std::nullopt;
        case Edit: return "1";
        case Pin: return "2";
        case Value3: return "3";
        case SenderRevoke: return "7";
        case AdminRevoke: return "8";
        case Other: return other;
    }
    return std::nullopt;
}

bool MessageInfo::is_expired_status() const {
    if (!is_status_broadcast()) return false;
    const std::int64_t now = corvana_runtime::time::unix_millis_now();
    const std::int64_t sent = timestamp.time_since_epoch().count();
    // Both lie within the date range, so the difference cannot overflow.
    return now - sent > max_status_age_millis;
}

namespace messages {

std::expected<BotEditType, Error> parse_edit_attr(std::string_view text) {
    if (text == "first") return BotEditType::First;
    if (text == "inner") return BotEditType::Inner;
    if (text == "last") return BotEditType::Last;
    return std::unexpected(Error(fmt::format("unknown BotEditType: {}", text)));
}

std::expected<MessageInfo, Error> parse_message_stanza(const corvana_binary::Node& node, const Jid& own_pn,
                                                       const std::optional<Jid>& own_lid) {
    return parse_message_stanza(node.as_ref(), own_pn, own_lid);
}

std::expected<MessageInfo, Error> parse_message_stanza(const NodeRef& node, const Jid& own_pn,
                                                       const std::optional<Jid>& own_lid) {
    AttrParser attrs(node);
    MessageInfo info;

    auto id = attrs.lookup("id", true);
    if (!id) return std::unexpected(first_error(attrs, "missing required attribute 'id'"));
    if (id->empty()) return std::unexpected(Error("message stanza has an empty required 'id' attribute"));
    info.id = std::move(*id);

    MessageSource& source = info.source;
    if (auto mode = attrs.optional_string("addressing_mode")) {
        if (auto m = parse_addressing_mode(*mode)) source.addressing_mode = *m;
    }

    auto from = attrs.jid("from", true);
    if (!from) return std::unexpected(first_error(attrs, "missing required attribute 'from'"));

    auto is_own_user = [&](const Jid& j) {
        return text::eq_compact(j, own_pn) || (own_lid && text::eq_compact(j, *own_lid));
    };

    if (from->server == JidServer::Group || from->server == JidServer::Broadcast) {
        auto participant = attrs.jid("participant", true);
        if (!participant) return std::unexpected(first_error(attrs, "missing required attribute 'participant'"));
        if (from->server == JidServer::Group) {
            if (source.addressing_mode == AddressingMode::Pn)
                source.sender_alt = attrs.jid("participant_lid", false);
            else if (source.addressing_mode == AddressingMode::Lid)
                source.sender_alt = attrs.jid("participant_pn", false);
        } else {
            switch (participant->server) {
                case JidServer::Pn:
                case JidServer::Hosted: source.sender_alt = attrs.jid("participant_lid", false); break;
                case JidServer::Lid:
                case JidServer::HostedLid: source.sender_alt = attrs.jid("participant_pn", false); break;
                default: break;
            }
            if (from->user.view() != "status") source.broadcast_list_owner = *participant;
        }
        source.is_from_me = is_own_user(*participant);
        source.chat = *from;
        source.sender = std::move(*participant);
        source.is_group = true;
    } else if (is_own_user(*from)) {
        auto recipient = attrs.jid("recipient", false);
        if (!recipient && node.attr("recipient"))
            return std::unexpected(first_error(attrs, "Invalid JID"));
        source.recipient = recipient;
        source.chat = recipient ? *recipient : *from;
        source.sender = *from;
        source.is_from_me = true;
        if (from->server == JidServer::Lid)
            source.sender_alt = own_pn;
        else if (from->server == JidServer::Pn && own_lid)
            source.sender_alt = *own_lid;
    } else {
        source.sender_alt = from->server == JidServer::Lid ? attrs.jid("sender_pn", false)
                                                           : attrs.jid("sender_lid", false);
        source.chat = *from;
        source.sender = *from;
    }

    if (from->server == JidServer::Broadcast) {
        if (const NodeRef* participants = node.children() ? node.child_by_tag("participants") : nullptr) {
            info.broadcast_recipients.reserve(4);
            if (const auto* kids = participants->children()) {
                std::size_t pos = 0;
                while (auto jid = node::jid_attr(*kids, pos, "to")) info.broadcast_recipients.push_back(std::move(*jid));
            }
        }
    }

    if (auto category = attrs.optional_string("category"); category && !category->empty())
        info.category = std::move(*category);
    if (auto type = attrs.optional_string("type")) info.type = MessageStanzaType::from_text(*type);
    if (auto server_id = attrs.optional_u64("server_id"); server_id && *server_id >= 99 && *server_id <= 2'147'476'647)
        info.server_id = static_cast<std::uint32_t>(*server_id);
    info.sts = as_i64(attrs.optional_u64("sts"));
    info.verified_name_value = as_i64(attrs.optional_u64("verified_name"));
    info.verified_level = attrs.optional_string("verified_level");

    if (node.children()) {
        if (const NodeRef* vn = node.child_by_tag("verified_name")) info.verified_name = verified_name::parse(*vn);
    }
    info.peer_recipient_pn = attrs.jid("peer_recipient_pn", false);

    if (node.children()) {
        const bool is_poll = info.type && info.type->kind == MessageStanzaType::Poll;
        if (const NodeRef* meta = node.child_by_tag("meta")) read_meta(*meta, is_poll, info.meta.emplace());
        if (const NodeRef* reporting = node.child_by_tag("reporting")) {
            MessageMeta& meta = info.meta ? *info.meta : info.meta.emplace();
            read_reporting(*reporting, meta);
        }
        if (const NodeRef* bot = node.child_by_tag("bot")) info.bot_info = read_bot(*bot);
    }

    info.push_name = attrs.optional_string("notify").value_or("");
    info.timestamp = timestamp_from_seconds(attrs.optional_i64("t", true).value_or(0));
    if (auto edit = attrs.optional_string("edit")) info.edit = EditAttribute::from_text(*edit);
    info.is_offline = node.attr("offline") != nullptr;
    return info;
}

}  // namespace messages

namespace verified_name {

VerifiedName parse(const NodeRef& node) {
    VerifiedName out;
    AttrParser attrs(node);
    out.name = attrs.optional_string("name");
    if (!out.name && node.children()) {
        if (const NodeRef* name = node.child_by_tag("name")) {
            if (const auto* text = name->text()) out.name = std::string(text->view());
        }
    }
    out.serial = attrs.optional_string("serial");
    out.issuer = attrs.optional_string("issuer");
    if (auto bytes = node.bytes()) {
        out.certificate.emplace(bytes->begin(), bytes->end());
        auto cert = corvana_proto::BusinessNameCertificate::decode(*bytes);
        if (cert && cert->details) {
            if (auto details = corvana_proto::BusinessNameDetails::decode(*cert->details)) {
                if (!out.name && details->verified_name) out.name = details->verified_name;
                if (!out.serial && details->serial) out.serial = std::to_string(*details->serial);
                if (!out.issuer && details->issuer) out.issuer = details->issuer;
            }
        }
    }
    return out;
}

}  // namespace verified_name

namespace node {

std::optional<Jid> jid_attr(const std::vector<NodeRef>& children, std::size_t& pos, std::string_view tag) {
    while (pos < children.size()) {
        const NodeRef& child = children[pos++];
        if (child.tag.view() != tag) continue;
        AttrParser attrs(child);
        if (auto jid = attrs.jid("jid", false)) return jid;
    }
    return std::nullopt;
}

}  // namespace node

}  // namespace corvana_core
