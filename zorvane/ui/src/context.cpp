#include "zorvane_ui/context.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "zorvane_ui/fonts.hpp"

namespace zorvane_ui {
namespace {

using Callback = std::function<void(const RepaintRequest&)>;

// Frames further apart than this count as this far apart, so a window that slept does not
// jump its animations.
constexpr double max_stable_dt = 0.1;
constexpr double first_frame_dt = 1.0 / 60.0;
// Wheel lines and pages glide: each frame hands out this share of what is left, reaching 90 %
// of a notch's movement within 0.1 s, so a big notch does not jump the content.
constexpr double scroll_reach = 0.9;
constexpr double scroll_reach_seconds = 0.1;

struct ViewportState {
    InputState input;
    FocusState focus;
    float native_pixels_per_point = 1.0f;
    Vec2 unprocessed_scroll;  // wheel movement still to hand out over the coming frames
    std::optional<double> last_time;
};

Vec2 wheel_delta_in_points(const event::MouseWheel& wheel, const InputOptions& options,
                           float page_height) {
    switch (wheel.unit) {
        case MouseWheelUnit::Point:
            return wheel.delta;
        case MouseWheelUnit::Line:
            return wheel.delta * options.line_scroll_speed;
        case MouseWheelUnit::Page:
            return wheel.delta * page_height;
    }
    return wheel.delta;
}

// The scroll modifiers turn a wheel wholly horizontal or wholly vertical.
Vec2 apply_scroll_modifiers(Vec2 delta, const Modifiers& held, const InputOptions& options) {
    const bool horizontal = options.horizontal_scroll_modifier.matched_by(held);
    const bool vertical = options.vertical_scroll_modifier.matched_by(held);
    if (horizontal && !vertical) return {delta.x + delta.y, 0.0f};
    if (vertical && !horizontal) return {0.0f, delta.x + delta.y};
    return delta;
}

float glide(float& unprocessed, double share) {
    if (std::abs(unprocessed) < 1.0f) {
        const float all = unprocessed;
        unprocessed = 0.0f;
        return all;
    }
    const auto applied = static_cast<float>(share * unprocessed);
    unprocessed -= applied;
    return applied;
}

// Takes this frame's key, zoom, window-focus and file events into `input`, whose lasting parts
// (keys held, window focus, files hovered) still hold the previous frame's state.
void digest_events(InputState& input) {
    for (const Event& event : input.events) {
        if (const auto* key = std::get_if<event::Key>(&event)) {
            if (key->pressed)
                input.keys_down.insert(key->key);
            else
                input.keys_down.erase(key->key);
        } else if (const auto* zoom = std::get_if<event::Zoom>(&event)) {
            if (zoom->factor > 0.0f && std::isfinite(zoom->factor))
                input.zoom_delta *= zoom->factor;
        } else if (const auto* focus = std::get_if<event::WindowFocused>(&event)) {
            input.focused = focus->focused;
            // Releases made in another window never arrive here.
            if (!focus->focused) input.keys_down.clear();
        } else if (const auto* hovered = std::get_if<event::FilesHovered>(&event)) {
            input.hovered_files = hovered->files;
        } else if (const auto* dropped = std::get_if<event::FilesDropped>(&event)) {
            input.dropped_files.insert(input.dropped_files.end(), dropped->files.begin(),
                                       dropped->files.end());
            input.hovered_files.clear();
        }
    }
}

bool is_press(const Event& event, Key key) {
    const auto* press = std::get_if<event::Key>(&event);
    return press && press->pressed && press->key == key;
}

void keep_earliest(Duration& current, Duration requested) {
    current = std::min(current, std::max(requested, Duration::zero()));
}

}  // namespace

struct Context::Inner {
    mutable std::shared_mutex mutex;
    InputOptions options;
    float zoom = 1.0f;
    std::map<ViewportId, ViewportState> viewports;
    std::vector<ViewportId> building;  // viewports whose frames are being built, innermost last
    std::map<ViewportId, ViewportOutput> pending;
    std::shared_ptr<const Callback> callback;
    IdMemory memory;
    std::shared_ptr<Fonts> fonts;  // made on first use: it needs the Qt application
    TextureManager textures;
    std::shared_ptr<ImageLoader> images;  // made on first use: it starts worker threads

    ViewportId current() const { return building.empty() ? ViewportId::root() : building.back(); }

    const ViewportState* current_state() const {
        const auto found = viewports.find(current());
        return found == viewports.end() ? nullptr : &found->second;
    }

