#include "zorvane_ui/input.hpp"

#include <algorithm>

namespace zorvane_ui {

void PointerState::begin_frame(double time, std::span<const Event> events) {
    time_ = time;
    delta_ = {};
    pressed_ = released_ = clicked_ = double_clicked_ = triple_clicked_ = 0;
    // The origin of a press released last frame has been seen by that frame's widgets.
    if (down_ == 0) {
        press_origin_.reset();
        press_start_time_.reset();
        moved_too_far_ = false;
    }
    for (const Event& event : events) {
        if (const auto* moved = std::get_if<event::PointerMoved>(&event)) {
            move_to(moved->pos);
        } else if (const auto* button = std::get_if<event::PointerButton>(&event)) {
            move_to(button->pos);
            if (button->pressed)
                press(*button);
            else
                release(*button);
        } else if (std::holds_alternative<event::PointerGone>(event)) {
            latest_pos_.reset();
            interaction_time_ = time;
        } else if (std::holds_alternative<event::MouseWheel>(event)) {
            interaction_time_ = time;
        }
    }
}

void PointerState::move_to(Vec2 pos) {
    // Coming back into the window is no movement across it.
    if (latest_pos_) delta_ += pos - *latest_pos_;
    latest_pos_ = pos;
    interaction_time_ = time_;
    if (press_origin_ && down_ != 0 && (pos - *press_origin_).length() > max_click_distance)
        moved_too_far_ = true;
}

void PointerState::press(const event::PointerButton& press) {
    // A second button joining a held one belongs to the same press.
    if (down_ == 0) {
        press_origin_ = press.pos;
        press_start_time_ = time_;
        moved_too_far_ = false;
    }
    down_ |= bit(press.button);
    pressed_ |= bit(press.button);
}

void PointerState::release(const event::PointerButton& release) {
    // A release without its press (it began outside the window) is no click.
    if (!has(down_, release.button)) {
        released_ |= bit(release.button);
        return;
    }
    const bool click = could_be_click();
    down_ &= static_cast<std::uint8_t>(~bit(release.button));
    released_ |= bit(release.button);
    if (!click) {
        click_count_ = 0;
        return;
    }
    const bool continues = click_count_ > 0 && last_click_button_ == release.button &&
                           last_click_time_ && time_ - *last_click_time_ <= multi_click_interval &&
                           (release.pos - last_click_pos_).length() <= max_click_distance;
    // A fourth click starts counting again, so clicking on keeps cycling through the three.
    click_count_ = continues && click_count_ < 3 ? static_cast<std::uint8_t>(click_count_ + 1) : 1;
    last_click_time_ = time_;
    last_click_pos_ = release.pos;
    last_click_button_ = release.button;
    clicked_ |= bit(release.button);
    if (click_count_ == 2) double_clicked_ |= bit(release.button);
    if (click_count_ == 3) triple_clicked_ |= bit(release.button);
}

Vec2 PointerState::drag_delta() const {
    if (!press_origin_ || !latest_pos_) return {};
    return *latest_pos_ - *press_origin_;
}

bool PointerState::could_be_click() const {
    if (!press_start_time_) return false;
    return !moved_too_far_ && time_ - *press_start_time_ <= max_click_duration;
}

namespace {

// The key events of `key` pressed (or released) as `pressed` says.
auto key_events(Key key, bool pressed) {
    return [key, pressed](const Event& e) {
        const auto* k = std::get_if<event::Key>(&e);
        return k && k->key == key && k->pressed == pressed;
    };
}

}  // namespace

bool InputState::key_pressed(Key key) const {
    return std::any_of(events.begin(), events.end(), key_events(key, true));
}

bool InputState::key_released(Key key) const {
    return std::any_of(events.begin(), events.end(), key_events(key, false));
}

std::size_t InputState::count_presses(Key key) const {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), key_events(key, true)));
}

}  // namespace zorvane_ui
