#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/text.hpp"

// The text a widget shows: plain, formatted as a whole, or already laid out.
namespace zorvane_ui {

class Fonts;

// Text with one format for all of it; what it does not set comes from the style.
class RichText {
  public:
    RichText() = default;
    RichText(std::string text) : text_(std::move(text)) {}  // NOLINT: plain text is rich text
    RichText(std::string_view text) : text_(text) {}        // NOLINT
    RichText(const char* text) : text_(text) {}             // NOLINT

    const std::string& text() const { return text_; }

    RichText& size(float points) { return set(size_, points); }
    RichText& family(std::string family) { return set(family_, std::move(family)); }
    RichText& text_style(TextStyle style) { return set(text_style_, std::move(style)); }
    RichText& small() { return text_style(TextStyle::small()); }
    RichText& heading() { return text_style(TextStyle::heading()); }
    RichText& monospace() { return text_style(TextStyle::monospace()); }
    RichText& color(Color32 color) { return set(color_, color); }
    RichText& background(Color32 color) { return set(background_, color); }
    RichText& line_height(float points) { return set(line_height_, points); }
    RichText& weight(std::uint16_t weight) { return set(weight_, weight); }
    RichText& strong() { return set(strong_, true); }  // the strong text colour
    RichText& weak() { return set(weak_, true); }      // the weak text colour
    RichText& italics() { return set(italic_, true); }
    RichText& underline() { return set(underline_, true); }
    RichText& strikethrough() { return set(strikethrough_, true); }

    // Whether the text carries a colour of its own, which state looks must not replace.
    bool has_own_color() const { return color_ || strong_ || weak_; }

    // The format this text gets within `style`, for a widget whose own default is `fallback`
    // and whose state gives `color`.
    TextFormat format(const Style& style, const TextStyle& fallback, Color32 color) const;

  private:
    template <class T, class V>
    RichText& set(T& field, V&& value) {
        field = std::forward<V>(value);
        return *this;
    }

    std::string text_;
    std::optional<float> size_;
    std::optional<std::string> family_;
    std::optional<TextStyle> text_style_;
    std::optional<Color32> color_;
    std::optional<Color32> background_;
    std::optional<float> line_height_;
    std::optional<std::uint16_t> weight_;
    bool strong_ = false;
    bool weak_ = false;
    bool italic_ = false;
    bool underline_ = false;
    bool strikethrough_ = false;
};

// How text that is wider than its room behaves.
enum class TextWrapMode : std::uint8_t {
    Extend,    // one row per line, as wide as it needs
    Wrap,      // rows break at the room's width
    Truncate,  // one row, cut with an ellipsis at the room's width
};

// Any text a widget can show. Plain strings convert to it.
class WidgetText {
  public:
    WidgetText() = default;
    WidgetText(std::string text) : kind_(RichText(std::move(text))) {}  // NOLINT
    WidgetText(std::string_view text) : kind_(RichText(text)) {}        // NOLINT
    WidgetText(const char* text) : kind_(RichText(text)) {}             // NOLINT
    WidgetText(RichText text) : kind_(std::move(text)) {}               // NOLINT
    // A job with formats of its own: the style changes nothing in it.
    WidgetText(LayoutJob job) : kind_(std::move(job)) {}  // NOLINT
    // Laid out already: it is shown as it is, whatever the room.
    WidgetText(std::shared_ptr<const Galley> galley) : kind_(std::move(galley)) {}  // NOLINT

    std::string_view text() const;
    bool is_empty() const { return text().empty(); }
    bool has_own_color() const;

    // Lays the text out for a widget: `fallback` is the widget's text style, `color` its text
    // colour, `wrap_width` the room. A galley is handed back as it is.
    std::shared_ptr<const Galley> layout(Fonts& fonts, const Style& style,
                                         const TextStyle& fallback, Color32 color,
                                         TextWrapMode mode, float wrap_width) const;

  private:
    std::variant<RichText, LayoutJob, std::shared_ptr<const Galley>> kind_;
};

}  // namespace zorvane_ui