    bool is_building(ViewportId viewport) const {
        return std::find(building.begin(), building.end(), viewport) != building.end();
    }

    void digest_input(ViewportState& state, RawInput&& raw) {
        const auto found = raw.viewports.find(raw.viewport_id);
        ViewportInfo info = found == raw.viewports.end() ? ViewportInfo{} : found->second;

        const double dt = state.last_time
                              ? std::clamp(raw.time - *state.last_time, 0.0, max_stable_dt)
                              : first_frame_dt;
        state.last_time = raw.time;
        state.native_pixels_per_point = info.native_pixels_per_point.value_or(1.0f);

        const float page_height = raw.screen_rect   ? raw.screen_rect->height()
                                  : info.inner_rect ? info.inner_rect->height()
                                                    : 0.0f;
        Vec2 raw_scroll;
        Vec2 smooth;
        for (const auto& event : raw.events) {
            const auto* wheel = std::get_if<event::MouseWheel>(&event);
            if (!wheel) continue;
            const Vec2 delta = apply_scroll_modifiers(
                wheel_delta_in_points(*wheel, options, page_height), wheel->modifiers, options);
            raw_scroll += delta;
            // Precise input already comes in small steps; only notches glide.
            if (wheel->unit == MouseWheelUnit::Point)
                smooth += delta;
            else
                state.unprocessed_scroll += delta;
        }
        const double share =
            1.0 - std::pow(1.0 - scroll_reach, std::max(dt, 1e-3) / scroll_reach_seconds);
        smooth.x += glide(state.unprocessed_scroll.x, share);
        smooth.y += glide(state.unprocessed_scroll.y, share);

        const bool window_focused = info.focused.value_or(state.input.focused);
        InputState next{
            .viewport_id = raw.viewport_id,
            .viewport = std::move(info),
            .time = raw.time,
            .stable_dt = static_cast<float>(dt),
            .screen_rect = raw.screen_rect,
            .events = std::move(raw.events),
            .modifiers = raw.modifiers,
            .zoom_factor = zoom,
            .pixels_per_point = state.native_pixels_per_point * zoom,
            .raw_scroll_delta = raw_scroll,
            .smooth_scroll_delta = smooth,
            .pointer = std::move(state.input.pointer),
            .keys_down = state.input.keys_down,
            .zoom_delta = 1.0f,
            .focused = window_focused,
            .hovered_files = std::move(state.input.hovered_files),
            .dropped_files = {},
        };
        if (!window_focused) next.keys_down.clear();
        next.pointer.begin_frame(raw.time, next.events);
        digest_events(next);
        state.input = std::move(next);
    }

    // The events of the current viewport's frame; none outside a frame.
    std::vector<Event>* current_events() {
        if (building.empty()) return nullptr;
        return &viewports[building.back()].input.events;
    }

    FocusState& current_focus() { return viewports[current()].focus; }
    const FocusState* current_focus_if_any() const {
        const auto* state = current_state();
        return state ? &state->focus : nullptr;
    }

