#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zorvane_ui/text.hpp"

namespace zorvane_ui {

// Adjustments of one font so that it sits well beside the others of its family.
struct FontTweak {
    // Size factor. The text engine can scale only the first font of a family, so this acts there.
    float scale = 1.0f;
    float y_offset_factor = 0.0f;  // moves glyphs down by this share of the text size
    float y_offset = 0.0f;         // and by this many points

    friend bool operator==(const FontTweak&, const FontTweak&) = default;
};

// The bytes of an OpenType or TrueType font file, or of a collection of such fonts.
struct FontData {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;  // keeps `bytes` alive; empty for data that lives forever
    FontTweak tweak;
    // Which font of a collection this is; 0 for a file of one font. Several entries may name
    // different faces of the same bytes.
    std::uint32_t index = 0;

    static FontData from_static(std::span<const std::uint8_t> bytes, FontTweak tweak = {});
    static FontData from_owned(std::vector<std::uint8_t> bytes, FontTweak tweak = {});
};

// Named fonts and the families that list them. A family's fonts are tried in order for each
// character; what none of them has comes from the system's fonts. Every named font reaches the
// text engine, so a bold or italic face serves formats that ask for that style even when no
// family lists it.
struct FontDefinitions {
    std::map<std::string, FontData, std::less<>> font_data;
    std::map<std::string, std::vector<std::string>, std::less<>> families;

    // The toolkit's own fonts, built into the program: Inter (regular, italic, medium, semibold,
    // bold, bold italic) then Noto Color Emoji for "proportional"; DejaVu Sans Mono then Noto
    // Color Emoji for "monospace"; both fall back to DejaVu Sans (Arabic, Hebrew, symbols) and
    // then WenQuanYi Micro Hei (Chinese, Japanese, Korean).
    static FontDefinitions builtin();
};

// The vertical measures of a format's first font at its size, in points.
struct FontMetrics {
    float ascent = 0.0f;
    float descent = 0.0f;  // positive, below the baseline
    float line_gap = 0.0f;

    float row_height() const { return ascent + descent + line_gap; }
    friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

struct FontError {
    struct EmptyFontData {
        std::string font;
    };
    struct UnknownFontFormat {
        std::string font;
    };
    struct UnknownFont {
        std::string family;
        std::string font;
    };
    struct NoSuchFace {
        std::string font;
        std::uint32_t index = 0;
    };
    std::variant<EmptyFontData, UnknownFontFormat, UnknownFont, NoSuchFace> kind;

    std::string to_string() const;
};

// The fonts of the interface and the layout cache.
//
// Safe to use from any thread. Cache hits take only the cache lock; a miss lays the text out
// without holding it, so a long text shaped on one thread does not stall hits on another (two
// threads missing on the same job both shape it, and the first result is kept). Shaping and
// painting share one process-wide lock, because the text engine's fonts are shared objects that
// galleys keep.
//
// The fonts reach the text engine on first use, which must come after the GUI application
// started.
class Fonts {
  public:
    Fonts();  // the built-in definitions
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Replaces the definitions and empties the cache; on an error nothing changes.
    std::expected<void, FontError> set_definitions(FontDefinitions definitions);
    FontDefinitions definitions() const;

    // The galley of `job`: the cached one when an equal job was laid out and is still cached.
    std::shared_ptr<const Galley> layout(const LayoutJob& job);
    std::shared_ptr<const Galley> layout(LayoutJob&& job);

    FontMetrics metrics(const TextFormat& format);

    // Ends a frame of the cache: drops the galleys that no layout call asked for since the
    // previous end. Call once per outermost frame.
    void end_frame();
    std::size_t cached_galleys() const;
    // How many paragraphs the text engine has shaped for this cache's layouts so far. A text of
    // several paragraphs is laid out paragraph by paragraph through the cache, so that an edit
    // shapes only the paragraph it touched.
    std::uint64_t paragraphs_shaped() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zorvane_ui

template <>
struct fmt::formatter<zorvane_ui::FontError> : fmt::formatter<std::string_view> {
    auto format(const zorvane_ui::FontError& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
