#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "zorvane_ui/id.hpp"
#include "zorvane_ui/popup.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/scroll_area.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/widget_text.hpp"

// A drop-down: a button showing the current choice that opens the list of choices below it.
namespace zorvane_ui {

// The combo box's button, with its list when shown this frame.
template <class T>
struct ComboBoxResponse {
    Response response;
    std::optional<InnerResponse<T>> popup;
};

// A button with the selected text and a mark pointing down; a click opens the list below it,
// which `show_ui`'s function fills (typically with `selectable_value` entries). Choosing an
// entry, a click outside, Escape or a click on the button closes it. Assistive technology sees
// a combo box whose value is the selected text, expanded while the list is open.
class ComboBox {
  public:
    // Its id is the Ui's id with these parts: the same every frame, unique within the Ui.
    template <IdPart... Parts>
    requires(sizeof...(Parts) > 0) static ComboBox from_id_salt(const Parts&... parts) {
        return ComboBox(Id::make(parts...));
    }

    ComboBox& selected_text(WidgetText text) {
        selected_text_ = std::move(text);
        return *this;
    }
    // Of the button; the style's combo width by default. The list is at least as wide.
    ComboBox& width(float width) {
        width_ = width;
        return *this;
    }
    // The greatest height of the list; a longer one scrolls.
    ComboBox& height(float height) {
        height_ = height;
        return *this;
    }
    // What assistive technology calls it.
    ComboBox& label(std::string label) {
        label_ = std::move(label);
        return *this;
    }

    template <class F>
    auto show_ui(Ui& ui, F&& f) -> ComboBoxResponse<std::invoke_result_t<F&, Ui&>> {
        using Result = std::invoke_result_t<F&, Ui&>;
        const Id id = ui.make_persistent_id(salt_);
        const Id popup = popup_id(id);
        const Response button = button_ui(ui, id, popup);
        PopupOptions options;
        options.close_behavior = PopupCloseBehavior::CloseOnClick;
        options.min_width = button.rect.width();
        auto list = [&](Ui& content) -> Result {
            if (!height_) return f(content);
            auto area = ScrollArea::vertical().id_salt("list").max_height(*height_);
            if constexpr (std::is_void_v<Result>) {
                area.show(content, f);
            } else {
                return std::move(area.show(content, f).inner);
            }
        };
        return {button, popup_below_widget(ui.ctx(), popup, button, options, list)};
    }

    // The id of the list of the combo box `id`, a popup.
    static Id popup_id(Id id) { return id.with("popup"); }

  private:
    explicit ComboBox(Id salt) : salt_(salt) {}
    // Places, paints and describes the button; opens or closes the list on a click.
    Response button_ui(Ui& ui, Id id, Id popup) const;

    Id salt_;
    WidgetText selected_text_;
    std::optional<float> width_;
    std::optional<float> height_;
    std::string label_;
};

}  // namespace zorvane_ui