    // Records a request for the frame being built, or hands back the callback to call.
    std::shared_ptr<const Callback> note_repaint(ViewportId viewport, Duration delay) {
        if (!building.empty()) {
            keep_earliest(pending[viewport].repaint_delay, delay);
            return nullptr;
        }
        return callback;
    }
};

Context::Context() : inner_(std::make_shared<Inner>()) {}

void Context::begin_frame(RawInput input) {
    std::unique_lock lock(inner_->mutex);
    const ViewportId viewport = input.viewport_id;
    ViewportState& state = inner_->viewports[viewport];
    inner_->digest_input(state, std::move(input));
    state.focus.begin_frame();
    inner_->memory.begin_frame(viewport);
    inner_->building.push_back(viewport);
}

FrameOutput Context::end_frame() {
    std::unique_lock lock(inner_->mutex);
    FrameOutput out;
    if (inner_->building.empty()) return out;  // an end without a begin has nothing to report
    out.viewport_id = inner_->building.back();
    inner_->building.pop_back();
    inner_->memory.end_frame();

    auto& own = out.viewport_output[out.viewport_id];
    if (auto node = inner_->pending.extract(out.viewport_id)) own = std::move(node.mapped());
    ViewportState& state = inner_->viewports[out.viewport_id];
    if (state.unprocessed_scroll != Vec2{}) own.repaint_delay = Duration::zero();
    // Tab presses no pane took move the focus; the next frame shows it.
    state.focus.end_frame(tab_steps(state.input.events));
    if (state.focus.change_pending()) own.repaint_delay = Duration::zero();

    // Requests for viewports whose frames are not open around this one go out now; those of
    // enclosing frames wait for their own end.
    for (auto it = inner_->pending.begin(); it != inner_->pending.end();) {
        if (inner_->is_building(it->first)) {
            ++it;
            continue;
        }
        out.viewport_output[it->first] = std::move(it->second);
        it = inner_->pending.erase(it);
    }
    // The layout cache ages once per outermost frame, outside the lock: layouts take none.
    std::shared_ptr<Fonts> fonts = inner_->building.empty() ? inner_->fonts : nullptr;
    lock.unlock();
    if (fonts) fonts->end_frame();
    return out;
}

void Context::with_memory_impl(void* f, void (*call)(void*, IdMemory&)) {
    std::unique_lock lock(inner_->mutex);
    call(f, inner_->memory);
}

Animated Context::animate_bool(Id id, bool value, double duration, Easing easing) {
    Animated animated;
    {
        std::unique_lock lock(inner_->mutex);
        const ViewportState* state = inner_->current_state();
        const double now = state ? state->input.time : 0.0;
        animated = zorvane_ui::animate_bool(inner_->memory, id, value, duration, now, easing);
    }
    if (animated.running) request_repaint();
    return animated;
}

Animated Context::animate_value(Id id, float target, double duration, Easing easing) {
    Animated animated;
    {
        std::unique_lock lock(inner_->mutex);
        const ViewportState* state = inner_->current_state();
        const double now = state ? state->input.time : 0.0;
        animated = zorvane_ui::animate_value(inner_->memory, id, target, duration, now, easing);
    }
    if (animated.running) request_repaint();
    return animated;
}

TextureManager Context::textures() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->textures;
}

std::shared_ptr<ImageLoader> Context::images() const {
    std::unique_lock lock(inner_->mutex);
    if (!inner_->images) {
        inner_->images = std::make_shared<ImageLoader>(inner_->textures);
        // Weak: the loader belongs to the context and must not keep it alive.
        inner_->images->set_ready_callback([weak = downgrade()](std::string_view) {
            std::optional<Context> ctx = weak.upgrade();
            if (!ctx) return;
            for (const ViewportId viewport : ctx->known_viewports())
                ctx->request_repaint_of(viewport);
        });
    }
    return inner_->images;
}

std::vector<ViewportId> Context::known_viewports() const {
    std::shared_lock lock(inner_->mutex);
    std::vector<ViewportId> known{ViewportId::root()};
    for (const auto& [viewport, state] : inner_->viewports)
        if (viewport != ViewportId::root()) known.push_back(viewport);
    return known;
}

std::shared_ptr<Fonts> Context::fonts() const {
    std::unique_lock lock(inner_->mutex);
    if (!inner_->fonts) inner_->fonts = std::make_shared<Fonts>();
    return inner_->fonts;
}

ViewportId Context::viewport_id() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->current();
}

InputState Context::input() const {
    std::shared_lock lock(inner_->mutex);
    if (const auto* state = inner_->current_state()) return state->input;
    InputState fresh;
    fresh.zoom_factor = inner_->zoom;
    fresh.pixels_per_point = inner_->zoom;
    return fresh;
}

std::vector<Event> Context::events() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.events : std::vector<Event>{};
}

ViewportInfo Context::viewport_info() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.viewport : ViewportInfo{};
}

void Context::set_smooth_scroll_delta(Vec2 delta) {
    std::unique_lock lock(inner_->mutex);
    inner_->viewports[inner_->current()].input.smooth_scroll_delta = delta;
}

bool Context::consume_key(Modifiers modifiers, Key key) {
    std::unique_lock lock(inner_->mutex);
    auto* events = inner_->current_events();
    if (!events) return false;
    const auto found = std::find_if(events->begin(), events->end(), [&](const Event& event) {
        return is_press(event, key) &&
               std::get<event::Key>(event).modifiers.matches_logically(modifiers);
    });
    if (found == events->end()) return false;
    events->erase(found);
    return true;
}

bool Context::consume_shortcut(const KeyboardShortcut& shortcut) {
    std::unique_lock lock(inner_->mutex);
    auto* events = inner_->current_events();
    if (!events) return false;
    const auto found = std::find_if(events->begin(), events->end(), [&](const Event& event) {
        return is_press(event, shortcut.key) &&
               std::get<event::Key>(event).modifiers.matches_exact(shortcut.modifiers);
    });
    if (found == events->end()) return false;
    events->erase(found);
    return true;
}

