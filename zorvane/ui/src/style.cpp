#include "zorvane_ui/style.hpp"

#include <utility>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/response.hpp"

namespace zorvane_ui {

namespace {

constexpr Color32 grey(std::uint8_t level) {
    return {level, level, level, 255};
}

WidgetVisuals look(Color32 fill, Stroke outline, Stroke fg, float radius, float expansion = 0.0f) {
    return {fill, fill, outline, CornerRadius::same(radius), fg, expansion};
}

std::map<TextStyle, FontId> default_text_styles() {
    return {
        {TextStyle::small(), {10.5f, std::string(proportional_family)}},
        {TextStyle::body(), {13.5f, std::string(proportional_family)}},
        {TextStyle::button(), {13.5f, std::string(proportional_family)}},
        {TextStyle::heading(), {19.0f, std::string(proportional_family)}},
        {TextStyle::monospace(), {12.5f, std::string(monospace_family)}},
    };
}

// The memory key of the context's styles.
constexpr Id style_key = Id::make("zorvane_ui::style");

}  // namespace

const WidgetVisuals& Widgets::look(const Response& response, bool enabled) const {
    if (!enabled) return disabled;
    if (response.pressed || response.dragged) return active;
    if (response.hovered || response.has_focus) return hovered;
    return inactive;
}

Visuals Visuals::dark() {
    Visuals v;
    v.dark_mode = true;
    v.widgets.noninteractive = look(default_clear_color, {1.0f, grey(58)}, {1.0f, grey(150)}, 3.0f);
    v.widgets.inactive = look(grey(56), {}, {1.0f, grey(186)}, 3.0f);
    v.widgets.hovered = look(grey(72), {1.0f, grey(138)}, {1.5f, grey(236)}, 3.0f, 1.0f);
    v.widgets.active = look(grey(50), {1.0f, grey(250)}, {2.0f, grey(252)}, 3.0f, 1.0f);
    v.widgets.open = look(grey(42), {1.0f, grey(64)}, {1.0f, grey(212)}, 3.0f);
    v.widgets.disabled = look(grey(40), {}, {1.0f, grey(96)}, 3.0f);
    v.selection = {{20, 88, 134, 255}, {1.0f, {186, 220, 255, 255}}};
    v.hyperlink_color = {96, 172, 250, 255};
    v.faint_bg_color = grey(33);
    v.extreme_bg_color = grey(12);
    v.code_bg_color = grey(62);
    v.warn_fg_color = {250, 146, 20, 255};
    v.error_fg_color = {246, 64, 64, 255};
    v.window_corner_radius = CornerRadius::same(6.0f);
    v.window_shadow = {{6.0f, 10.0f}, 18.0f, 0.0f, {0, 0, 0, 92}};
    v.window_fill = default_clear_color;
    v.window_stroke = {1.0f, grey(58)};
    v.menu_corner_radius = CornerRadius::same(5.0f);
    v.popup_shadow = {{4.0f, 6.0f}, 8.0f, 0.0f, {0, 0, 0, 92}};
    v.panel_fill = default_clear_color;
    v.text_cursor = {2.0f, {186, 220, 255, 255}};
    return v;
}

Visuals Visuals::light() {
    Visuals v;
    v.dark_mode = false;
    v.widgets.noninteractive = look(grey(249), {1.0f, grey(192)}, {1.0f, grey(78)}, 3.0f);
    v.widgets.inactive = look(grey(228), {}, {1.0f, grey(58)}, 3.0f);
    v.widgets.hovered = look(grey(218), {1.0f, grey(108)}, {1.5f, grey(0)}, 3.0f, 1.0f);
    v.widgets.active = look(grey(168), {1.0f, grey(0)}, {2.0f, grey(0)}, 3.0f, 1.0f);
    v.widgets.open = look(grey(222), {1.0f, grey(158)}, {1.0f, grey(0)}, 3.0f);
    v.widgets.disabled = look(grey(236), {}, {1.0f, grey(168)}, 3.0f);
    v.selection = {{150, 204, 250, 255}, {1.0f, {0, 80, 130, 255}}};
    v.hyperlink_color = {0, 118, 220, 255};
    v.faint_bg_color = grey(244);
    v.extreme_bg_color = grey(255);
    v.code_bg_color = grey(232);
    v.warn_fg_color = {236, 96, 0, 255};
    v.error_fg_color = {222, 24, 24, 255};
    v.window_corner_radius = CornerRadius::same(6.0f);
    v.window_shadow = {{6.0f, 10.0f}, 18.0f, 0.0f, {0, 0, 0, 40}};
    v.window_fill = grey(249);
    v.window_stroke = {1.0f, grey(192)};
    v.menu_corner_radius = CornerRadius::same(5.0f);
    v.popup_shadow = {{4.0f, 6.0f}, 8.0f, 0.0f, {0, 0, 0, 40}};
    v.panel_fill = grey(249);
    v.text_cursor = {2.0f, {0, 80, 130, 255}};
    return v;
}

Color32 Visuals::text_color() const {
    return override_text_color.value_or(widgets.noninteractive.text_color());
}

Color32 Visuals::weak_text_color() const {
    if (weak_text_color_override) return *weak_text_color_override;
    // Half way to the background: readable, clearly secondary.
    const Color32 text = text_color();
    const Color32 back = panel_fill;
    auto mid = [](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>((static_cast<unsigned>(a) + b) / 2);
    };
    return {mid(text.r, back.r), mid(text.g, back.g), mid(text.b, back.b), text.a};
}

Style Style::dark() {
    Style style;
    style.text_styles = default_text_styles();
    style.visuals = Visuals::dark();
    return style;
}

Style Style::light() {
    Style style;
    style.text_styles = default_text_styles();
    style.visuals = Visuals::light();
    return style;
}

FontId Style::font(const TextStyle& style) const {
    if (const auto found = text_styles.find(style); found != text_styles.end())
        return found->second;
    if (const auto body = text_styles.find(TextStyle::body()); body != text_styles.end())
        return body->second;
    return {};
}

namespace {

StyleSet& style_set(IdMemory& memory) {
    return memory.get_or_insert_with<StyleSet>(
        style_key, [] { return StyleSet{}; }, Lifetime::Persistent);
}

}  // namespace

// The system's theme is read before the memory's lock is taken: the context takes its own.
std::shared_ptr<const Style> style_of(Context& ctx) {
    const std::optional<Theme> system = ctx.system_theme();
    return ctx.with_memory([&](IdMemory& memory) {
        const StyleSet& set = style_set(memory);
        return set.of(set.theme(system));
    });
}

void set_style(Context& ctx, Style style) {
    auto shared = std::make_shared<const Style>(std::move(style));
    const std::optional<Theme> system = ctx.system_theme();
    ctx.with_memory([&](IdMemory& memory) {
        StyleSet& set = style_set(memory);
        (set.theme(system) == Theme::Dark ? set.dark : set.light) = std::move(shared);
    });
}

void set_style_of(Context& ctx, Theme theme, Style style) {
    auto shared = std::make_shared<const Style>(std::move(style));
    ctx.with_memory([&](IdMemory& memory) {
        StyleSet& set = style_set(memory);
        (theme == Theme::Dark ? set.dark : set.light) = std::move(shared);
    });
}

Theme theme_of(Context& ctx) {
    const std::optional<Theme> system = ctx.system_theme();
    return ctx.with_memory([&](IdMemory& memory) { return style_set(memory).theme(system); });
}

void set_theme(Context& ctx, Theme theme) {
    set_theme_preference(ctx,
                         theme == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
}

ThemePreference theme_preference_of(Context& ctx) {
    return ctx.with_memory([](IdMemory& memory) { return style_set(memory).preference; });
}

void set_theme_preference(Context& ctx, ThemePreference preference) {
    ctx.with_memory([&](IdMemory& memory) { style_set(memory).preference = preference; });
}

void set_fallback_theme(Context& ctx, Theme theme) {
    ctx.with_memory([&](IdMemory& memory) { style_set(memory).fallback = theme; });
}

// A copy of the handle is a shared pointer's copy: it lets the const members reach the memory.
std::shared_ptr<const Style> Context::style() const {
    Context self = *this;
    return style_of(self);
}

void Context::set_style(Style style) {
    zorvane_ui::set_style(*this, std::move(style));
}

Theme Context::theme() const {
    Context self = *this;
    return theme_of(self);
}

void Context::set_theme(Theme theme) {
    zorvane_ui::set_theme(*this, theme);
}

ThemePreference Context::theme_preference() const {
    Context self = *this;
    return theme_preference_of(self);
}

void Context::set_theme_preference(ThemePreference preference) {
    zorvane_ui::set_theme_preference(*this, preference);
}

void Context::set_fallback_theme(Theme theme) {
    zorvane_ui::set_fallback_theme(*this, theme);
}

}  // namespace zorvane_ui
