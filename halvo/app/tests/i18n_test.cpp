#include "halvo_app/i18n.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "locales.hpp"

namespace halvo::i18n {
namespace {

TEST(Language, CodesAreExactWithTheirCase) {
    for (std::uint8_t value = 0; value <= 10; ++value) {
        const auto language = static_cast<Language>(value);
        EXPECT_EQ(from_code(code(language)), language) << code(language);
    }
    EXPECT_EQ(code(Language::PortugueseBrazil), "pt-BR");
    EXPECT_EQ(code(Language::ChineseTraditional), "zh-Hant");
    EXPECT_EQ(native_name(Language::German), "Deutsch");
    for (const char* refused : {"pt-br", "pt", "EN", "English", "zh", ""})
        EXPECT_EQ(from_code(refused), std::nullopt) << refused;
}

TEST(Language, FirstSupportedPreferenceWins) {
    struct Case {
        std::vector<std::string> locales;
        Language language;
    };
    const Case cases[] = {
        {{"fr_CA.UTF-8", "en_US.UTF-8"}, Language::French},
        {{"en_GB", "de_DE"}, Language::English},
        {{"zh-Hant"}, Language::ChineseTraditional},
        {{"zh_HK.UTF-8"}, Language::ChineseTraditional},
        {{"zh_Hant_CN"}, Language::ChineseTraditional},  // the script decides before the region
        {{"zh_CN.GB2312"}, Language::ChineseSimplified},
        {{"zh"}, Language::ChineseSimplified},
        {{"zh-Latn"}, Language::ChineseSimplified},
        {{"zh-Latn-TW"}, Language::ChineseTraditional},
        {{"pt_PT.UTF-8@euro"}, Language::PortugueseBrazil},
        {{"nl_NL", "ja_JP"}, Language::English},
        {{"C", "POSIX", "tr_TR"}, Language::Turkish},  // names that do not parse are passed over
        {{"deu_DE", "ru"}, Language::Russian},
        {{}, Language::English},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locales.empty() ? std::string("(none)") : c.locales.front());
        EXPECT_EQ(language_from_locales(c.locales), c.language);
    }
}

TEST(Language, PreferencesComeFromLanguageThenTheMessagesLocale) {
    using Variables = std::map<std::string, std::string>;
    const auto preferred = [](Variables variables) {
        return detail::preferred_locales([&](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            if (found == variables.end()) return std::nullopt;
            return found->second;
        });
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(preferred({{"LANGUAGE", "de:fr::it"}, {"LANG", "es_ES.UTF-8"}}),
              (List{"de", "fr", "it", "es_ES.UTF-8"}));
    EXPECT_EQ(preferred({{"LC_ALL", "ru_RU"}, {"LC_MESSAGES", "tr_TR"}, {"LANG", "id_ID"}}),
              (List{"ru_RU"}));
    EXPECT_EQ(preferred({{"LC_ALL", ""}, {"LC_MESSAGES", "tr_TR"}, {"LANG", "id_ID"}}),
              (List{"tr_TR"}));
    EXPECT_EQ(preferred({}), List{});
}

TEST(Translation, EnglishTextsComeBackUnchanged) {
    EXPECT_EQ(current_language(), Language::English);
    const std::string_view text = "Reply sent to {name}";
    EXPECT_EQ(translate(text).data(), text.data());  // the same text, not a copy
    // No catalogue exists yet: every language shows the English text.
    set_current_language(Language::German);
    EXPECT_EQ(current_language(), Language::German);
    EXPECT_EQ(translate(text), text);
    set_current_language(Language::English);
    for (std::uint8_t value = 0; value <= 10; ++value)
        EXPECT_EQ(catalog(static_cast<Language>(value)), nullptr);
}

}  // namespace
}  // namespace halvo::i18n