std::size_t Context::consume_events_with(void* predicate, bool (*call)(void*, const Event&)) {
    std::unique_lock lock(inner_->mutex);
    auto* events = inner_->current_events();
    if (!events) return 0;
    // Written out rather than left to remove_if: the predicate may keep state from event to
    // event, so it must see each one once and in order.
    auto kept = events->begin();
    for (auto it = events->begin(); it != events->end(); ++it) {
        if (call(predicate, *it)) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    const auto removed = static_cast<std::size_t>(events->end() - kept);
    events->erase(kept, events->end());
    return removed;
}

std::optional<WidgetId> Context::focused() const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus ? focus->focused() : std::nullopt;
}

bool Context::has_focus(WidgetId id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->has_focus(id);
}

bool Context::gained_focus(WidgetId id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->gained_focus(id);
}

bool Context::lost_focus(WidgetId id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->lost_focus(id);
}

bool Context::focus_moved_by_keyboard() const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->moved_by_keyboard();
}

void Context::request_focus(WidgetId id, FocusCause cause) {
    change_focus([&](FocusState& focus) { focus.request_focus(id, cause); });
}

void Context::surrender_focus(WidgetId id) {
    change_focus([&](FocusState& focus) { focus.surrender_focus(id); });
}

template <class Change>
void Context::change_focus(Change change) {
    std::shared_ptr<const Callback> callback;
    ViewportId viewport;
    {
        std::unique_lock lock(inner_->mutex);
        viewport = inner_->current();
        FocusState& focus = inner_->current_focus();
        change(focus);
        // A change asked for between frames needs a frame to be shown; one asked for during a
        // frame has that frame's end ask for the next.
        if (inner_->building.empty() && focus.change_pending()) callback = inner_->callback;
    }
    if (callback && *callback) (*callback)(RepaintRequest{viewport, Duration::zero()});
}

void Context::register_focusable(WidgetId id) {
    std::unique_lock lock(inner_->mutex);
    inner_->current_focus().register_focusable(id);
}

void Context::add_tab_stop(WidgetId id) {
    std::unique_lock lock(inner_->mutex);
    inner_->current_focus().add_tab_stop(id);
}

InputOptions Context::options() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->options;
}

void Context::set_options(const InputOptions& options) {
    std::unique_lock lock(inner_->mutex);
    inner_->options = options;
}

float Context::zoom_factor() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->zoom;
}

void Context::set_zoom_factor(float zoom) {
    if (!(zoom > 0.0f) || !std::isfinite(zoom)) return;
    std::unique_lock lock(inner_->mutex);
    inner_->zoom = zoom;
}

float Context::pixels_per_point() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return (state ? state->native_pixels_per_point : 1.0f) * inner_->zoom;
}

void Context::send_viewport_cmd(ViewportCommand command) {
    send_viewport_cmd_to(viewport_id(), std::move(command));
}

void Context::send_viewport_cmd_to(ViewportId viewport, ViewportCommand command) {
    std::shared_ptr<const Callback> callback;
    {
        std::unique_lock lock(inner_->mutex);
        inner_->pending[viewport].commands.push_back(std::move(command));
        // A command sent between frames needs a frame to be carried out; one sent during a
        // frame goes out with it.
        if (inner_->building.empty()) callback = inner_->callback;
    }
    if (callback && *callback) (*callback)(RepaintRequest{viewport, Duration::zero()});
}

void Context::request_repaint() {
    request_repaint_after_for(Duration::zero(), viewport_id());
}

void Context::request_repaint_of(ViewportId viewport) {
    request_repaint_after_for(Duration::zero(), viewport);
}

void Context::request_repaint_after(Duration delay) {
    request_repaint_after_for(delay, viewport_id());
}

void Context::request_repaint_after_for(Duration delay, ViewportId viewport) {
    delay = std::max(delay, Duration::zero());
    std::shared_ptr<const Callback> callback;
    {
        std::unique_lock lock(inner_->mutex);
        callback = inner_->note_repaint(viewport, delay);
    }
    // Called without the lock: the integration may post to its event loop, which can take time.
    if (callback && *callback) (*callback)(RepaintRequest{viewport, delay});
}

void Context::set_request_repaint_callback(std::function<void(const RepaintRequest&)> callback) {
    auto shared = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::unique_lock lock(inner_->mutex);
    inner_->callback = std::move(shared);
}

WeakContext Context::downgrade() const {
    return WeakContext(inner_);
}

std::optional<Context> WeakContext::upgrade() const {
    if (auto inner = inner_.lock()) return Context(std::move(inner));
    return std::nullopt;
}

}  // namespace zorvane_ui
