#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Keys, modifiers and keyboard shortcuts.
namespace zorvane_ui {

// Keyboard modifiers, as held during an event or as named by a setting or a shortcut.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool meta = false;  // the logo key

    static constexpr Modifiers none() { return {}; }
    static constexpr Modifiers only_alt() { return {.alt = true}; }
    static constexpr Modifiers only_ctrl() { return {.ctrl = true}; }
    static constexpr Modifiers only_shift() { return {.shift = true}; }
    // The modifier of the application's shortcuts: Ctrl on this platform.
    static constexpr Modifiers command() { return {.ctrl = true}; }

    bool any() const { return alt || ctrl || shift || meta; }
    // Whether the command modifier is among these.
    bool command_held() const { return ctrl; }
    // True when `held` is exactly this setting. A setting that names no modifier matches
    // nothing, so an empty setting turns its feature off instead of claiming every plain event.
    bool matched_by(const Modifiers& held) const { return any() && held == *this; }
    // These held modifiers are exactly `pattern`.
    bool matches_exact(const Modifiers& pattern) const { return *this == pattern; }
    // These held modifiers fit `pattern` as a logical key binding: Shift and Alt that the pattern
    // does not name may be held as well (they often only pick the character, as Shift does for
    // "?"); Ctrl and the logo key must be as the pattern says.
    bool matches_logically(const Modifiers& pattern) const {
        return ctrl == pattern.ctrl && meta == pattern.meta && (shift || !pattern.shift) &&
               (alt || !pattern.alt);
    }

    friend constexpr Modifiers operator|(Modifiers a, Modifiers b) {
        return {a.alt || b.alt, a.ctrl || b.ctrl, a.shift || b.shift, a.meta || b.meta};
    }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// A logical key: what the key means on the user's keyboard layout, not where it sits.
enum class Key : std::uint8_t {
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    Escape,
    Tab,
    Backspace,
    Enter,
    Space,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,

    Colon,
    Comma,
    Backslash,
    Slash,
    Pipe,
    Questionmark,
    Exclamationmark,
    OpenBracket,
    CloseBracket,
    OpenCurlyBracket,
    CloseCurlyBracket,
    Backtick,
    Minus,
    Period,
    Plus,
    Equals,
    Semicolon,
    Quote,

    Num0,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,

    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,

    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
};

inline constexpr std::size_t key_count = static_cast<std::size_t>(Key::F20) + 1;

// The key's stable name, as settings store it: "ArrowUp", "Num0", "A", "F10", "Comma".
std::string_view key_name(Key key);
// What the user reads for the key: "↑", "0", "A", "F10", ",", "PgUp".
std::string_view key_symbol(Key key);
// The key of a stable name or a symbol; none for an unknown text. Letters may be lower case.
std::optional<Key> key_from_name(std::string_view text);

// A set of keys, such as those held down.
class KeySet {
  public:
    bool contains(Key key) const { return bits_.test(index(key)); }
    void insert(Key key) { bits_.set(index(key)); }
    void erase(Key key) { bits_.reset(index(key)); }
    void clear() { bits_.reset(); }
    bool empty() const { return bits_.none(); }
    std::size_t size() const { return bits_.count(); }

    friend bool operator==(const KeySet&, const KeySet&) = default;

  private:
    static std::size_t index(Key key) { return static_cast<std::size_t>(key); }
    std::bitset<key_count> bits_;
};

enum class ShortcutParseError : std::uint8_t {
    Empty,            // no text at all
    UnknownModifier,  // a part before the key is no modifier name
    UnknownKey,       // the last part names no key
};

std::string to_string(ShortcutParseError error);

// A key with the exact modifiers that trigger it.
struct KeyboardShortcut {
    Modifiers modifiers;
    Key key = Key::A;

    // Reads a text such as "Ctrl+Shift+K", "Ctrl++" or "Shift+F10". Modifier names ("Ctrl",
    // "Alt", "Shift", "Super", and "Cmd", "Meta" as other names) and key names ignore case.
    static std::expected<KeyboardShortcut, ShortcutParseError> parse(std::string_view text);

    // A press of `pressed` with exactly these modifiers held.
    bool matches(const Modifiers& held, Key pressed) const {
        return pressed == key && held.matches_exact(modifiers);
    }
    // A press of `pressed` with these modifiers held, and perhaps Shift or Alt besides.
    bool matches_logically(const Modifiers& held, Key pressed) const {
        return pressed == key && held.matches_logically(modifiers);
    }

    // The text the user reads: modifiers in the order Ctrl, Alt, Shift, Super, then the key's
    // symbol, joined by "+": "Ctrl+Shift+K", "Ctrl+,", "Alt+↓".
    std::string display_text() const;

    friend bool operator==(const KeyboardShortcut&, const KeyboardShortcut&) = default;
};

}  // namespace zorvane_ui
