#pragma once

// The comparison rules by which the interface sorts its lists of names, contacts, members and
// sticker files. Each tells whether its first item sorts before its second in an ascending sort.
// After folding or lower-casing, texts compare byte by byte, a prefix first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvana_binary/jid.hpp"
#include "corvana_core/text.hpp"

namespace corvana_core::order {

using text::TextFolder;

// The display name of an address for the active account, the account's own address showing as
// the translated "You". The application supplies it.
class SenderNames {
  public:
    virtual ~SenderNames() = default;
    virtual std::string sender_name(const corvana_binary::Jid& address) const = 0;
};

// A list entry known by a key text and shown with a label.
struct KeyLabel {
    std::string_view key;
    std::string_view label;
};

// A list entry known by a key text and shown with a name.
struct KeyName {
    std::string_view key;
    std::string_view name;
};

// A value the caller holds for a key text (the chat list's rows).
struct RowValue {
    std::string_view key;
    std::int64_t value = 0;
};

// A record shown by the first present, non-empty text of `first`, `second`, `required`.
struct LabelTexts {
    std::string_view required;
    std::optional<std::string_view> first;
    std::optional<std::string_view> second;
};

bool by_lowercase(std::string_view a, std::string_view b);
bool by_folded(const TextFolder& folder, std::string_view a, std::string_view b);
bool by_sender_name(const SenderNames& names, const TextFolder& folder,
                    const corvana_binary::Jid& a, const corvana_binary::Jid& b);
// Folded label, then key.
bool by_folded_label_then_key(const TextFolder& folder, const KeyLabel& a, const KeyLabel& b);
// The rows' value for the key, larger first, a key without a row counting as 0 (the first row
// with the key counts); then the folded name.
bool by_row_value_then_name(const TextFolder& folder, std::span<const RowValue> rows,
                            const KeyName& a, const KeyName& b);
bool by_display_label(const LabelTexts& a, const LabelTexts& b);
// Lowercased, leading "~" removed.
bool by_member_name(std::string_view a, std::string_view b);
// The position of the path's file name in `names`; a path whose name is not listed, or that has
// none, comes after every listed one, and two such paths are equal.
bool by_manifest_position(std::span<const std::string> names, std::string_view a,
                          std::string_view b);

}  // namespace corvana_core::order
