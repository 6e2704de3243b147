#include "halvo_app/i18n.hpp"

#include <array>
#include <atomic>
#include <vector>

#include "environment.hpp"
#include "locales.hpp"

namespace halvo::i18n {

namespace {

struct Entry {
    std::string_view code;
    std::string_view native_name;
};

// In the order of `Language`.
constexpr std::array<Entry, 11> languages = {{
    {"en", "English"},
    {"pt-BR", "Português (Brasil)"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"it", "Italiano"},
    {"fr", "Français"},
    {"ru", "Русский"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"tr", "Türkçe"},
    {"id", "Bahasa Indonesia"},
}};

std::atomic<std::uint8_t> current{static_cast<std::uint8_t>(Language::English)};

bool all_letters(std::string_view text) {
    for (const char c : text)
        if (c < 'a' || c > 'z') return false;
    return true;
}

struct LocaleTag {
    std::string language;
    std::string script;
    std::string region;
};

std::optional<LocaleTag> parse_locale(std::string_view name) {
    std::string text;
    for (const char c : name) {
        if (c == '.' || c == '@') break;
        text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-' || text[i] == '_') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.empty() || parts[0].size() != 2 || !all_letters(parts[0])) return std::nullopt;
    LocaleTag tag{parts[0], {}, {}};
    std::size_t next = 1;
    if (next < parts.size() && parts[next].size() == 4 && all_letters(parts[next]))
        tag.script = parts[next++];
    if (next < parts.size()) tag.region = parts[next];
    return tag;
}

std::optional<Language> language_of(const LocaleTag& tag) {
    const std::string_view language = tag.language;
    if (language == "pt") return Language::PortugueseBrazil;  // every Portuguese
    // Every other language but Chinese has the bare two-letter language as its code.
    if (language != "zh") return from_code(language);
    if (tag.script == "hans") return Language::ChineseSimplified;
    if (tag.script == "hant") return Language::ChineseTraditional;
    const std::string_view region = tag.region;
    if (region == "tw" || region == "hk" || region == "mo" || region == "cht")
        return Language::ChineseTraditional;
    return Language::ChineseSimplified;
}

}  // namespace

namespace detail {

std::vector<std::string> preferred_locales(const halvo::detail::Variable& variable) {
    std::vector<std::string> locales;
    if (auto list = variable("LANGUAGE")) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= list->size(); ++i) {
            if (i == list->size() || (*list)[i] == ':') {
                if (i > start) locales.push_back(list->substr(start, i - start));
                start = i + 1;
            }
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = variable(name); value && !value->empty()) {
            locales.push_back(*value);
            break;
        }
    }
    return locales;
}

}  // namespace detail

std::string_view code(Language language) {
    return languages[static_cast<std::size_t>(language)].code;
}

std::optional<Language> from_code(std::string_view code) {
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (languages[i].code == code) return static_cast<Language>(i);
    return std::nullopt;
}

std::string_view native_name(Language language) {
    return languages[static_cast<std::size_t>(language)].native_name;
}

const TranslationCatalog* catalog(Language) {
    return nullptr;
}

Language language_from_locales(std::span<const std::string> locales) {
    for (const auto& name : locales) {
        const auto tag = parse_locale(name);
        if (!tag) continue;
        if (const auto language = language_of(*tag)) return *language;
    }
    return Language::English;
}

Language language_from_system() {
    static const Language chosen =
        language_from_locales(detail::preferred_locales(halvo::detail::process_variable));
    return chosen;
}

void set_current_language(Language language) {
    current.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

Language current_language() {
    const std::uint8_t value = current.load(std::memory_order_relaxed);
    return value <= static_cast<std::uint8_t>(Language::Indonesian) ? static_cast<Language>(value)
                                                                    : Language::English;
}

std::string_view translate(std::string_view english) {
    const TranslationCatalog* translations = catalog(current_language());
    return translations ? translations->translate(english, std::nullopt) : english;
}

}  // namespace halvo::i18n
