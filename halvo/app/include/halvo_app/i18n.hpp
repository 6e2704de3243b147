#pragma once

// The interface language and the translation of interface texts. Every text is written in
// English in the code, and the English text is the key of its translations.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvo {

// The interface languages, in their fixed order (the order is the value).
enum class Language : std::uint8_t {
    English = 0,
    PortugueseBrazil = 1,
    German = 2,
    Spanish = 3,
    Italian = 4,
    French = 5,
    Russian = 6,
    ChineseSimplified = 7,
    ChineseTraditional = 8,
    Turkish = 9,
    Indonesian = 10,
};

// The translations of one language. Catalogues hold no state; one instance per language lives
// for the whole run, and the texts they hand out live as long.
class TranslationCatalog {
  public:
    virtual ~TranslationCatalog() = default;
    // The translation of `english` (under `context`, when given), or `english` itself.
    virtual std::string_view translate(std::string_view english,
                                       std::optional<std::string_view> context) const = 0;
    // The template for `count`, or the English singular for 1 and plural otherwise.
    virtual std::string_view plural(std::uint32_t count, std::string_view singular,
                                    std::string_view plural,
                                    std::optional<std::string_view> context) const = 0;
};

}  // namespace halvo

namespace halvo::i18n {

// The language's code as the settings file spells it: "en", "pt-BR", "de", "es", "it", "fr",
// "ru", "zh-Hans", "zh-Hant", "tr", "id".
std::string_view code(Language language);
// The language of exactly one of those codes, compared with their case; else none.
std::optional<Language> from_code(std::string_view code);
// The language's own name for itself, as the language chooser shows it.
std::string_view native_name(Language language);

// The catalogue of a language; none for English, the source language. No catalogue has been
// written yet, so every language shows its English texts.
const TranslationCatalog* catalog(Language language);

// The interface language that fits the system: the first of the user's preferred languages that
// the interface speaks, else English. On this platform the preferences are the entries of
// LANGUAGE (separated by ":") followed by the locale of messages: LC_ALL, else LC_MESSAGES, else
// LANG. Read once per process.
Language language_from_system();

// The same for a given list of locale names ("pt_PT.UTF-8", "zh-Hant-TW", "de"): each is
// lower-cased, cut at "." or "@" and split at "-" or "_" into a two-letter language, an optional
// four-letter script and an optional region. Names that do not parse are passed over.
Language language_from_locales(std::span<const std::string> locales);

// The process-wide language in force, for code that has no application state at hand. English
// until the start-up sets it.
void set_current_language(Language language);
Language current_language();

// `english` in the current language; the text itself for English or when the catalogue lacks it.
// Placeholders such as "{}" stay for the caller to fill after translating.
std::string_view translate(std::string_view english);

}  // namespace halvo::i18n
