#include "corvana_core/groups/group_metadata.hpp"

#include <limits>

#include "corvana_binary/parse_int.hpp"

namespace corvana_core::groups {

using corvana_binary::Jid;
using corvana_json::Value;

namespace {

// A non-negative JSON integer, or a string holding an unsigned decimal.
std::optional<std::uint64_t> usable_number(const Value* v) {
    if (!v) return std::nullopt;
    if (auto n = v->unsigned_integer()) return *n;
    if (const std::string* s = v->string()) {
        auto n = corvana_binary::parse_unsigned(*s, std::numeric_limits<std::uint64_t>::max());
        if (n) return *n;
    }
    return std::nullopt;
}

bool flag(const Value* v) {
    if (!v) return false;
    if (auto b = v->boolean()) return *b;
    const std::string* s = v->string();
    return s && (*s == "true" || *s == "1");
}

std::optional<Jid> address(const Value* v) {
    if (!v || !v->string()) return std::nullopt;
    auto jid = Jid::parse(*v->string());
    if (!jid) return std::nullopt;
    return std::move(*jid);
}

// The first key that is present, as the fallback chains read it.
const Value* first_of(const Value& object, std::string_view a, std::string_view b) {
    if (const Value* v = object.find(a)) return v;
    return object.find(b);
}

}  // namespace

std::optional<GroupMetadata> GroupMetadata::from_json(const Value& value,
                                                      bool is_default_subgroup) {
    auto id = address(value.find("id"));
    if (!id) return std::nullopt;

    GroupMetadata m;
    m.id = std::move(*id);
    m.is_default_subgroup = is_default_subgroup;

    const Value* subject = value.find("subject");
    if (subject && subject->string()) {
        m.subject = *subject->string();
    } else if (subject && subject->is_object()) {
        if (const Value* text = subject->find("value"); text && text->string())
            m.subject = *text->string();
    }

    // A present but unusable count is absent; it does not fall back.
    if (auto count =
            usable_number(first_of(value, "participants_count", "total_participants_count"));
        count && *count <= std::numeric_limits<std::uint32_t>::max())
        m.participants_count = static_cast<std::uint32_t>(*count);

    m.creation_time = usable_number(first_of(value, "creation", "creation_time"));
    if (!m.creation_time && subject)
        m.creation_time = usable_number(subject->find("creation_time"));

    // "owner" only when "creator" is missing; "subject"."creator" when neither gives an address.
    m.creator = address(first_of(value, "creator", "owner"));
    if (!m.creator && subject) m.creator = address(subject->find("creator"));

    m.general_chat = flag(value.find_path({"properties", "general_chat"}));
    m.hidden_group = flag(value.find_path({"properties", "hidden_group"}));
    return m;
}

Value GroupMetadata::to_json() const {
    Value out = Value::object();
    out.insert("id", id.to_string());
    out.insert("subject", subject);
    if (participants_count) out.insert("participants_count", *participants_count);
    if (creation_time) out.insert("creation", *creation_time);
    if (creator) out.insert("creator", creator->to_string());
    Value& properties = out.insert("properties", Value::object());
    properties.insert("general_chat", general_chat);
    properties.insert("hidden_group", hidden_group);
    return out;
}

}  // namespace corvana_core::groups
