#include "corvana_core/iq/privacy_kinds.hpp"

#include <array>
#include <utility>

namespace corvana_core {

namespace {

constexpr std::array<std::string_view, 9> category_texts{
    "last", "online", "profile", "status", "groupadd", "readreceipts", "calladd", "messages", "defense"};
constexpr std::array<std::string_view, 8> value_texts{
    "all", "contacts", "none", "contact_blacklist", "match_last_seen", "known", "off", "on_standard"};

template <class Kind, std::size_t N>
std::variant<Kind, std::string> read(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text) return static_cast<Kind>(i);
    return std::string(text);
}

template <class Kind, std::size_t N>
std::string_view write(const std::array<std::string_view, N>& texts, const std::variant<Kind, std::string>& value) {
    if (const Kind* known = std::get_if<Kind>(&value)) return texts[static_cast<std::size_t>(*known)];
    return std::get<std::string>(value);
}

}  // namespace

PrivacyCategory PrivacyCategory::from_text(std::string_view text) {
    return {read<Known>(category_texts, text)};
}

std::string_view PrivacyCategory::text() const { return write(category_texts, value); }

PrivacyValue PrivacyValue::from_text(std::string_view text) { return {read<Known>(value_texts, text)}; }

std::string_view PrivacyValue::text() const { return write(value_texts, value); }

}  // namespace corvana_core
