#include "corvana_core/order.hpp"

#include <algorithm>
#include <limits>

namespace corvana_core::order {

namespace {

std::int64_t row_value(std::span<const RowValue> rows, std::string_view key) {
    for (const RowValue& row : rows) {
        if (row.key == key) return row.value;
    }
    return 0;
}

std::string_view display_label(const LabelTexts& texts) {
    if (texts.first && !texts.first->empty()) return *texts.first;
    if (texts.second && !texts.second->empty()) return *texts.second;
    return texts.required;
}

std::string_view without_tildes(std::string_view name) {
    name.remove_prefix(std::min(name.find_first_not_of('~'), name.size()));
    return name;
}

// The last component of a path, ignoring trailing separators and "." components; none when
// that is "..", or when there is no component at all.
std::optional<std::string_view> file_name(std::string_view path) {
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.empty()) return std::nullopt;
        const std::size_t slash = path.rfind('/');
        const std::string_view last =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == ".") {
            // "./x" and "x/." name x; a lone "." names nothing.
            if (slash == std::string_view::npos) return std::nullopt;
            path = path.substr(0, slash);
            continue;
        }
        if (last == "..") return std::nullopt;
        return last;
    }
}

std::size_t manifest_position(std::span<const std::string> names, std::string_view path) {
    const auto name = file_name(path);
    if (!name) return std::numeric_limits<std::size_t>::max();
    const auto found = std::find(names.begin(), names.end(), *name);
    if (found == names.end()) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(found - names.begin());
}

}  // namespace

bool by_lowercase(std::string_view a, std::string_view b) {
    return text::to_lowercase(a) < text::to_lowercase(b);
}

bool by_folded(const TextFolder& folder, std::string_view a, std::string_view b) {
    return folder.fold(a) < folder.fold(b);
}

bool by_sender_name(const SenderNames& names, const TextFolder& folder,
                    const corvana_binary::Jid& a, const corvana_binary::Jid& b) {
    return folder.fold(names.sender_name(a)) < folder.fold(names.sender_name(b));
}

bool by_folded_label_then_key(const TextFolder& folder, const KeyLabel& a, const KeyLabel& b) {
    const std::string label_a = folder.fold(a.label);
    const std::string label_b = folder.fold(b.label);
    if (label_a != label_b) return label_a < label_b;
    return a.key < b.key;
}

bool by_row_value_then_name(const TextFolder& folder, std::span<const RowValue> rows,
                            const KeyName& a, const KeyName& b) {
    const std::int64_t value_a = row_value(rows, a.key);
    const std::int64_t value_b = row_value(rows, b.key);
    if (value_a != value_b) return value_a > value_b;
    return folder.fold(a.name) < folder.fold(b.name);
}

bool by_display_label(const LabelTexts& a, const LabelTexts& b) {
    return by_lowercase(display_label(a), display_label(b));
}

bool by_member_name(std::string_view a, std::string_view b) {
    return by_lowercase(without_tildes(a), without_tildes(b));
}

bool by_manifest_position(std::span<const std::string> names, std::string_view a,
                          std::string_view b) {
    return manifest_position(names, a) < manifest_position(names, b);
}

}  // namespace corvana_core::order
