#include "zorvane_ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "widget_support.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/label_selection.hpp"
#include "zorvane_ui/style.hpp"

namespace zorvane_ui {

using widget_support::activate_by_keyboard;
using widget_support::describe;
using widget_support::node_of;
using widget_support::publish;

namespace {

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

Color32 lerp(Color32 a, Color32 b, float t) {
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(lerp(x, y, t)));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// The outline of a widget: the selection's stroke while it holds the keyboard focus, so the
// keyboard's place shows.
Stroke outline(const Visuals& visuals, const WidgetVisuals& look, const Response& response) {
    return response.has_focus ? visuals.selection.stroke : look.bg_stroke;
}

// Text laid out for a widget, with the colour its state paints it in unless it has its own.
struct WidgetGalley {
    std::shared_ptr<const Galley> galley;
    bool own_color = false;

    Vec2 size() const { return galley ? galley->size() : Vec2{}; }
    // Paints the text with its top-left corner at `pos`.
    void paint(Painter& painter, Vec2 pos, Color32 color) const {
        if (!galley) return;
        painter.text(pos - galley->rect.min, galley,
                     own_color ? std::nullopt : std::optional<Color32>(color));
    }
};

WidgetGalley layout_text(Ui& ui, const Style& style, const WidgetText& text,
                         const TextStyle& fallback, TextWrapMode mode, float wrap_width) {
    if (text.is_empty()) return {};
    const auto fonts = ui.ctx().fonts();
    return {text.layout(*fonts, style, fallback, style.visuals.text_color(), mode,
                        std::max(wrap_width, 0.0f)),
            text.has_own_color()};
}

// Whether anything painted in `rect` can show.
bool visible(Ui& ui, const Rect& rect) {
    return ui.painter().is_visible() && rect.intersects(ui.clip_rect());
}

// Text wraps in a vertical layout and runs on in a horizontal one that does not wrap.
TextWrapMode default_wrap(const Ui& ui) {
    const Layout& layout = ui.layout();
    return layout.is_horizontal() && !layout.main_wrap ? TextWrapMode::Extend : TextWrapMode::Wrap;
}

// A vertically centred place of `size` at `x` within `rect`.
Rect centred_at(const Rect& rect, float x, Vec2 size) {
    return Rect::from_min_size({x, rect.center().y - size.y / 2.0f}, size);
}

// A clickable widget made of an icon and text, as check boxes and radio buttons are: allocated
// and given its click by keyboard.
struct IconAndText {
    Rect rect;
    Response response;
    Rect icon;
    WidgetGalley text;
};

IconAndText allocate_icon_and_text(Ui& ui, const Style& style, const WidgetText& text) {
    const Spacing& spacing = style.spacing;
    const float icon = spacing.icon_width;
    const float gap = text.is_empty() ? 0.0f : spacing.icon_spacing;
    const WidgetGalley galley = layout_text(ui, style, text, TextStyle::button(), default_wrap(ui),
                                            ui.available_size().x - icon - gap);
    const Vec2 text_size = galley.size();
    const Vec2 desired{icon + gap + text_size.x,
                       std::max({icon, text_size.y, spacing.interact_size.y})};
    auto [rect, response] = ui.allocate_exact_size(desired, Sense::clickable());
    activate_by_keyboard(ui.ctx(), response);
    return {rect, response, centred_at(rect, rect.min.x, Vec2::splat(icon)), galley};
}

void paint_icon_text(Ui& ui, const Style& style, const IconAndText& widget, Color32 color) {
    const Vec2 size = widget.text.size();
    widget.text.paint(
        ui.painter(),
        {widget.icon.max.x + style.spacing.icon_spacing, widget.rect.center().y - size.y / 2.0f},
        color);
}

}  // namespace

// --- Label ---

Response Label::ui(Ui& ui) const {
    const auto style = style_of(ui.ctx());
    const WidgetGalley galley =
        layout_text(ui, *style, text_, TextStyle::body(), mode_.value_or(default_wrap(ui)),
                    ui.available_size().x);
    const bool selectable =
        galley.galley && selectable_.value_or(style->interaction.selectable_labels);
    auto [rect, response] = ui.allocate_exact_size(
        galley.size(), selectable ? sense_ | Sense{true, true, false} : sense_);
    activate_by_keyboard(ui.ctx(), response);
    const Color32 color = response.enabled ? style->visuals.text_color()
                                           : style->visuals.widgets.disabled.text_color();
    if (selectable) {
        selectable_text(ui, response, rect.min, galley.galley,
                        galley.own_color ? std::nullopt : std::optional<Color32>(color));
    } else if (visible(ui, rect)) {
        galley.paint(ui.painter(), rect.min, color);
    }
    AccessNode node = node_of(response, AccessRole::Label, text_.text());
    node.actions.click = node.actions.click && sense_.click;  // selecting text is no click
    Response reported = response;
    if (!sense_.click) reported.clicked = reported.double_clicked = reported.triple_clicked = false;
    describe(ui, reported, std::move(node));
    return response;
}

// --- Button ---

Button Button::image(ImageSource source, Vec2 size) {
    return image_and_text(std::move(source), size, WidgetText{});
}

Button Button::image_and_text(ImageSource source, Vec2 size, WidgetText text) {
    Button button{std::move(text)};
    button.image_ = std::move(source);
    button.image_size_ = size;
    return button;
}

Button& Button::icon(IconPainter icon, Vec2 size) {
    icon_ = std::move(icon);
    icon_size_ = size;
    return *this;
}
Button& Button::tint(Color32 tint) {
    tint_ = tint;
    return *this;
}
Button& Button::fill(Color32 fill) {
    fill_ = fill;
    return *this;
}
Button& Button::stroke(Stroke stroke) {
    stroke_ = stroke;
    return *this;
}
Button& Button::corner_radius(CornerRadius radius) {
    corner_radius_ = radius;
    return *this;
}
Button& Button::small(bool small) {
    small_ = small;
    return *this;
}
Button& Button::frame(bool frame) {
    frame_ = frame;
    return *this;
}
Button& Button::min_size(Vec2 size) {
    min_size_ = size;
    return *this;
}
Button& Button::selected(bool selected) {
    selected_ = selected;
    return *this;
}
Button& Button::wrap_mode(TextWrapMode mode) {
    mode_ = mode;
    return *this;
}
Button& Button::sense(Sense sense) {
    sense_ = sense;
    return *this;
}

Response Button::ui(Ui& ui) const {
    Context& ctx = ui.ctx();
    const auto style = style_of(ctx);
    const Spacing& spacing = style->spacing;
    Vec2 padding = spacing.button_padding;
    if (small_) padding.y = 0.0f;

    const Vec2 lead = image_ ? image_size_ : (icon_ ? icon_size_ : Vec2{});
    const bool has_lead = image_ || icon_;
    const float gap = has_lead && !text_.is_empty() ? spacing.icon_spacing : 0.0f;
    const WidgetGalley galley =
        layout_text(ui, *style, text_, TextStyle::button(), mode_,
                    ui.available_size().x - 2.0f * padding.x - lead.x - gap);
    const Vec2 text_size = galley.size();
    const Vec2 content{lead.x + gap + text_size.x, std::max(lead.y, text_size.y)};
    Vec2 desired = content + padding * 2.0f;
    if (!small_) desired.y = std::max(desired.y, spacing.interact_size.y);
    desired = max(desired, min_size_);

    auto [rect, response] = ui.allocate_exact_size(desired, sense_);
    activate_by_keyboard(ctx, response);

    if (visible(ui, rect)) {
        const Visuals& visuals = style->visuals;
        const WidgetVisuals& look = visuals.widgets.look(response, response.enabled);
        Painter& painter = ui.painter();
        if (frame_ || selected_ || response.hovered || response.pressed) {
            const Color32 fill =
                fill_.value_or(selected_ ? visuals.selection.bg_fill : look.weak_bg_fill);
            const Stroke stroke = stroke_.value_or(selected_ ? visuals.selection.stroke
                                                             : outline(visuals, look, response));
            painter.add(RectShape{rect.expand(look.expansion),
                                  corner_radius_.value_or(look.corner_radius), fill, stroke,
                                  StrokeKind::Inside, 0.0f});
        }
        const Color32 color = selected_ ? visuals.selection.stroke.color : look.text_color();
        const float x = rect.center().x - content.x / 2.0f;
        const Rect lead_rect = centred_at(rect, x, lead);
        if (image_) {
            const LoadedImage loaded = load_image(ctx, *image_, lead);
            if (loaded.texture) {
                painter.add(
                    PictureShape::make(*loaded.texture, lead_rect, {{0, 0}, {1, 1}}, tint_));
            } else if (loaded.pending) {
                paint_spinner(painter, lead_rect, visuals.weak_text_color(), ctx.time());
                ctx.request_repaint();
            }
        } else if (icon_) {
            icon_(painter, lead_rect, color);
        }
        galley.paint(painter, {x + lead.x + gap, rect.center().y - text_size.y / 2.0f}, color);
    }

    AccessNode node = node_of(response, AccessRole::Button, text_.text());
    node.states.selected = selected_;
    describe(ui, response, std::move(node));
    return response;
}

// --- Checkbox ---

Response Checkbox::ui(Ui& ui) const {
    const auto style = style_of(ui.ctx());
    IconAndText widget = allocate_icon_and_text(ui, *style, text_);
    Response& response = widget.response;
    if (response.clicked && response.enabled) {
        *checked_ = !*checked_;
        response.mark_changed();
    }

    if (visible(ui, widget.rect)) {
        const WidgetVisuals& look = style->visuals.widgets.look(response, response.enabled);
        Painter& painter = ui.painter();
        const Rect box = widget.icon.expand(look.expansion);
        painter.add(RectShape{box, look.corner_radius, look.bg_fill,
                              outline(style->visuals, look, response), StrokeKind::Inside, 0.0f});
        const Rect inner = Rect::from_center_size(widget.icon.center(),
                                                  Vec2::splat(style->spacing.icon_width_inner));
        if (indeterminate_) {
            painter.line({inner.min.x, inner.center().y}, {inner.max.x, inner.center().y},
                         look.fg_stroke);
        } else if (*checked_) {
            painter.add(PathShape::line({{inner.min.x, inner.center().y},
                                         {inner.center().x, inner.max.y},
                                         {inner.max.x, inner.min.y}},
                                        look.fg_stroke));
        }
        paint_icon_text(ui, *style, widget, look.text_color());
    }

    AccessNode node = node_of(response, AccessRole::CheckBox, text_.text());
    node.states.checked = indeterminate_ ? CheckState::Mixed
                          : *checked_    ? CheckState::Checked
                                         : CheckState::Unchecked;
    describe(ui, response, std::move(node));
    return response;
}

// --- Toggle ---

Response Toggle::ui(Ui& ui) const {
    Context& ctx = ui.ctx();
    const auto style = style_of(ctx);
    const float height = style->spacing.interact_size.y;
    auto [rect, response] = ui.allocate_exact_size({1.8f * height, height}, Sense::clickable());
    activate_by_keyboard(ctx, response);
    if (response.clicked && response.enabled) {
        *on_ = !*on_;
        response.mark_changed();
    }
    const float t = ctx.animate_bool(response.id, *on_, style->animation_time).value;

    if (visible(ui, rect)) {
        const Visuals& visuals = style->visuals;
        const WidgetVisuals& look = visuals.widgets.look(response, response.enabled);
        const Rect track = rect.expand(look.expansion);
        const float radius = track.height() / 2.0f;
        ui.painter().add(RectShape{track, CornerRadius::same(radius),
                                   lerp(look.bg_fill, visuals.selection.bg_fill, t),
                                   outline(visuals, look, response), StrokeKind::Inside, 0.0f});
        const float knob = radius * 0.75f;
        const float x = lerp(track.min.x + radius, track.max.x - radius, t);
        ui.painter().circle({x, track.center().y}, knob, look.text_color());
    }

    AccessNode node = node_of(response, AccessRole::CheckBox, label_);
    node.states.checked = *on_ ? CheckState::Checked : CheckState::Unchecked;
    describe(ui, response, std::move(node));
    return response;
}

// --- RadioButton ---

Response RadioButton::ui(Ui& ui) const {
    const auto style = style_of(ui.ctx());
    const IconAndText widget = allocate_icon_and_text(ui, *style, text_);
    const Response& response = widget.response;

    if (visible(ui, widget.rect)) {
        const WidgetVisuals& look = style->visuals.widgets.look(response, response.enabled);
        Painter& painter = ui.painter();
        const Vec2 centre = widget.icon.center();
        painter.circle(centre, widget.icon.width() / 2.0f + look.expansion, look.bg_fill,
                       outline(style->visuals, look, response));
        if (checked_)
            painter.circle(centre, style->spacing.icon_width_inner / 2.0f, look.text_color());
        paint_icon_text(ui, *style, widget, look.text_color());
    }

    AccessNode node = node_of(response, AccessRole::RadioButton, text_.text());
    node.states.checked = checked_ ? CheckState::Checked : CheckState::Unchecked;
    describe(ui, response, std::move(node));
    return response;
}

// --- Slider ---

Slider& Slider::step(double step) {
    step_ = std::holds_alternative<float*>(value_) || std::holds_alternative<double*>(value_)
                ? std::max(step, 0.0)
                : std::max(std::round(step), 1.0);
    return *this;
}
Slider& Slider::text(WidgetText text) {
    text_ = std::move(text);
    return *this;
}
Slider& Slider::show_value(bool show) {
    show_value_ = show;
    return *this;
}
Slider& Slider::width(float width) {
    width_ = width;
    return *this;
}
Slider& Slider::decimals(int decimals) {
    decimals_ = std::clamp(decimals, 0, 12);
    return *this;
}

double Slider::get() const {
    return std::visit([](auto* value) { return static_cast<double>(*value); }, value_);
}

void Slider::set(double value) const {
    std::visit(
        [value](auto* target) {
            using T = std::remove_pointer_t<decltype(target)>;
            if constexpr (std::is_integral_v<T>)
                *target = static_cast<T>(std::llround(value));
            else
                *target = static_cast<T>(value);
        },
        value_);
}

double Slider::clamp_to_step(double value) const {
    const double low = std::min(min_, max_);
    const double high = std::max(min_, max_);
    value = std::clamp(value, low, high);
    if (step_ <= 0.0) return value;
    const double stepped = std::clamp(min_ + std::round((value - min_) / step_) * step_, low, high);
    // A range that is no whole number of steps keeps its far end reachable.
    return std::abs(value - max_) < std::abs(value - stepped) ? max_ : stepped;
}

std::string Slider::value_text(double value) const {
    int decimals = 0;
    if (decimals_) {
        decimals = *decimals_;
    } else if (step_ > 0.0) {
        // As many as the step needs to be written exactly (0.25 needs two).
        double scaled = step_;
        while (decimals < 6 &&
               std::abs(scaled - std::round(scaled)) > 1e-9 * std::max(scaled, 1.0)) {
            scaled *= 10.0;
            ++decimals;
        }
    } else if (std::holds_alternative<float*>(value_) || std::holds_alternative<double*>(value_)) {
        decimals = 2;
    }
    return fmt::format("{:.{}f}", value, decimals);
}

Response Slider::ui(Ui& ui) const {
    Context& ctx = ui.ctx();
    const auto style = style_of(ctx);
    const Spacing& spacing = style->spacing;
    const float height = spacing.interact_size.y;
    const float track_width = width_.value_or(spacing.slider_width);
    const float gap = spacing.item_spacing.x;
    const WidgetGalley label =
        layout_text(ui, *style, text_, TextStyle::body(), TextWrapMode::Extend, 0.0f);

    // One place for the track, the value and the text; only the track reacts.
    const double old_value = get();
    const std::string before = value_text(old_value);
    const WidgetGalley before_galley =
        show_value_ ? layout_text(ui, *style, WidgetText(before), TextStyle::body(),
                                  TextWrapMode::Extend, 0.0f)
                    : WidgetGalley{};
    float total = track_width;
    for (const WidgetGalley* text : {&before_galley, &label})
        if (text->galley) total += gap + text->size().x;
    const Rect whole = ui.layout().exact_rect(ui.allocate_space({total, height}), {total, height});
    const Rect track = Rect::from_min_size(whole.min, {track_width, height});
    Response response = ui.interact(track, ui.next_auto_id(), Sense::click_and_drag());
    // A drag is no click, yet it leaves the keys with the slider.
    if (response.pressed && !response.has_focus) ctx.request_focus(response.id);

    const float knob = height / 2.5f;
    const float left = track.min.x + knob;
    const float right = std::max(track.max.x - knob, left);
    double value = old_value;
    if (response.enabled) {
        if (const auto pos = response.interact_pointer_pos;
            pos && (response.pressed || response.dragged || response.clicked) && right > left) {
            const double t = std::clamp((pos->x - left) / (right - left), 0.0f, 1.0f);
            value = clamp_to_step(min_ + t * (max_ - min_));
        }
        if (response.has_focus) {
            const double key_step = step_ > 0.0 ? step_ : std::abs(max_ - min_) / 100.0;
            const double sign = max_ >= min_ ? 1.0 : -1.0;
            auto presses = [&](Key key) {
                int count = 0;
                while (ctx.consume_key(Modifiers::none(), key)) ++count;
                return count;
            };
            const int steps = presses(Key::ArrowRight) + presses(Key::ArrowUp) -
                              presses(Key::ArrowLeft) - presses(Key::ArrowDown) +
                              10 * (presses(Key::PageUp) - presses(Key::PageDown));
            if (steps != 0) value = clamp_to_step(value + sign * steps * key_step);
            if (presses(Key::Home) > 0) value = min_;
            if (presses(Key::End) > 0) value = max_;
        }
        if (const auto requested = widget_support::requested_value(ctx, response.id))
            value = clamp_to_step(*requested);
    }
    if (value != old_value) {
        set(value);
        value = get();  // as stored: an integer rounds
        if (value != old_value) response.mark_changed();
    }

    const std::string shown = value_text(value);
    const WidgetGalley value_galley =
        !show_value_      ? WidgetGalley{}
        : shown == before ? before_galley
                          : layout_text(ui, *style, WidgetText(shown), TextStyle::body(),
                                        TextWrapMode::Extend, 0.0f);
    if (visible(ui, whole)) {
        float x = track.max.x;
        for (const WidgetGalley* text : {&value_galley, &label}) {
            if (!text->galley) continue;
            x += gap;
            text->paint(ui.painter(), centred_at(whole, x, text->size()).min,
                        style->visuals.text_color());
            x += text->size().x;
        }
    }

    if (visible(ui, track)) {
        const Visuals& visuals = style->visuals;
        const WidgetVisuals& look = visuals.widgets.look(response, response.enabled);
        Painter& painter = ui.painter();
        const float rail_height = spacing.slider_rail_height;
        const Rect rail = Rect::from_center_size(track.center(), {track.width(), rail_height});
        const CornerRadius round = CornerRadius::same(rail_height / 2.0f);
        painter.add(RectShape{rail, round, visuals.extreme_bg_color,
                              visuals.widgets.inactive.bg_stroke, StrokeKind::Inside, 0.0f});
        const double span = max_ - min_;
        const float t = span == 0.0 ? 0.0f : static_cast<float>((value - min_) / span);
        const float x = lerp(left, right, std::clamp(t, 0.0f, 1.0f));
        if (visuals.slider_trailing_fill)
            painter.rect_filled({rail.min, {x, rail.max.y}}, round, visuals.selection.bg_fill);
        painter.circle({x, track.center().y}, knob + look.expansion, look.bg_fill,
                       response.has_focus ? visuals.selection.stroke : look.fg_stroke);
    }

    AccessNode node = node_of(response, AccessRole::Slider, text_.text());
    node.value = shown;
    node.range = AccessRange{value, min_, max_, step_};
    node.actions.click = false;
    node.actions.set_value = response.enabled;
    describe(ui, response, std::move(node));
    response.rect = whole;
    return response;
}

// --- Separator ---

Response Separator::ui(Ui& ui) const {
    const auto style = style_of(ui.ctx());
    const bool horizontal = horizontal_.value_or(!ui.layout().is_horizontal());
    const Vec2 size = horizontal ? Vec2{ui.available_size().x, spacing_}
                                 : Vec2{spacing_, style->spacing.interact_size.y};
    const auto [rect, response] = ui.allocate_exact_size(size, Sense::hover());
    if (visible(ui, rect)) {
        const Stroke stroke = style->visuals.widgets.noninteractive.bg_stroke;
        const Vec2 c = rect.center();
        if (horizontal)
            ui.painter().line({rect.min.x, c.y}, {rect.max.x, c.y}, stroke);
        else
            ui.painter().line({c.x, rect.min.y}, {c.x, rect.max.y}, stroke);
    }
    publish(ui, node_of(response, AccessRole::Separator, {}));
    return response;
}

// --- Spinner ---

void paint_spinner(Painter& painter, const Rect& rect, Color32 color, double time) {
    constexpr int segments = 24;
    const float size = std::min(rect.width(), rect.height());
    const float width = std::max(size / 9.0f, 1.0f);
    const float radius = size / 2.0f - width;
    if (radius <= 0.0f) return;
    // The arc turns steadily while its length breathes.
    const double start = time * 5.0;
    const double sweep = std::numbers::pi * (1.0 + 0.5 * std::sin(time * 2.5));
    std::vector<Vec2> points;
    points.reserve(segments + 1);
    const Vec2 c = rect.center();
    for (int i = 0; i <= segments; ++i) {
        const double a = start + sweep * i / segments;
        points.push_back({c.x + radius * static_cast<float>(std::cos(a)),
                          c.y + radius * static_cast<float>(std::sin(a))});
    }
    painter.add(PathShape::line(std::move(points), {width, color}));
}

Response Spinner::ui(Ui& ui) const {
    Context& ctx = ui.ctx();
    const auto style = style_of(ctx);
    const float size = size_.value_or(style->spacing.interact_size.y);
    const auto [rect, response] = ui.allocate_exact_size(Vec2::splat(size), Sense::hover());
    if (visible(ui, rect)) {
        paint_spinner(ui.painter(), rect, color_.value_or(style->visuals.strong_text_color()),
                      ctx.time());
        ctx.request_repaint();
    }
    publish(ui, node_of(response, AccessRole::ProgressIndicator, label_));
    return response;
}

// --- ProgressBar ---

ProgressBar& ProgressBar::text(WidgetText text) {
    text_ = std::move(text);
    return *this;
}
ProgressBar& ProgressBar::show_percentage() {
    show_percentage_ = true;
    return *this;
}
ProgressBar& ProgressBar::desired_width(float width) {
    width_ = width;
    return *this;
}
ProgressBar& ProgressBar::desired_height(float height) {
    height_ = height;
    return *this;
}
ProgressBar& ProgressBar::fill(Color32 fill) {
    fill_ = fill;
    return *this;
}
ProgressBar& ProgressBar::corner_radius(CornerRadius radius) {
    corner_radius_ = radius;
    return *this;
}

Response ProgressBar::ui(Ui& ui) const {
    const auto style = style_of(ui.ctx());
    const float fraction = std::isnan(fraction_) ? 0.0f : std::clamp(fraction_, 0.0f, 1.0f);
    const std::string percent = fmt::format("{}%", static_cast<int>(std::lround(fraction * 100)));
    const WidgetText& shown_text = !text_.is_empty() || !show_percentage_ ? text_ : WidgetText{};
    WidgetGalley galley = layout_text(ui, *style, shown_text, TextStyle::body(),
                                      TextWrapMode::Truncate, ui.available_size().x);
    if (!galley.galley && show_percentage_)
        galley = layout_text(ui, *style, WidgetText(percent), TextStyle::body(),
                             TextWrapMode::Extend, 0.0f);
    const float height =
        height_.value_or(galley.galley ? std::max(galley.size().y + 4.0f, 18.0f) : 8.0f);
    const float width = width_.value_or(ui.available_size().x);
    const auto [rect, response] = ui.allocate_exact_size({width, height}, Sense::hover());

    if (visible(ui, rect)) {
        const Visuals& visuals = style->visuals;
        const CornerRadius radius = corner_radius_.value_or(CornerRadius::same(height / 2.0f));
        Painter& painter = ui.painter();
        painter.rect_filled(rect, radius, visuals.extreme_bg_color);
        if (fraction > 0.0f) {
            const Rect done{rect.min, {rect.min.x + rect.width() * fraction, rect.max.y}};
            painter.rect_filled(done, radius, fill_.value_or(visuals.selection.bg_fill));
        }
        galley.paint(painter,
                     {rect.min.x + height / 2.0f, rect.center().y - galley.size().y / 2.0f},
                     visuals.strong_text_color());
    }

    AccessNode node = node_of(response, AccessRole::ProgressIndicator, text_.text());
    node.value = percent;
    node.range = AccessRange{fraction, 0.0, 1.0, 0.0};
    publish(ui, std::move(node));
    return response;
}

// --- Hyperlink ---

Response Hyperlink::ui(Ui& ui) const {
    Context& ctx = ui.ctx();
    const auto style = style_of(ctx);
    const WidgetGalley galley =
        layout_text(ui, *style, text_, TextStyle::body(), default_wrap(ui), ui.available_size().x);
    auto [rect, response] = ui.allocate_exact_size(galley.size(), Sense::clickable());
    activate_by_keyboard(ctx, response);
    if (response.hovered && response.enabled) ctx.set_cursor_icon(CursorIcon::PointingHand);
    if (response.clicked && response.enabled) ctx.open_url({url_});

    if (visible(ui, rect) && galley.galley) {
        const Color32 color = style->visuals.hyperlink_color;
        galley.paint(ui.painter(), rect.min, color);
        if (response.hovered || response.has_focus) {
            const Vec2 offset = rect.min - galley.galley->rect.min;
            for (const Row& row : galley.galley->rows) {
                const float y = row.rect.max.y + offset.y - 1.0f;
                ui.painter().line({row.rect.min.x + offset.x, y}, {row.rect.max.x + offset.x, y},
                                  {1.0f, color});
            }
        }
    }

    AccessNode node = node_of(response, AccessRole::Link, text_.text());
    node.value = url_;
    describe(ui, response, std::move(node));
    return response;
}

// --- shorthands ---

Response label(Ui& ui, WidgetText text) {
    return Label(std::move(text)).ui(ui);
}
Response button(Ui& ui, WidgetText text) {
    return Button(std::move(text)).ui(ui);
}
Response small_button(Ui& ui, WidgetText text) {
    return Button(std::move(text)).small().ui(ui);
}
Response image_button(Ui& ui, ImageSource source, Vec2 size) {
    return Button::image(std::move(source), size).ui(ui);
}
Response selectable_label(Ui& ui, bool selected, WidgetText text) {
    return Button(std::move(text)).frame(false).selected(selected).ui(ui);
}
Response checkbox(Ui& ui, bool& checked, WidgetText text) {
    return Checkbox(checked, std::move(text)).ui(ui);
}
Response toggle(Ui& ui, bool& on) {
    return Toggle(on).ui(ui);
}
Response radio(Ui& ui, bool checked, WidgetText text) {
    return RadioButton(checked, std::move(text)).ui(ui);
}
Response hyperlink_to(Ui& ui, WidgetText text, std::string url) {
    return Hyperlink(std::move(text), std::move(url)).ui(ui);
}
Response separator(Ui& ui) {
    return Separator().ui(ui);
}
Response spinner(Ui& ui) {
    return Spinner().ui(ui);
}
Response image(Ui& ui, ImageSource source) {
    return Image(std::move(source)).ui(ui);
}

}  // namespace zorvane_ui
