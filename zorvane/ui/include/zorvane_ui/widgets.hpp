#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/image.hpp"
#include "zorvane_ui/painter.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/widget_text.hpp"

// The basic widgets. Each is a small builder: set what differs from the style, then `ui(ui)`
// places, paints and describes it to assistive technology, and returns what happened to it.
// Widgets that take focus are clicked by Enter or Space while they hold it.
namespace zorvane_ui {

// Text. Wraps at the room's width in a vertical layout and extends in a horizontal one unless
// told otherwise. Its text can be selected with the pointer and copied (see label_selection.hpp)
// when the style's `Interaction::selectable_labels` is on, or when told so; a selectable label
// takes presses and drags, so it hides what lies below it.
class Label {
  public:
    explicit Label(WidgetText text) : text_(std::move(text)) {}

    Label& wrap_mode(TextWrapMode mode) {
        mode_ = mode;
        return *this;
    }
    Label& wrap() { return wrap_mode(TextWrapMode::Wrap); }
    Label& truncate() { return wrap_mode(TextWrapMode::Truncate); }
    Label& extend() { return wrap_mode(TextWrapMode::Extend); }
    Label& sense(Sense sense) {
        sense_ = sense;
        return *this;
    }
    Label& selectable(bool selectable) {
        selectable_ = selectable;
        return *this;
    }

    Response ui(Ui& ui) const;

  private:
    WidgetText text_;
    std::optional<TextWrapMode> mode_;
    Sense sense_ = Sense::hover();
    std::optional<bool> selectable_;
};

// Paints an icon into `rect` in `color` (the widget's text colour for its state).
using IconPainter = std::function<void(Painter& painter, const Rect& rect, Color32 color)>;

// A clickable button with text, an icon or a picture (shown before the text), or both.
class Button {
  public:
    explicit Button(WidgetText text) : text_(std::move(text)) {}
    static Button image(ImageSource source, Vec2 size);
    static Button image_and_text(ImageSource source, Vec2 size, WidgetText text);

    Button& icon(IconPainter icon, Vec2 size);
    Button& tint(Color32 tint);  // of the picture
    Button& fill(Color32 fill);
    Button& stroke(Stroke stroke);
    Button& corner_radius(CornerRadius radius);
    // Shorter: no vertical padding and no least height.
    Button& small(bool small = true);
    // Without a frame the background shows only while hovered, pressed or selected.
    Button& frame(bool frame);
    Button& min_size(Vec2 size);
    // Shown in the selection's look.
    Button& selected(bool selected);
    Button& wrap_mode(TextWrapMode mode);
    Button& sense(Sense sense);

    Response ui(Ui& ui) const;

  private:
    WidgetText text_;
    std::optional<ImageSource> image_;
    Vec2 image_size_;
    Color32 tint_ = white;
    IconPainter icon_;
    Vec2 icon_size_;
    std::optional<Color32> fill_;
    std::optional<Stroke> stroke_;
    std::optional<CornerRadius> corner_radius_;
    bool small_ = false;
    bool frame_ = true;
    Vec2 min_size_;
    bool selected_ = false;
    TextWrapMode mode_ = TextWrapMode::Extend;
    Sense sense_ = Sense::clickable();
};

// A box that `checked` follows; clicking flips it and marks the response changed.
class Checkbox {
  public:
    Checkbox(bool& checked, WidgetText text) : checked_(&checked), text_(std::move(text)) {}
    // Shows a dash instead of a tick, for a group whose members disagree; a click still flips.
    Checkbox& indeterminate(bool indeterminate) {
        indeterminate_ = indeterminate;
        return *this;
    }

    Response ui(Ui& ui) const;

  private:
    bool* checked_;
    WidgetText text_;
    bool indeterminate_ = false;
};

// A switch that `on` follows, its knob sliding over the style's animation time.
class Toggle {
  public:
    explicit Toggle(bool& on) : on_(&on) {}
    // The name read out by assistive technology; the switch shows no text.
    Toggle& label(std::string label) {
        label_ = std::move(label);
        return *this;
    }

    Response ui(Ui& ui) const;

  private:
    bool* on_;
    std::string label_;
};

// A round mark with text; it changes nothing itself (see `radio_value`).
class RadioButton {
  public:
    RadioButton(bool checked, WidgetText text) : checked_(checked), text_(std::move(text)) {}

    Response ui(Ui& ui) const;

  private:
    bool checked_;
    WidgetText text_;
};

// A number chosen by dragging along a track, by the arrow keys (Page keys ten steps, Home and
// End the ends) while focused, or by assistive technology.
class Slider {
  public:
    using Value = std::variant<float*, double*, int*, std::int64_t*>;

