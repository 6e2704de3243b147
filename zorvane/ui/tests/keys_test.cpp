#include "zorvane_ui/keys.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zorvane_ui {
namespace {

constexpr Modifiers ctrl = Modifiers::command();
constexpr Modifiers shift = Modifiers::only_shift();
constexpr Modifiers alt = Modifiers::only_alt();
constexpr Modifiers ctrl_shift = ctrl | shift;

TEST(KeyboardShortcut, ExactMatchingWantsTheVeryModifiersAndLogicalMatchingLetsShiftAndAltBe) {
    struct Case {
        const char* name;
        KeyboardShortcut shortcut;
        Modifiers held;
        Key pressed;
        bool exact;
        bool logical;
    };
    const Case cases[] = {
        {"the same modifiers", {ctrl, Key::K}, ctrl, Key::K, true, true},
        {"another key", {ctrl, Key::K}, ctrl, Key::L, false, false},
        {"Shift held besides", {ctrl, Key::F}, ctrl_shift, Key::F, false, true},
        {"Alt held besides", {ctrl, Key::F}, ctrl | alt, Key::F, false, true},
        {"Ctrl missing", {ctrl, Key::F}, Modifiers::none(), Key::F, false, false},
        {"Ctrl held besides",
         {Modifiers::none(), Key::Questionmark},
         ctrl,
         Key::Questionmark,
         false,
         false},
        {"Shift that types the ?",
         {Modifiers::none(), Key::Questionmark},
         shift,
         Key::Questionmark,
         false,
         true},
        {"the logo key held besides",
         {ctrl, Key::F},
         ctrl | Modifiers{.meta = true},
         Key::F,
         false,
         false},
        {"Shift named but not held", {ctrl_shift, Key::F}, ctrl, Key::F, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shortcut.matches(c.held, c.pressed), c.exact);
        EXPECT_EQ(c.shortcut.matches_logically(c.held, c.pressed), c.logical);
    }
}

TEST(KeyboardShortcut, ReadsAndWritesTheTextsUsersSee) {
    struct Case {
        std::string_view text;
        KeyboardShortcut shortcut;
        std::string_view shown;
    };
    const Case cases[] = {
        {"Ctrl+Shift+K", {ctrl_shift, Key::K}, "Ctrl+Shift+K"},
        {"shift+ctrl+k", {ctrl_shift, Key::K}, "Ctrl+Shift+K"},  // any order, any case
        {"Cmd+K", {ctrl, Key::K}, "Ctrl+K"},                     // the command modifier is Ctrl
        {"Ctrl++", {ctrl, Key::Plus}, "Ctrl++"},                 // the key may be the separator
        {"+", {Modifiers::none(), Key::Plus}, "+"},
        {"Ctrl+,", {ctrl, Key::Comma}, "Ctrl+,"},
        {"Ctrl+0", {ctrl, Key::Num0}, "Ctrl+0"},
        {"Shift+F10", {shift, Key::F10}, "Shift+F10"},
        {"Alt+ArrowDown", {alt, Key::ArrowDown}, "Alt+↓"},
        {"Super+Alt+Ctrl+Shift+PageUp",
         {{true, true, true, true}, Key::PageUp},
         "Ctrl+Alt+Shift+Super+PgUp"},
        {"?", {Modifiers::none(), Key::Questionmark}, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = KeyboardShortcut::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
        EXPECT_EQ(*parsed, c.shortcut);
        EXPECT_EQ(parsed->display_text(), c.shown);
        EXPECT_EQ(KeyboardShortcut::parse(c.shown), c.shortcut);  // what is shown reads back
    }
}

TEST(KeyboardShortcut, RefusesTextsThatNameNoShortcut) {
    struct Case {
        std::string_view text;
        ShortcutParseError error;
    };
    const Case cases[] = {
        {"", ShortcutParseError::Empty},
        {"Ctrl+", ShortcutParseError::UnknownKey},
        {"Ctrl+Banana", ShortcutParseError::UnknownKey},
        {"Hyper+K", ShortcutParseError::UnknownModifier},
        {"+K", ShortcutParseError::UnknownModifier},
        {"Ctrl++K", ShortcutParseError::UnknownModifier},
        {"++", ShortcutParseError::UnknownModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = KeyboardShortcut::parse(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
        EXPECT_FALSE(to_string(parsed.error()).empty());
    }
}

TEST(Keys, EveryKeyHasItsOwnNameAndSymbolAndBothLeadBackToIt) {
    std::set<std::string_view> names;
    std::set<std::string_view> symbols;
    for (std::size_t i = 0; i < key_count; ++i) {
        const auto key = static_cast<Key>(i);
        SCOPED_TRACE(key_name(key));
        EXPECT_TRUE(names.insert(key_name(key)).second);
        EXPECT_TRUE(symbols.insert(key_symbol(key)).second);
        EXPECT_EQ(key_from_name(key_name(key)), key);
        EXPECT_EQ(key_from_name(key_symbol(key)), key);
    }
    EXPECT_EQ(key_from_name("f20"), Key::F20);
    EXPECT_EQ(key_from_name("PgDn"), Key::PageDown);
    EXPECT_EQ(key_from_name("F21"), std::nullopt);
    EXPECT_EQ(key_from_name(""), std::nullopt);
}

}  // namespace
}  // namespace zorvane_ui
