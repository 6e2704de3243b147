#include "corvana_core/usync/usync_response.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "corvana_core/cold.hpp"

namespace corvana_core {

using corvana_binary::AttrParser;
using corvana_binary::BinaryError;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

namespace {

constexpr std::array<std::string_view, 11> protocol_kind_names = {
    "feature", "devices", "contact", "picture", "status", "business", "disappearing_mode",
    "lid", "bot", "username", "text_status"};

constexpr std::array<std::string_view, 11> result_tag_names = {
    "contact", "devices", "status", "text_status", "disappearing_mode", "business",
    "picture", "lid", "username", "bot", "feature"};

std::optional<std::size_t> find_name(const std::array<std::string_view, 11>& names, std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    return std::nullopt;
}

// The reader's collected complaints as one failure, or none when it noted nothing.
std::optional<Error> noted(AttrParser& attrs) {
    auto done = attrs.finish();
    if (done) return std::nullopt;
    return Error::from(std::move(done.error()));
}

std::optional<std::string> node_text(const NodeRef& node) { return node.content_to_text(); }

const NodeRef* first_child(const NodeRef& node, std::string_view tag) {
    return node.children() ? node.child_by_tag(tag) : nullptr;
}

std::expected<std::optional<std::uint32_t>, Error> optional_u32(AttrParser& attrs, std::string_view key) {
    auto value = attrs.optional_u64(key);
    if (!value) return std::nullopt;
    auto narrowed = usync::attr_to_u32(*value, key);
    if (!narrowed) return std::unexpected(narrowed.error());
    return *narrowed;
}

std::expected<UsyncContact, Error> read_contact(const NodeRef& node) {
    AttrParser attrs(node);
    auto type = attrs.required_string("type");
    if (!type) return std::unexpected(Error::from(type.error()));
    UsyncContact out;
    out.contact_type = std::move(*type);
    out.username = attrs.optional_string("username");
    out.text = node_text(node);
    return out;
}

std::expected<UsyncDevices, Error> read_devices(const NodeRef& node) {
    UsyncDevices out;
    if (const NodeRef* list = first_child(node, "device-list")) {
        UsyncDeviceList devices;
        devices.hash = AttrParser(*list).optional_string("hash");
        if (const auto* kids = list->children()) {
            devices.devices.reserve(kids->size());
            for (const NodeRef& device : *kids) {
                if (device.tag.view() != "device") continue;
                AttrParser attrs(device);
                auto id = attrs.optional_u64("id");
                if (!id) return std::unexpected(Error(fmt::format("USync device is missing '{}'", "id")));
                auto id16 = usync::attr_to_u16(*id, "id");
                if (!id16) return std::unexpected(id16.error());
                auto key_index = optional_u32(attrs, "key-index");
                if (!key_index) return std::unexpected(key_index.error());
                bool hosted = attrs.optional_bool("is_hosted", false).value_or(false);
                if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
                devices.devices.push_back(UsyncDevice{*key_index, *id16, hosted});
            }
        }
        out.device_list = std::move(devices);
    }
    if (const NodeRef* list = first_child(node, "key-index-list")) {
        AttrParser attrs(*list);
        auto ts = attrs.optional_i64("ts", false);
        if (!ts) return std::unexpected(Error(fmt::format("USync key-index-list is missing '{}'", "ts")));
        UsyncKeyIndexList keys;
        keys.ts = *ts;
        keys.expected_ts = attrs.optional_i64("expected_ts", false);
        if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
        if (const auto* bytes = std::get_if<NodeRef::Bytes>(&list->content))
            keys.signed_bytes = std::vector<std::uint8_t>(bytes->bytes.begin(), bytes->bytes.end());
        else if (list->has_content())
            return std::unexpected(Error("USync key-index-list contains non-binary signed key bytes"));
        out.key_index = std::move(keys);
    }
    return out;
}

std::expected<UsyncStatus, Error> read_status(const NodeRef& node) {
    AttrParser attrs(node);
    auto code = attrs.optional_u64("code");
    UsyncStatus out;
    out.t = attrs.optional_i64("t", false);
    if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
    auto text = node_text(node);
    if (text && !text->empty())
        out.text = std::move(text);
    else if (!text && code && *code == 401)
        out.text = std::string();
    return out;
}

std::expected<UsyncTextStatus, Error> read_text_status(const NodeRef& node) {
    AttrParser attrs(node);
    UsyncTextStatus out;
    out.text = attrs.optional_string("text");
    auto duration = optional_u32(attrs, "ephemeral_duration_sec");
    if (!duration) return std::unexpected(duration.error());
    out.ephemeral_duration_sec = *duration;
    out.last_update_time = attrs.optional_string("last_update_time");
    if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
    if (const NodeRef* emoji = first_child(node, "emoji")) {
        if (auto content = emoji->attr_string("content")) out.emoji = std::string(content->view());
    }
    return out;
}

std::expected<UsyncDisappearingMode, Error> read_disappearing_mode(const NodeRef& node) {
    AttrParser attrs(node);
    UsyncDisappearingMode out;
    auto duration = optional_u32(attrs, "duration");
    if (!duration) return std::unexpected(duration.error());
    out.duration = duration->value_or(0);
    auto t = attrs.optional_i64("t", false);
    if (!t) return std::unexpected(Error(fmt::format("USync disappearing mode is missing '{}'", "t")));
    out.t = *t;
    out.ephemerality_disabled = attrs.optional_bool("ephemerality_disabled", false).value_or(false);
    if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
    return out;
}

UsyncBusiness read_business(const NodeRef& node) {
    UsyncBusiness out;
    if (const NodeRef* vn = first_child(node, "verified_name"); vn && !first_child(*vn, "error")) {
        VerifiedName name = verified_name::parse(*vn);
        if (name.name || name.serial || name.issuer || name.certificate) out.verified_name = std::move(name);
    }
    AttrParser attrs(node);
    out.pn_jid = attrs.jid("pn_jid", false);  // an unreadable one counts as absent
    return out;
}

std::expected<UsyncPicture, Error> read_picture(const NodeRef& node) {
    AttrParser attrs(node);
    auto id = attrs.optional_u64("id");
    if (!id) return std::unexpected(cold::missing_attribute_error(node.tag.view(), "id"));
    return UsyncPicture{*id};
}

std::expected<UsyncLid, Error> read_lid(const NodeRef& node) {
    AttrParser attrs(node);
    auto lid = attrs.jid("val", false);
    if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
    if (lid && lid->server != JidServer::Lid && lid->server != JidServer::HostedLid)
        return std::unexpected(Error(fmt::format("<{}> contains a non-LID '{}' attribute", node.tag.view(), "val")));
    return UsyncLid{std::move(lid)};
}

// The text of a required child of the bot profile.
std::expected<std::string, Error> required_child_text(const NodeRef& profile, std::string_view tag) {
    const NodeRef* child = first_child(profile, tag);
    if (!child) return std::unexpected(cold::missing_child_error(profile.tag.view(), tag));
    auto text = node_text(*child);
    if (!text) return std::unexpected(Error(fmt::format("<{}> is missing text content", tag)));
    return std::move(*text);
}

std::expected<UsyncBotProfile, Error> read_bot(const NodeRef& node) {
    const NodeRef* profile = first_child(node, "profile");
    if (!profile) return std::unexpected(cold::missing_child_error(node.tag.view(), "profile"));
    UsyncBotProfile out;
    for (auto [tag, field] : {std::pair{"name", &out.name}, std::pair{"attributes", &out.attributes},
                              std::pair{"description", &out.description}, std::pair{"category", &out.category}}) {
        auto text = required_child_text(*profile, tag);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    out.is_default = usync::child_text(*profile, "default") == "true";
    out.persona_id = usync::find_attr_text(profile->attrs, "persona_id");
    if (const NodeRef* prompts = first_child(*profile, "prompts"); prompts && prompts->children()) {
        for (const NodeRef& prompt : *prompts->children()) {
            if (prompt.tag.view() != "prompt") continue;
            out.prompts.push_back({usync::child_text(prompt, "emoji").value_or(""),
                                   usync::child_text(prompt, "text").value_or("")});
        }
    }
    if (const NodeRef* commands = first_child(*profile, "commands"); commands && commands->children()) {
        for (const NodeRef& command : *commands->children()) {
            if (command.tag.view() != "command") continue;
            out.commands.push_back({usync::child_text(command, "name").value_or(""),
                                    usync::child_text(command, "description").value_or("")});
        }
    }
    if (auto meta = usync::child_text(*profile, "is_meta_created")) out.is_meta_created = *meta == "true";
    if (const NodeRef* creator = first_child(*profile, "creator"))
        out.creator = UsyncBotCreator{usync::child_text(*creator, "name"), usync::child_text(*creator, "profile_url")};
    if (const NodeRef* posing = first_child(*profile, "posing_as_professional")) {
        auto value = usync::read_type_attr(*posing);
        if (!value) return std::unexpected(value.error());
        out.posing_as_professional = std::move(*value);
    }
    return out;
}

std::expected<UsyncFeatures, Error> read_features(const NodeRef& node) {
    UsyncFeatures out;
    if (const auto* kids = node.children()) {
        for (const NodeRef& child : *kids) {
            auto feature = usync_feature::from_str(child.tag.view());
            if (!feature) continue;
            AttrParser attrs(child);
            auto value = attrs.required_string("value");
            if (!value) return std::unexpected(Error::from(value.error()));
            out.features.push_back({std::move(*value), *feature});
        }
    }
    return out;
}

template <class T>
std::expected<UsyncProtocolResult::Data, Error> as_data(std::expected<T, Error> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    return UsyncProtocolResult::Data(std::move(*read));
}

std::expected<UsyncProtocolResult::Data, Error> read_data(UsyncProtocolResultTag tag, const NodeRef& node) {
    using T = UsyncProtocolResultTag;
    switch (tag) {
        case T::Contact: return as_data(read_contact(node));
        case T::Devices: return as_data(read_devices(node));
        case T::Status: return as_data(read_status(node));
        case T::TextStatus: return as_data(read_text_status(node));
        case T::DisappearingMode: return as_data(read_disappearing_mode(node));
        case T::Business: return UsyncProtocolResult::Data(read_business(node));
        case T::Picture: return as_data(read_picture(node));
        case T::Lid: return as_data(read_lid(node));
        case T::Username: return UsyncProtocolResult::Data(UsyncUsername{node_text(node)});
        case T::Bot: return as_data(read_bot(node));
        case T::Feature: return as_data(read_features(node));
    }
    return std::unexpected(Error("unreachable usync result tag"));
}

Error missing_child(std::string_view tag) { return Error(fmt::format("USync response is missing <{}>", tag)); }

}  // namespace

std::string_view to_string(UsyncProtocolResultTag tag) {
    return result_tag_names[static_cast<std::size_t>(tag)];
}

const UsyncProtocolResult* UsyncUserResult::result(UsyncProtocolResultTag tag) const {
    for (const auto& r : results)
        if (r.tag == tag) return &r;
    return nullptr;
}

namespace usync_protocol_kind {
std::expected<UsyncProtocolKind, Error> from_str(std::string_view text) {
    if (auto i = find_name(protocol_kind_names, text)) return static_cast<UsyncProtocolKind>(*i);
    return std::unexpected(Error(fmt::format("unknown UsyncProtocolKind: {}", text)));
}
}  // namespace usync_protocol_kind

namespace usync_protocol_result_tag {
std::expected<UsyncProtocolResultTag, Error> from_str(std::string_view text) {
    if (auto i = find_name(result_tag_names, text)) return static_cast<UsyncProtocolResultTag>(*i);
    return std::unexpected(Error(fmt::format("unknown UsyncProtocolResultTag: {}", text)));
}
}  // namespace usync_protocol_result_tag

namespace text {
ProfessionalPosing parse_known_or_unknown(std::string_view text) {
    using K = ProfessionalPosing::Known;
    if (text == "unknown") return ProfessionalPosing{K::Unknown};
    if (text == "yes") return ProfessionalPosing{K::Yes};
    if (text == "no") return ProfessionalPosing{K::No};
    return ProfessionalPosing{ProfessionalPosing::Other{std::string(text)}};
}
}  // namespace text

namespace iq {

std::expected<std::optional<IqErrorInfo>, Error> parse_error_child(const NodeRef& node) {
    const NodeRef* error = first_child(node, "error");
    if (!error) return std::optional<IqErrorInfo>();
    AttrParser attrs(*error);
    IqErrorInfo out;
    if (auto code = attrs.optional_u64("code")) {
        auto narrowed = usync::attr_to_u16(*code, "code");
        if (!narrowed) return std::unexpected(narrowed.error());
        out.code = *narrowed;
    }
    out.text = usync::find_attr_text(error->attrs, "text");
    auto backoff = optional_u32(attrs, "backoff");
    if (!backoff) return std::unexpected(backoff.error());
    out.backoff = *backoff;
    if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
    return std::optional<IqErrorInfo>(std::move(out));
}

}  // namespace iq

namespace usync {

std::expected<std::uint16_t, Error> attr_to_u16(std::uint64_t value, std::string_view name) {
    if (value > std::numeric_limits<std::uint16_t>::max())
        return std::unexpected(Error(fmt::format("'{}' value {} exceeds u16", name, value)));
    return static_cast<std::uint16_t>(value);
}

std::expected<std::uint32_t, Error> attr_to_u32(std::uint64_t value, std::string_view name) {
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(Error(fmt::format("'{}' value {} exceeds u32", name, value)));
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> child_text(const NodeRef& node, std::string_view tag) {
    const NodeRef* child = first_child(node, tag);
    if (!child) return std::nullopt;
    return node_text(*child);
}

std::optional<std::string> find_attr_text(std::span<const corvana_binary::AttrRef> attrs, std::string_view key) {
    for (const auto& attr : attrs)
        if (attr.key.view() == key) return attr.value.to_string();
    return std::nullopt;
}

std::expected<ProfessionalPosing, Error> read_type_attr(const NodeRef& node) {
    AttrParser attrs(node);
    auto type = attrs.required_string("type");
    if (!type) return std::unexpected(Error::from(type.error()));
    return text::parse_known_or_unknown(*type);
}

std::expected<UsyncProtocolResult, Error> parse_protocol_result(UsyncProtocolResultTag tag, const NodeRef& node) {
    auto error = iq::parse_error_child(node);
    if (!error) return std::unexpected(std::move(error.error()));
    if (*error) return UsyncProtocolResult{tag, std::move(**error)};
    auto data = read_data(tag, node);
    if (!data) return std::unexpected(std::move(data.error()));
    return UsyncProtocolResult{tag, std::move(*data)};
}

std::expected<UsyncResponse, Error> parse_response(const NodeRef& iq) {
    const NodeRef* usync = first_child(iq, "usync");
    if (!usync) return std::unexpected(missing_child("usync"));
    UsyncResponse out;
    if (const NodeRef* result = first_child(*usync, "result"); result && result->children()) {
        out.protocol_statuses.reserve(result->children()->size());
        for (const NodeRef& child : *result->children()) {
            auto kind = usync_protocol_kind::from_str(child.tag.view());
            if (!kind) continue;
            auto error = iq::parse_error_child(child);
            if (!error) return std::unexpected(std::move(error.error()));
            AttrParser attrs(child);
            auto refresh = optional_u32(attrs, "refresh");
            if (!refresh) return std::unexpected(refresh.error());
            if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
            out.protocol_statuses.push_back({std::move(*error), *refresh, *kind});
        }
    }
    const NodeRef* list = first_child(*usync, "list");
    if (!list) return std::unexpected(missing_child("list"));
    if (const auto* users = list->children()) {
        out.users.reserve(users->size());
        for (const NodeRef& user : *users) {
            if (user.tag.view() != "user") continue;
            AttrParser attrs(user);
            UsyncUserResult entry;
            entry.jid = attrs.jid("jid", false);
            entry.pn_jid = attrs.jid("pn_jid", false);
            if (auto fault = noted(attrs)) return std::unexpected(std::move(*fault));
            bool has_contact = false;
            if (const auto* kids = user.children()) {
                entry.results.reserve(kids->size());
                for (const NodeRef& child : *kids) {
                    auto tag = usync_protocol_result_tag::from_str(child.tag.view());
                    if (!tag) continue;
                    auto result = parse_protocol_result(*tag, child);
                    if (!result) return std::unexpected(std::move(result.error()));
                    has_contact = has_contact || *tag == UsyncProtocolResultTag::Contact;
                    entry.results.push_back(std::move(*result));
                }
            }
            if (!entry.jid && !has_contact) continue;
            out.users.push_back(std::move(entry));
        }
    }
    return out;
}

}  // namespace usync

}  // namespace corvana_core