    template <class T>
    Slider(T& value, std::type_identity_t<T> min, std::type_identity_t<T> max)
        : value_(&value), min_(static_cast<double>(min)), max_(static_cast<double>(max)) {
        if constexpr (std::is_integral_v<T>) step_ = 1.0;
    }

    // Values are min + k × step; 0 allows any. Integers never step less than 1.
    Slider& step(double step);
    // Text after the track, which also names the slider for assistive technology.
    Slider& text(WidgetText text);
    Slider& show_value(bool show);
    Slider& width(float width);      // of the track; the style's slider width by default
    Slider& decimals(int decimals);  // of the value shown; from the step by default

    Response ui(Ui& ui) const;

  private:
    double get() const;
    void set(double value) const;
    double clamp_to_step(double value) const;
    std::string value_text(double value) const;

    Value value_;
    double min_;
    double max_;
    double step_ = 0.0;
    WidgetText text_;
    bool show_value_ = true;
    std::optional<float> width_;
    std::optional<int> decimals_;
};

// A line across the layout: horizontal in a vertical layout, vertical in a horizontal one.
class Separator {
  public:
    Separator& spacing(float spacing) {
        spacing_ = spacing;
        return *this;
    }
    Separator& horizontal() {
        horizontal_ = true;
        return *this;
    }
    Separator& vertical() {
        horizontal_ = false;
        return *this;
    }

    Response ui(Ui& ui) const;

  private:
    float spacing_ = 6.0f;
    std::optional<bool> horizontal_;
};

// A turning arc that shows that something is under way. While shown it asks for frames.
class Spinner {
  public:
    Spinner& size(float size) {
        size_ = size;
        return *this;
    }
    Spinner& color(Color32 color) {
        color_ = color;
        return *this;
    }
    Spinner& label(std::string label) {  // for assistive technology
        label_ = std::move(label);
        return *this;
    }

    Response ui(Ui& ui) const;

  private:
    std::optional<float> size_;
    std::optional<Color32> color_;
    std::string label_;
};

// Paints a spinner's arc within `rect` at input time `time` (seconds).
void paint_spinner(Painter& painter, const Rect& rect, Color32 color, double time);

// How much of a task is done, 0 to 1, with an optional text on the bar.
class ProgressBar {
  public:
    explicit ProgressBar(float fraction) : fraction_(fraction) {}

    ProgressBar& text(WidgetText text);
    ProgressBar& show_percentage();
    ProgressBar& desired_width(float width);
    ProgressBar& desired_height(float height);
    ProgressBar& fill(Color32 fill);
    ProgressBar& corner_radius(CornerRadius radius);

    Response ui(Ui& ui) const;

  private:
    float fraction_;
    WidgetText text_;
    bool show_percentage_ = false;
    std::optional<float> width_;
    std::optional<float> height_;
    std::optional<Color32> fill_;
    std::optional<CornerRadius> corner_radius_;
};

// Text in the link colour, underlined while hovered; a click opens its address.
class Hyperlink {
  public:
    explicit Hyperlink(std::string url) : text_(url), url_(std::move(url)) {}
    Hyperlink(WidgetText text, std::string url) : text_(std::move(text)), url_(std::move(url)) {}

    Response ui(Ui& ui) const;

  private:
    WidgetText text_;
    std::string url_;
};

// --- shorthands ---
Response label(Ui& ui, WidgetText text);
Response button(Ui& ui, WidgetText text);
Response small_button(Ui& ui, WidgetText text);
Response image_button(Ui& ui, ImageSource source, Vec2 size);
// A button in the selection's look while `selected`, frameless otherwise.
Response selectable_label(Ui& ui, bool selected, WidgetText text);
Response checkbox(Ui& ui, bool& checked, WidgetText text);
Response toggle(Ui& ui, bool& on);
Response radio(Ui& ui, bool checked, WidgetText text);
Response hyperlink_to(Ui& ui, WidgetText text, std::string url);
Response separator(Ui& ui);
Response spinner(Ui& ui);
Response image(Ui& ui, ImageSource source);

// A radio button that makes `alternative` the current value when clicked.
template <class T>
Response radio_value(Ui& ui, T& current, T alternative, WidgetText text) {
    Response response = RadioButton(current == alternative, std::move(text)).ui(ui);
    if (response.clicked && !(current == alternative)) {
        current = std::move(alternative);
        response.mark_changed();
    }
    return response;
}

// A selectable label that makes `alternative` the current value when clicked.
template <class T>
Response selectable_value(Ui& ui, T& current, T alternative, WidgetText text) {
    Response response = selectable_label(ui, current == alternative, std::move(text));
    if (response.clicked && !(current == alternative)) {
        current = std::move(alternative);
        response.mark_changed();
    }
    return response;
}

}  // namespace zorvane_ui
