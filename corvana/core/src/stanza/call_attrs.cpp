#include "corvana_core/stanza/call_attrs.hpp"

namespace corvana_core::call_stanza {

using corvana_binary::Attrs;

namespace {

std::unexpected<Error> fail(const char* message) { return std::unexpected(Error(message)); }

}  // namespace

std::expected<std::string, Error> required_str_attr(const Attrs& attrs, std::string_view key) {
    const auto* value = attrs.find(key);
    if (!value) return fail("missing group-call string attribute");
    std::string text = value->to_string();
    if (text.empty()) return fail("missing group-call string attribute");
    return text;
}

std::expected<std::uint32_t, Error> required_u32_attr(const Attrs& attrs, std::string_view key) {
    auto value = optional_u32_attr(attrs, key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return fail("missing group-call integer attribute");
    return **value;
}

std::expected<std::optional<std::uint32_t>, Error> optional_u32_attr(const Attrs& attrs,
                                                                     std::string_view key) {
    const auto* value = attrs.find(key);
    if (!value) return std::nullopt;
    auto n = corvana_binary::parse_unsigned(value->to_string(), UINT32_MAX);
    if (!n) return fail("invalid group-call integer attribute");
    return static_cast<std::uint32_t>(*n);
}

std::expected<corvana_binary::Jid, Error> required_jid_attr(corvana_binary::AttrParser& parser,
                                                            std::string_view key) {
    auto jid = parser.jid(key, false);
    if (!jid) return fail("missing or invalid group-call jid");
    return *std::move(jid);
}

bool flag_attr(const Attrs& attrs, std::string_view key) {
    const auto* value = attrs.find(key);
    if (!value) return false;
    if (const auto* text = value->text()) return text->view() == "1";
    return false;  // an address is never the text "1"
}

bool av_upgradable_flag(const Attrs* attrs) { return attrs && flag_attr(*attrs, "av-upgradable"); }

std::expected<bool, Error> call_link_media(std::string_view media) {
    if (media == "audio") return false;
    if (media == "video") return true;
    return fail("unsupported call-link media");
}

std::expected<void, Error> reject_unexpected_attrs(corvana_binary::AttrParser& parser) {
    if (parser.errors().empty()) return {};
    (void)parser.take_errors();
    return fail("unexpected group-call attributes");
}

}  // namespace corvana_core::call_stanza
