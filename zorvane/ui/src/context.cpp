#include "zorvane_ui/context.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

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

        state.input = InputState{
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
        };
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
    inner_->digest_input(inner_->viewports[viewport], std::move(input));
    inner_->building.push_back(viewport);
}

FrameOutput Context::end_frame() {
    std::unique_lock lock(inner_->mutex);
    FrameOutput out;
    if (inner_->building.empty()) return out;  // an end without a begin has nothing to report
    out.viewport_id = inner_->building.back();
    inner_->building.pop_back();

    auto& own = out.viewport_output[out.viewport_id];
    if (auto node = inner_->pending.extract(out.viewport_id)) own = std::move(node.mapped());
    const ViewportState& state = inner_->viewports[out.viewport_id];
    if (state.unprocessed_scroll != Vec2{}) own.repaint_delay = Duration::zero();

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
    return out;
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
