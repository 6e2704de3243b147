#include "zorvane_ui/focus.hpp"

#include <algorithm>
#include <utility>

namespace zorvane_ui {

void FocusState::begin_frame() {
    gained_.reset();
    lost_.reset();
    if (pending_) {
        const Change change = *std::exchange(pending_, std::nullopt);
        if (change.target != focused_) {
            lost_ = focused_;
            gained_ = change.target;
            focused_ = change.target;
        }
        keyboard_ = change.cause == FocusCause::Keyboard;
    }
    // Cleared, not freed: the lists are about as long every frame.
    focusable_.clear();
    tab_stops_.clear();
}

void FocusState::end_frame(int tab_steps) {
    if (!pending_ && tab_steps != 0) {
        const std::span<const WidgetId> order = tab_stops_.empty() ? focusable_ : tab_stops_;
        if (const auto target = tab_target(order, focused_, tab_steps))
            pending_ = Change{*target, FocusCause::Keyboard};
    }
    if (!pending_ && focused_ &&
        std::find(focusable_.begin(), focusable_.end(), *focused_) == focusable_.end())
        pending_ = Change{std::nullopt, FocusCause::Request};
}

std::optional<WidgetId> FocusState::focused() const {
    if (pending_ && !pending_->target) return std::nullopt;
    return focused_;
}

void FocusState::request_focus(WidgetId id, FocusCause cause) {
    pending_ = Change{id, cause};
}

void FocusState::surrender_focus(WidgetId id) {
    const bool about_to_hold = pending_ ? pending_->target == id : focused_ == id;
    if (about_to_hold) pending_ = Change{std::nullopt, FocusCause::Request};
}

void FocusState::register_focusable(WidgetId id) {
    focusable_.push_back(id);
}

void FocusState::add_tab_stop(WidgetId id) {
    tab_stops_.push_back(id);
}

bool FocusState::change_pending() const {
    return pending_ && pending_->target != focused_;
}

int tab_steps(std::span<const Event> events) {
    int steps = 0;
    for (const Event& event : events) {
        const auto* key = std::get_if<event::Key>(&event);
        if (!key || key->key != Key::Tab || !key->pressed) continue;
        if (key->modifiers == Modifiers::none())
            ++steps;
        else if (key->modifiers == Modifiers::only_shift())
            --steps;
    }
    return steps;
}

std::optional<WidgetId> tab_target(std::span<const WidgetId> order, std::optional<WidgetId> current,
                                   int steps) {
    if (order.empty() || steps == 0) return std::nullopt;
    const auto n = static_cast<long>(order.size());
    const auto found = current ? std::find(order.begin(), order.end(), *current) : order.end();
    // From outside the order the first step lands on an end: forward on the first stop,
    // backward on the last.
    long index = found != order.end() ? static_cast<long>(found - order.begin()) + steps
                 : steps > 0          ? steps - 1
                                      : n + steps;
    index %= n;
    if (index < 0) index += n;
    return order[static_cast<std::size_t>(index)];
}

}  // namespace zorvane_ui
