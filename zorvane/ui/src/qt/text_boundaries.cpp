#include "qt/text_boundaries.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include "zorvane_ui/text_cursor.hpp"

namespace zorvane_ui::qt {
namespace {

// The text as UTF-16, with the character index at which each code unit starts (and the
// character count at the end).
struct Utf16Text {
    QString text;
    std::vector<std::size_t> char_of;
};

Utf16Text to_utf16(std::string_view text) {
    Utf16Text out;
    out.text.reserve(static_cast<qsizetype>(text.size()));
    out.char_of.reserve(text.size() + 1);
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); ++chars) {
        const DecodedChar decoded = decode_char(text, at);
        const char32_t cp = decoded.chr;
        if (QChar::requiresSurrogates(cp)) {
            out.text.append(QChar(QChar::highSurrogate(cp)));
            out.text.append(QChar(QChar::lowSurrogate(cp)));
            out.char_of.push_back(chars);
            out.char_of.push_back(chars);
        } else {
            out.text.append(QChar(static_cast<char16_t>(cp)));
            out.char_of.push_back(chars);
        }
        at += decoded.length;
    }
    out.char_of.push_back(chars);
    return out;
}

}  // namespace

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
    const Utf16Text utf16 = to_utf16(text);
    std::vector<std::size_t> out;
    out.push_back(0);
    if (utf16.text.isEmpty()) return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, utf16.text);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        out.push_back(utf16.char_of[static_cast<std::size_t>(at)]);
    if (out.back() != utf16.char_of.back()) out.push_back(utf16.char_of.back());
    return out;
}

std::vector<CharRange> word_ranges(std::string_view text) {
    const Utf16Text utf16 = to_utf16(text);
    std::vector<CharRange> out;
    if (utf16.text.isEmpty()) return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, utf16.text);
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t start = none;
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        const auto reasons = finder.boundaryReasons();
        const std::size_t chars = utf16.char_of[static_cast<std::size_t>(at)];
        if (start != none && reasons.testFlag(QTextBoundaryFinder::EndOfItem)) {
            out.push_back({start, chars});
            start = none;
        }
        if (reasons.testFlag(QTextBoundaryFinder::StartOfItem)) start = chars;
    }
    return out;
}

}  // namespace zorvane_ui::qt
