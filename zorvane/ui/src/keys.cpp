#include "zorvane_ui/keys.hpp"

#include <array>
#include <utility>

namespace zorvane_ui {
namespace {

struct KeyText {
    std::string_view name;
    std::string_view symbol;
};

// Indexed by the key's value; the order must follow the enum.
constexpr std::array<KeyText, key_count> key_texts{{
    {"ArrowDown", "↓"},
    {"ArrowLeft", "←"},
    {"ArrowRight", "→"},
    {"ArrowUp", "↑"},
    {"Escape", "Escape"},
    {"Tab", "Tab"},
    {"Backspace", "Backspace"},
    {"Enter", "Enter"},
    {"Space", "Space"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PgUp"},
    {"PageDown", "PgDn"},

    {"Colon", ":"},
    {"Comma", ","},
    {"Backslash", "\\"},
    {"Slash", "/"},
    {"Pipe", "|"},
    {"Questionmark", "?"},
    {"Exclamationmark", "!"},
    {"OpenBracket", "["},
    {"CloseBracket", "]"},
    {"OpenCurlyBracket", "{"},
    {"CloseCurlyBracket", "}"},
    {"Backtick", "`"},
    {"Minus", "-"},
    {"Period", "."},
    {"Plus", "+"},
    {"Equals", "="},
    {"Semicolon", ";"},
    {"Quote", "'"},

    {"Num0", "0"},
    {"Num1", "1"},
    {"Num2", "2"},
    {"Num3", "3"},
    {"Num4", "4"},
    {"Num5", "5"},
    {"Num6", "6"},
    {"Num7", "7"},
    {"Num8", "8"},
    {"Num9", "9"},

    {"A", "A"},
    {"B", "B"},
    {"C", "C"},
    {"D", "D"},
    {"E", "E"},
    {"F", "F"},
    {"G", "G"},
    {"H", "H"},
    {"I", "I"},
    {"J", "J"},
    {"K", "K"},
    {"L", "L"},
    {"M", "M"},
    {"N", "N"},
    {"O", "O"},
    {"P", "P"},
    {"Q", "Q"},
    {"R", "R"},
    {"S", "S"},
    {"T", "T"},
    {"U", "U"},
    {"V", "V"},
    {"W", "W"},
    {"X", "X"},
    {"Y", "Y"},
    {"Z", "Z"},

    {"F1", "F1"},
    {"F2", "F2"},
    {"F3", "F3"},
    {"F4", "F4"},
    {"F5", "F5"},
    {"F6", "F6"},
    {"F7", "F7"},
    {"F8", "F8"},
    {"F9", "F9"},
    {"F10", "F10"},
    {"F11", "F11"},
    {"F12", "F12"},
    {"F13", "F13"},
    {"F14", "F14"},
    {"F15", "F15"},
    {"F16", "F16"},
    {"F17", "F17"},
    {"F18", "F18"},
    {"F19", "F19"},
    {"F20", "F20"},
}};

static_assert(key_texts[static_cast<std::size_t>(Key::Quote)].name == "Quote");
static_assert(key_texts[static_cast<std::size_t>(Key::Num0)].name == "Num0");
static_assert(key_texts[static_cast<std::size_t>(Key::A)].name == "A");
static_assert(key_texts[static_cast<std::size_t>(Key::F1)].name == "F1");

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Sets the modifier that `name` names; false when it names none.
bool add_modifier(std::string_view name, Modifiers& modifiers) {
    if (equal_ignoring_case(name, "ctrl") || equal_ignoring_case(name, "cmd"))
        modifiers.ctrl = true;
    else if (equal_ignoring_case(name, "alt"))
        modifiers.alt = true;
    else if (equal_ignoring_case(name, "shift"))
        modifiers.shift = true;
    else if (equal_ignoring_case(name, "super") || equal_ignoring_case(name, "meta"))
        modifiers.meta = true;
    else
        return false;
    return true;
}

}  // namespace

std::string_view key_name(Key key) {
    const auto index = static_cast<std::size_t>(key);
    return index < key_count ? key_texts[index].name : std::string_view{};
}

std::string_view key_symbol(Key key) {
    const auto index = static_cast<std::size_t>(key);
    return index < key_count ? key_texts[index].symbol : std::string_view{};
}

std::optional<Key> key_from_name(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < key_count; ++i) {
        if (equal_ignoring_case(text, key_texts[i].name) ||
            equal_ignoring_case(text, key_texts[i].symbol))
            return static_cast<Key>(i);
    }
    return std::nullopt;
}

std::string to_string(ShortcutParseError error) {
    switch (error) {
        case ShortcutParseError::Empty:
            return "the shortcut is empty";
        case ShortcutParseError::UnknownModifier:
            return "the shortcut names an unknown modifier";
        case ShortcutParseError::UnknownKey:
            return "the shortcut names an unknown key";
    }
    return "the shortcut cannot be read";
}

std::expected<KeyboardShortcut, ShortcutParseError> KeyboardShortcut::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(ShortcutParseError::Empty);
    // The key comes last; it may itself be "+", as in "Ctrl++".
    std::string_view key_text;
    std::string_view rest;
    bool has_modifiers = true;
    if (text == "+") {
        has_modifiers = false;
        key_text = text;
    } else if (text.ends_with("++")) {
        key_text = text.substr(text.size() - 1);
        rest = text.substr(0, text.size() - 2);
    } else if (const auto plus = text.rfind('+'); plus != std::string_view::npos) {
        key_text = text.substr(plus + 1);
        rest = text.substr(0, plus);
    } else {
        key_text = text;
        has_modifiers = false;
    }

    KeyboardShortcut shortcut;
    while (has_modifiers) {
        const auto plus = rest.find('+');
        if (!add_modifier(rest.substr(0, plus), shortcut.modifiers))
            return std::unexpected(ShortcutParseError::UnknownModifier);
        if (plus == std::string_view::npos) break;
        rest = rest.substr(plus + 1);
    }
    const auto key = key_from_name(key_text);
    if (!key) return std::unexpected(ShortcutParseError::UnknownKey);
    shortcut.key = *key;
    return shortcut;
}

std::string KeyboardShortcut::display_text() const {
    std::string text;
    const auto add = [&text](std::string_view part) {
        if (!text.empty()) text += '+';
        text += part;
    };
    if (modifiers.ctrl) add("Ctrl");
    if (modifiers.alt) add("Alt");
    if (modifiers.shift) add("Shift");
    if (modifiers.meta) add("Super");
    add(key_symbol(key));
    return text;
}

}  // namespace zorvane_ui
