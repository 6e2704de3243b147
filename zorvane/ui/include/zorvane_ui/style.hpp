#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/text.hpp"

// How widgets look: colours, strokes, spacing, text sizes and timing, in one record.
namespace zorvane_ui {

class Context;
struct Response;

// The look of a widget in one state.
struct WidgetVisuals {
    Color32 bg_fill = transparent;       // the background of framed widgets (a check box's box)
    Color32 weak_bg_fill = transparent;  // the background of buttons and other large surfaces
    Stroke bg_stroke;                    // the widget's outline
    CornerRadius corner_radius;
    Stroke fg_stroke;        // text and marks (a check mark, a slider's knob outline)
    float expansion = 0.0f;  // how far the background grows past the widget's rectangle

    Color32 text_color() const { return fg_stroke.color; }

    friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

// The looks of widgets by state.
struct Widgets {
    WidgetVisuals noninteractive;  // labels, frames, separators
    WidgetVisuals inactive;        // interactive, at rest
    WidgetVisuals hovered;
    WidgetVisuals active;  // pressed or dragged
    WidgetVisuals open;    // a menu or drop-down that is open
    WidgetVisuals disabled;

    // The look of an interactive widget for its response this frame.
    const WidgetVisuals& look(const Response& response, bool enabled = true) const;

    friend bool operator==(const Widgets&, const Widgets&) = default;
};

// Selected text and selected items.
struct Selection {
    Color32 bg_fill;
    Stroke stroke;

    friend bool operator==(const Selection&, const Selection&) = default;
};

// The colours and shapes of the interface.
struct Visuals {
    bool dark_mode = true;
    std::optional<Color32> override_text_color;
    std::optional<Color32> weak_text_color_override;
    Widgets widgets;
    Selection selection;
    Color32 hyperlink_color;
    Color32 faint_bg_color;    // behind every other row of a striped list
    Color32 extreme_bg_color;  // behind text fields and progress tracks
    Color32 code_bg_color;
    Color32 warn_fg_color;
    Color32 error_fg_color;
    // Floating windows, menus and pop-ups.
    CornerRadius window_corner_radius;
    Shadow window_shadow;
    Color32 window_fill;
    Stroke window_stroke;
    CornerRadius menu_corner_radius;
    Shadow popup_shadow;
    Color32 panel_fill;
    Stroke text_cursor;
    bool striped = false;
    bool slider_trailing_fill = false;  // fill the slider's track up to its knob

    static Visuals dark();
    static Visuals light();

    Color32 text_color() const;
    Color32 weak_text_color() const;
    Color32 strong_text_color() const { return widgets.active.text_color(); }

    friend bool operator==(const Visuals&, const Visuals&) = default;
};

// A named size and family of text ("body", "heading", or an application's own).
struct TextStyle {
    std::string name;

    static TextStyle small() { return {"small"}; }
    static TextStyle body() { return {"body"}; }
    static TextStyle button() { return {"button"}; }
    static TextStyle heading() { return {"heading"}; }
    static TextStyle monospace() { return {"monospace"}; }

    friend auto operator<=>(const TextStyle&, const TextStyle&) = default;
};

struct FontId {
    float size = 14.0f;
    std::string family{proportional_family};

    friend bool operator==(const FontId&, const FontId&) = default;
};

struct ScrollStyle {
    bool floating = true;
    float bar_width = 8.0f;
    float handle_min_length = 12.0f;
    float bar_inner_margin = 4.0f;
    float bar_outer_margin = 0.0f;
    float floating_width = 2.0f;
    float floating_allocated_width = 0.0f;
    // Opacities while the pointer is away, while it is near, and while the handle is dragged.
    float dormant_background_opacity = 0.0f;
    float active_background_opacity = 0.4f;
    float interact_background_opacity = 0.7f;
    float dormant_handle_opacity = 0.0f;
    float active_handle_opacity = 0.6f;
    float interact_handle_opacity = 1.0f;
    bool foreground_color = true;  // the handle in the text colour, else in the widget fill

    friend bool operator==(const ScrollStyle&, const ScrollStyle&) = default;
};

struct Spacing {
    Vec2 item_spacing{8.0f, 4.0f};
    Vec2 button_padding{6.0f, 2.0f};
    // The least width and height of interactive widgets; the height is one interactive row.
    Vec2 interact_size{40.0f, 20.0f};
    float icon_width = 16.0f;       // a check box's box, a radio button's circle
    float icon_width_inner = 9.0f;  // the mark inside
    float icon_spacing = 5.0f;      // between the icon and the text
    float slider_width = 120.0f;
    float slider_rail_height = 6.0f;
    float combo_width = 120.0f;
    float indent = 18.0f;
    Margin window_margin = Margin::same(8.0f);
    Margin menu_margin = Margin::same(6.0f);
    ScrollStyle scroll;

    friend bool operator==(const Spacing&, const Spacing&) = default;
};

struct Interaction {
    double tooltip_delay = 0.5;  // seconds the pointer rests before a tooltip shows
    // Whether the text of plain labels can be selected with the pointer.
    bool selectable_labels = true;

    friend bool operator==(const Interaction&, const Interaction&) = default;
};

struct Style {
    std::map<TextStyle, FontId> text_styles;
    // When set, widgets given plain text use this style instead of their own default.
    std::optional<TextStyle> override_text_style;
    Spacing spacing;
    Interaction interaction;
    Visuals visuals;
    float animation_time = 0.1f;  // seconds for the toolkit's own animations

    static Style dark();
    static Style light();

    // The font of a text style; a style that is missing falls back to "body".
    FontId font(const TextStyle& style) const;

    friend bool operator==(const Style&, const Style&) = default;
};

// Which theme the interface uses: one of its own, or the one the desktop asks for.
enum class ThemePreference : std::uint8_t { Dark, Light, System };

// The styles a context holds: one per theme, and the preference that picks one. Kept in the
// context's memory so every widget of every window reads the same one.
struct StyleSet {
    std::shared_ptr<const Style> dark = std::make_shared<const Style>(Style::dark());
    std::shared_ptr<const Style> light = std::make_shared<const Style>(Style::light());
    ThemePreference preference = ThemePreference::Dark;
    // Used while the preference is the system's and no window has told the system's theme.
    Theme fallback = Theme::Dark;

    // The theme in use when the desktop asks for `system` (none: it has not said).
    Theme theme(std::optional<Theme> system) const {
        switch (preference) {
            case ThemePreference::Dark:
                return Theme::Dark;
            case ThemePreference::Light:
                return Theme::Light;
            case ThemePreference::System:
                break;
        }
        return system.value_or(fallback);
    }
    const std::shared_ptr<const Style>& of(Theme theme) const {
        return theme == Theme::Dark ? dark : light;
    }
};

// The style in use. Cheap: a shared, immutable record; replacing the style does not change a
// record already handed out.
std::shared_ptr<const Style> style_of(Context& ctx);
// Replaces the style of the theme in use, or of `theme`.
void set_style(Context& ctx, Style style);
void set_style_of(Context& ctx, Theme theme, Style style);
// The theme in use, and the preference that picks it.
Theme theme_of(Context& ctx);
// Prefers `theme` from now on.
void set_theme(Context& ctx, Theme theme);
ThemePreference theme_preference_of(Context& ctx);
void set_theme_preference(Context& ctx, ThemePreference preference);
void set_fallback_theme(Context& ctx, Theme theme);

}  // namespace zorvane_ui
