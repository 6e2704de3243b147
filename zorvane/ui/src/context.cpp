#include "zorvane_ui/context.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <span>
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
    std::optional<Theme> system_theme;  // as the window told it last
    Vec2 unprocessed_scroll;  // wheel movement still to hand out over the coming frames
    std::optional<double> last_time;
    int pass = 0;                                // of the frame being built
    std::uint64_t frames_ended = 0;
    std::vector<std::string> discard_reasons;    // asked for during this pass
    std::vector<AccessRequest> access_requests;  // taken from the tree for this frame
    AccessTree* access_building = nullptr;       // the tree this frame builds, if any

    // --- the frame being built ---
    ShapeList shapes;
    std::vector<WidgetRect> widgets;       // registered this frame, in order
    std::vector<WidgetRect> prev_widgets;  // of the previous frame: what hit testing reads
    Rect available;                        // what panels have left of the screen

    // --- areas ---
    std::vector<LayerId> areas;  // every order mixed, bottom first; raised ones move last
    std::vector<LayerId> shown;  // areas shown this frame
    std::vector<std::pair<LayerId, LayerId>> sublayers;  // (child, parent)
    std::vector<LayerId> paint_order;                    // of the previous frame

    // --- the pointer against the previous frame's rectangles ---
    std::optional<LayerId> top_layer;  // under the pointer
    Id hovered_widget;                 // the one taking presses under the pointer
    Id owner;                          // took the press being held (or released this frame)
    Sense owner_sense;
    bool release_pending = false;  // the owner's press ended last frame
    bool drag_active = false;
    bool drag_started = false;  // this frame
    bool drag_stopped = false;  // this frame
};

struct Hit {
    std::optional<LayerId> layer;
    Id widget;
    Sense sense;
};

// Stacking rank: order first; within it, areas by paint order over layers that are no area.
std::pair<int, int> rank_of(LayerId layer, std::span<const LayerId> paint_order) {
    const auto found = std::find(paint_order.begin(), paint_order.end(), layer);
    const int index =
        found == paint_order.end() ? 0 : static_cast<int>(found - paint_order.begin()) + 1;
    return {static_cast<int>(layer.order), index};
}

Hit hit_test(std::span<const WidgetRect> rects, std::span<const LayerId> paint_order, Vec2 pos) {
    Hit hit;
    std::pair<int, int> best{-1, -1};
    for (const WidgetRect& w : rects) {
        if (!w.interact_rect.contains(pos)) continue;
        const auto rank = rank_of(w.layer, paint_order);
        // Ties go to the later rectangle, as it was painted later.
        if (rank >= best) {
            best = rank;
            hit.layer = w.layer;
        }
    }
    if (!hit.layer) return hit;
    for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
        if (it->layer == *hit.layer && it->sense.interactive() && it->interact_rect.contains(pos)) {
            hit.widget = it->id;
            hit.sense = it->sense;
            break;
        }
    }
    return hit;
}

bool contains_layer(std::span<const LayerId> layers, LayerId layer) {
    return std::find(layers.begin(), layers.end(), layer) != layers.end();
}

// Areas bottom first within the mixed orders, each followed right away by its sublayers.
std::vector<LayerId> paint_order_of(const ViewportState& state) {
    std::vector<LayerId> order;
    order.reserve(state.areas.size());
    const auto parent_of = [&](LayerId layer) -> std::optional<LayerId> {
        for (const auto& [child, parent] : state.sublayers)
            if (child == layer && contains_layer(state.areas, parent)) return parent;
        return std::nullopt;
    };
    const auto place = [&](const auto& self, LayerId layer, int depth) -> void {
        if (depth > 16 || contains_layer(order, layer)) return;  // a cycle of sublayers
        order.push_back(layer);
        for (const LayerId child : state.areas)
            if (parent_of(child) == layer) self(self, child, depth + 1);
    };
    for (const LayerId layer : state.areas)
        if (!parent_of(layer)) place(place, layer, 0);
    // Layers only reachable through a cycle still get painted.
    for (const LayerId layer : state.areas)
        if (!contains_layer(order, layer)) order.push_back(layer);
    return order;
}

// Follows the pointer into a new frame: who owns a press, whether a drag starts or stops, and
// what is under the pointer.
void track_pointer(ViewportState& state) {
    const PointerState& pointer = state.input.pointer;
    state.drag_started = false;
    state.drag_stopped = false;
    if (state.release_pending) {
        state.owner = Id::null();
        state.owner_sense = {};
        state.drag_active = false;
        state.release_pending = false;
    }
    if (pointer.any_pressed() && pointer.press_origin()) {
        const Hit at = hit_test(state.prev_widgets, state.paint_order, *pointer.press_origin());
        state.owner = at.widget;
        state.owner_sense = at.sense;
        state.drag_active = false;
        // A press on an area brings it to the top of its order; on a sublayer, the area it
        // belongs to, which carries it along.
        if (at.layer) {
            LayerId raised = *at.layer;
            for (int depth = 0; depth < 16; ++depth) {
                const auto link = std::find_if(state.sublayers.begin(), state.sublayers.end(),
                                               [&](const auto& l) { return l.first == raised; });
                if (link == state.sublayers.end()) break;
                raised = link->second;
            }
            const auto found = std::find(state.areas.begin(), state.areas.end(), raised);
            if (found != state.areas.end()) std::rotate(found, found + 1, state.areas.end());
        }
    }
    if (!state.owner.is_null() && state.owner_sense.drag && !state.drag_active &&
        pointer.is_decidedly_dragging()) {
        state.drag_active = true;
        state.drag_started = true;
    }
    if (pointer.any_released() && !pointer.any_down()) {
        state.drag_stopped = state.drag_active;
        state.release_pending = true;
    }
    const Hit hover = pointer.latest_pos()
                          ? hit_test(state.prev_widgets, state.paint_order, *pointer.latest_pos())
                          : Hit{};
    state.top_layer = hover.layer;
    state.hovered_widget = hover.widget;
}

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

// Removes the first press (or repeat) of `key` whose held modifiers pass `fits`.
template <class Fits>
bool erase_first_press(std::vector<Event>* events, Key key, Fits fits) {
    if (!events) return false;
    const auto found = std::find_if(events->begin(), events->end(), [&](const Event& event) {
        const auto* press = std::get_if<event::Key>(&event);
        return press && press->pressed && press->key == key && fits(press->modifiers);
    });
    if (found == events->end()) return false;
    events->erase(found);
    return true;
}

void keep_earliest(Duration& current, Duration requested) {
    current = std::min(current, std::max(requested, Duration::zero()));
}

}  // namespace

struct Context::Inner {
    mutable std::shared_mutex mutex;
    InputOptions options;
    float zoom = 1.0f;
    std::optional<Theme> system_theme;  // as any window told it last
    std::map<ViewportId, ViewportState> viewports;
    std::vector<ViewportId> building;  // viewports whose frames are being built, innermost last
    std::map<ViewportId, ViewportOutput> pending;
    std::shared_ptr<const Callback> callback;
    IdMemory memory;
    std::vector<std::function<void(Context&)>> begin_pass_hooks;
    std::vector<std::function<void(Context&)>> end_pass_hooks;
    std::shared_ptr<Fonts> fonts;  // made on first use: it needs the Qt application
    TextureManager textures;
    std::shared_ptr<ImageLoader> images;  // made on first use: it starts worker threads
    struct AccessOfViewport {
        std::shared_ptr<AccessTree> tree;
        std::string label;  // of the root node
        bool active = true;
    };
    mutable std::map<ViewportId, AccessOfViewport> access;
    // What frames hand to the system, per viewport until its frame ends.
    std::map<ViewportId, PlatformOutput> platform;
    std::shared_ptr<const std::function<void(Context&, const ImmediateViewport&)>> viewport_runner;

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
        if (info.system_theme) state.system_theme = system_theme = info.system_theme;

        const float page_height = raw.screen_rect   ? raw.screen_rect->height()
                                  : info.inner_rect ? info.inner_rect->height()
                                                    : 0.0f;
        Vec2 raw_scroll;
        Vec2 smooth;
        float wheel_zoom = 1.0f;
        for (const auto& event : raw.events) {
            const auto* wheel = std::get_if<event::MouseWheel>(&event);
            if (!wheel) continue;
            const Vec2 points = wheel_delta_in_points(*wheel, options, page_height);
            if (options.zoom_modifier.matched_by(wheel->modifiers)) {
                wheel_zoom *= std::exp(points.y * options.wheel_zoom_rate);
                continue;
            }
            const Vec2 delta = apply_scroll_modifiers(points, wheel->modifiers, options);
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
            .zoom_delta = std::isfinite(wheel_zoom) ? wheel_zoom : 1.0f,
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
    state.prev_widgets.swap(state.widgets);
    state.widgets.clear();
    state.shown.clear();
    state.shapes.clear();  // what was painted between frames belongs to no frame
    state.available = state.input.screen_rect.value_or(Rect{});
    track_pointer(state);
    state.focus.begin_frame();
    // A primary press on nothing that takes presses (empty space) gives up the keyboard focus
    // from the next frame on, as a press on another widget moves it.
    if (state.input.pointer.button_pressed(PointerButton::Primary) && state.owner.is_null()) {
        if (const std::optional<WidgetId> held = state.focus.focused())
            state.focus.surrender_focus(*held);
    }
    state.pass = 0;
    state.discard_reasons.clear();
    inner_->memory.begin_frame(viewport);
    inner_->building.push_back(viewport);
    state.access_requests.clear();
    state.access_building = nullptr;
    if (const auto found = inner_->access.find(viewport); found != inner_->access.end()) {
        Inner::AccessOfViewport& access = found->second;
        if (access.tree) {
            // Requests queued before building stopped still reach the widgets.
            state.access_requests = access.tree->take_requests();
            if (access.active) {
                access.tree->begin_frame(access_root(viewport), access.label);
                state.access_building = access.tree.get();
            }
        }
    }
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
    if (auto node = inner_->platform.extract(out.viewport_id))
        out.platform = std::move(node.mapped());
    ViewportState& state = inner_->viewports[out.viewport_id];
    if (state.unprocessed_scroll != Vec2{}) own.repaint_delay = Duration::zero();
    // Tab presses no pane took move the focus; the next frame shows it.
    state.focus.end_frame(tab_steps(state.input.events));
    ++state.frames_ended;
    if (state.focus.change_pending()) own.repaint_delay = Duration::zero();
    // Areas not shown this frame leave the order, and their sublayer links with them.
    std::erase_if(state.areas, [&](LayerId layer) { return !contains_layer(state.shown, layer); });
    std::erase_if(state.sublayers, [&](const auto& link) {
        return !contains_layer(state.areas, link.first) ||
               !contains_layer(state.areas, link.second);
    });
    state.paint_order = paint_order_of(state);
    out.shapes = state.shapes.take(state.paint_order);
    const OutputHooks hooks = state.shapes.output_hooks();
    if (AccessTree* tree = std::exchange(state.access_building, nullptr)) {
        if (const auto focused = state.focus.focused())
            if (AccessNode* node = tree->building(*focused)) node->states.focused = true;
        out.access = tree->end_frame();
    }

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
    // Hooks may call back into the context.
    hooks.run(out.shapes);
    if (fonts) fonts->end_frame();
    return out;
}

std::shared_ptr<AccessTree> Context::access_tree(ViewportId viewport) const {
    std::unique_lock lock(inner_->mutex);
    auto& access = inner_->access[viewport];
    if (!access.tree) {
        access.tree = std::make_shared<AccessTree>();
        access.active = true;
    }
    return access.tree;
}

void Context::set_access_active(ViewportId viewport, bool active) {
    std::unique_lock lock(inner_->mutex);
    inner_->access[viewport].active = active;
}

void Context::set_access_label(ViewportId viewport, std::string label) {
    std::unique_lock lock(inner_->mutex);
    inner_->access[viewport].label = std::move(label);
}

AccessTree* Context::building_access_tree() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state && inner_->is_building(inner_->current()) ? state->access_building : nullptr;
}

void Context::set_ime_output(const ImeOutput& ime) {
    std::unique_lock lock(inner_->mutex);
    if (inner_->building.empty()) return;  // only a frame being built can want text input
    inner_->pending[inner_->current()].ime = ime;
}

Painter Context::layer_painter(LayerId layer, const Rect& clip) {
    std::unique_lock lock(inner_->mutex);
    // Map nodes stay put, so the list outlives the lock.
    return Painter(inner_->viewports[inner_->current()].shapes, layer, clip);
}

OutputHookId Context::set_output_hook(OutputHook hook) {
    std::unique_lock lock(inner_->mutex);
    return inner_->viewports[inner_->current()].shapes.set_output_hook(std::move(hook));
}

void Context::remove_output_hook(OutputHookId id) {
    std::unique_lock lock(inner_->mutex);
    inner_->viewports[inner_->current()].shapes.remove_output_hook(id);
}

Response Context::interact(LayerId layer, Id id, const Rect& rect, Sense sense, const Rect& clip) {
    std::unique_lock lock(inner_->mutex);
    ViewportState& state = inner_->viewports[inner_->current()];
    const Rect interact_rect = rect.intersect(clip);
    state.widgets.push_back(WidgetRect{id, layer, rect, interact_rect, sense});

    Response r;
    r.id = id;
    r.layer = layer;
    r.rect = rect;
    r.sense = sense;
    const PointerState& pointer = state.input.pointer;
    const std::optional<Vec2> pos = pointer.latest_pos();
    const bool over = pos && interact_rect.contains(*pos);
    const bool owns = !id.is_null() && state.owner == id;
    // While one widget holds a press, the others do not light up under the pointer.
    const bool held_elsewhere = !state.owner.is_null() && !owns && pointer.any_down();

    r.contains_pointer = over && state.top_layer == layer;
    r.hovered = r.contains_pointer && !held_elsewhere &&
                (!sense.interactive() || state.hovered_widget == id);
    r.pressed = owns && pointer.any_down();
    if (owns && sense.click && over) {
        r.clicked = pointer.button_clicked(PointerButton::Primary);
        r.secondary_clicked = pointer.button_clicked(PointerButton::Secondary);
        r.middle_clicked = pointer.button_clicked(PointerButton::Middle);
        r.double_clicked = pointer.button_double_clicked(PointerButton::Primary);
        r.triple_clicked = pointer.button_triple_clicked(PointerButton::Primary);
    }
    if (owns && sense.drag) {
        r.drag_started = state.drag_started;
        r.dragged = state.drag_active && pointer.any_down();
        r.drag_stopped = state.drag_stopped;
        if (r.dragged) r.drag_delta = pointer.delta();
    }
    if (r.hovered || r.pressed || r.dragged || r.drag_stopped) r.interact_pointer_pos = pos;

    bool focus_asked = false;
    for (const AccessRequest& request : state.access_requests) {
        if (id.is_null() || request.target != id.value()) continue;
        if (request.action == AccessAction::Click && sense.click) r.clicked = true;
        if (request.action == AccessAction::Focus) focus_asked = true;
    }
    if (sense.focusable && !id.is_null()) {
        state.focus.register_focusable(id.value());
        if (r.clicked || focus_asked) state.focus.request_focus(id.value(), FocusCause::Request);
    }
    r.has_focus = state.focus.has_focus(id.value());
    r.gained_focus = state.focus.gained_focus(id.value());
    r.lost_focus = state.focus.lost_focus(id.value());
    return r;
}

std::vector<AccessRequest> Context::access_requests() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->access_requests : std::vector<AccessRequest>{};
}

bool Context::access_requested(Id id, AccessAction action) const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    if (!state || id.is_null()) return false;
    return std::any_of(state->access_requests.begin(), state->access_requests.end(),
                       [&](const AccessRequest& request) {
                           return request.target == id.value() && request.action == action;
                       });
}

std::vector<WidgetRect> Context::widget_rects() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->widgets : std::vector<WidgetRect>{};
}

std::optional<WidgetRect> Context::widget_rect(Id id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    if (!state) return std::nullopt;
    for (const auto* rects : {&state->widgets, &state->prev_widgets}) {
        const auto found = std::find_if(rects->rbegin(), rects->rend(),
                                        [&](const WidgetRect& w) { return w.id == id; });
        if (found != rects->rend()) return *found;
    }
    return std::nullopt;
}

std::vector<WidgetRect> Context::previous_widget_rects() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->prev_widgets : std::vector<WidgetRect>{};
}

std::optional<LayerId> Context::layer_at(Vec2 pos) const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    if (!state) return std::nullopt;
    return hit_test(state->prev_widgets, state->paint_order, pos).layer;
}

void Context::show_area(LayerId layer) {
    std::unique_lock lock(inner_->mutex);
    ViewportState& state = inner_->viewports[inner_->current()];
    if (!contains_layer(state.shown, layer)) state.shown.push_back(layer);
    if (!contains_layer(state.areas, layer)) state.areas.push_back(layer);
}

void Context::move_to_top(LayerId layer) {
    std::unique_lock lock(inner_->mutex);
    auto& areas = inner_->viewports[inner_->current()].areas;
    const auto found = std::find(areas.begin(), areas.end(), layer);
    if (found == areas.end())
        areas.push_back(layer);
    else
        std::rotate(found, found + 1, areas.end());
}

void Context::set_sublayer(LayerId parent, LayerId child) {
    if (parent == child) return;
    std::unique_lock lock(inner_->mutex);
    auto& links = inner_->viewports[inner_->current()].sublayers;
    std::erase_if(links, [&](const auto& link) { return link.first == child; });
    links.emplace_back(child, parent);
}

std::vector<LayerId> Context::area_order() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? paint_order_of(*state) : std::vector<LayerId>{};
}

Rect Context::screen_rect() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.screen_rect.value_or(Rect{}) : Rect{};
}

Rect Context::available_rect() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->available : Rect{};
}

void Context::set_available_rect(const Rect& rect) {
    std::unique_lock lock(inner_->mutex);
    inner_->viewports[inner_->current()].available = rect;
}

FrameOutput Context::run(RawInput input, const std::function<void(Context&)>& update) {
    // What a pass after a discarded one sees: the input without its events.
    std::vector<Event> events = std::move(input.events);
    RawInput again = input;
    input.events = std::move(events);
    std::vector<std::string> reasons;
    // What discarded passes handed to the system still goes out: their events are not seen again.
    PlatformOutput platform;
    for (int pass = 0;; ++pass) {
        begin_frame(pass == 0 ? std::move(input) : again);
        {
            std::unique_lock lock(inner_->mutex);
            inner_->viewports[again.viewport_id].pass = pass;
        }
        run_pass_hooks(true);
        update(*this);
        run_pass_hooks(false);
        std::vector<std::string> asked;
        {
            std::unique_lock lock(inner_->mutex);
            asked = std::exchange(inner_->viewports[again.viewport_id].discard_reasons, {});
        }
        const bool discard = !asked.empty();
        reasons.insert(reasons.end(), std::make_move_iterator(asked.begin()),
                       std::make_move_iterator(asked.end()));
        FrameOutput out = end_frame();
        platform.append(std::move(out.platform));
        if (discard && pass + 1 < max_passes) continue;  // the output goes with the pass
        out.platform = std::move(platform);
        out.passes = pass + 1;
        out.discard_reasons = std::move(reasons);
        return out;
    }
}

void Context::run_pass_hooks(bool begin) {
    std::vector<std::function<void(Context&)>> hooks;
    {
        std::shared_lock lock(inner_->mutex);
        hooks = begin ? inner_->begin_pass_hooks : inner_->end_pass_hooks;
    }
    for (const auto& hook : hooks) hook(*this);
}

void Context::request_discard(std::string reason) {
    std::unique_lock lock(inner_->mutex);
    inner_->viewports[inner_->current()].discard_reasons.push_back(std::move(reason));
}

bool Context::will_discard() const {
    std::shared_lock lock(inner_->mutex);
    const ViewportState* state = inner_->current_state();
    return state && !state->discard_reasons.empty() && state->pass + 1 < max_passes;
}

int Context::pass_index() const {
    std::shared_lock lock(inner_->mutex);
    const ViewportState* state = inner_->current_state();
    return state ? state->pass : 0;
}

void Context::on_begin_pass(std::function<void(Context&)> hook) {
    std::unique_lock lock(inner_->mutex);
    inner_->begin_pass_hooks.push_back(std::move(hook));
}

void Context::on_end_pass(std::function<void(Context&)> hook) {
    std::unique_lock lock(inner_->mutex);
    inner_->end_pass_hooks.push_back(std::move(hook));
}

void Context::with_memory_impl(void* f, void (*call)(void*, IdMemory&)) {
    std::unique_lock lock(inner_->mutex);
    call(f, inner_->memory);
}

// An animation step on the current viewport's input time, under the lock; while it runs the
// viewport is asked for another frame.
template <class Step>
Animated Context::animate(Step step) {
    Animated animated;
    {
        std::unique_lock lock(inner_->mutex);
        const ViewportState* state = inner_->current_state();
        animated = step(inner_->memory, state ? state->input.time : 0.0);
    }
    if (animated.running) request_repaint();
    return animated;
}

Animated Context::animate_bool(Id id, bool value, double duration, Easing easing) {
    return animate([&](IdMemory& memory, double now) {
        return zorvane_ui::animate_bool(memory, id, value, duration, now, easing);
    });
}

Animated Context::animate_value(Id id, float target, double duration, Easing easing) {
    return animate([&](IdMemory& memory, double now) {
        return zorvane_ui::animate_value(memory, id, target, duration, now, easing);
    });
}

TextureManager Context::textures() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->textures;
}

std::shared_ptr<ImageLoader> Context::images() const {
    {
        // Panes ask every frame; only the first call makes it.
        std::shared_lock lock(inner_->mutex);
        if (inner_->images) return inner_->images;
    }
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
    {
        std::shared_lock lock(inner_->mutex);
        if (inner_->fonts) return inner_->fonts;
    }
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

double Context::time() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.time : 0.0;
}

std::uint64_t Context::frame_number() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->frames_ended : 0;
}

PointerState Context::pointer() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.pointer : PointerState{};
}

std::optional<Vec2> Context::pointer_latest_pos() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.pointer.latest_pos() : std::nullopt;
}

Vec2 Context::smooth_scroll_delta() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.smooth_scroll_delta : Vec2{};
}

Modifiers Context::modifiers() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state ? state->input.modifiers : Modifiers{};
}

bool Context::key_pressed(Key key) const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state && state->input.key_pressed(key);
}

bool Context::consume_key(Modifiers modifiers, Key key) {
    std::unique_lock lock(inner_->mutex);
    return erase_first_press(inner_->current_events(), key, [&](const Modifiers& held) {
        return held.matches_logically(modifiers);
    });
}

bool Context::consume_shortcut(const KeyboardShortcut& shortcut) {
    std::unique_lock lock(inner_->mutex);
    return erase_first_press(inner_->current_events(), shortcut.key, [&](const Modifiers& held) {
        return held.matches_exact(shortcut.modifiers);
    });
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

std::optional<Id> Context::focused() const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    const std::optional<WidgetId> held = focus ? focus->focused() : std::nullopt;
    return held ? std::optional<Id>(Id::from_value(*held)) : std::nullopt;
}

bool Context::has_focus(Id id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->has_focus(id.value());
}

bool Context::gained_focus(Id id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->gained_focus(id.value());
}

bool Context::lost_focus(Id id) const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->lost_focus(id.value());
}

bool Context::focus_moved_by_keyboard() const {
    std::shared_lock lock(inner_->mutex);
    const auto* focus = inner_->current_focus_if_any();
    return focus && focus->moved_by_keyboard();
}

void Context::request_focus(Id id, FocusCause cause) {
    change_focus([&](FocusState& focus) { focus.request_focus(id.value(), cause); });
}

void Context::surrender_focus(Id id) {
    change_focus([&](FocusState& focus) { focus.surrender_focus(id.value()); });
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

void Context::register_focusable(Id id) {
    std::unique_lock lock(inner_->mutex);
    inner_->current_focus().register_focusable(id.value());
}

void Context::add_tab_stop(Id id) {
    std::unique_lock lock(inner_->mutex);
    inner_->current_focus().add_tab_stop(id.value());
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

std::optional<Theme> Context::system_theme() const {
    std::shared_lock lock(inner_->mutex);
    const auto* state = inner_->current_state();
    return state && state->system_theme ? state->system_theme : inner_->system_theme;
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

// --- platform output and detached windows ---

void Context::set_cursor_icon(CursorIcon icon) {
    std::unique_lock lock(inner_->mutex);
    inner_->platform[inner_->current()].cursor_icon = icon;
}

void Context::copy_text(std::string text) {
    std::unique_lock lock(inner_->mutex);
    inner_->platform[inner_->current()].commands.emplace_back(
        output_command::CopyText{std::move(text)});
}

void Context::open_url(OpenUrl url) {
    std::unique_lock lock(inner_->mutex);
    inner_->platform[inner_->current()].commands.emplace_back(std::move(url));
}

void Context::output_event(WidgetEvent event) {
    std::unique_lock lock(inner_->mutex);
    inner_->platform[inner_->current()].events.push_back(std::move(event));
}

void Context::show_viewport_immediate(ViewportId viewport, const ViewportBuilder& builder,
                                      const std::function<void(Context&)>& ui) {
    std::shared_ptr<const std::function<void(Context&, const ImmediateViewport&)>> runner;
    ViewportId parent;
    {
        std::shared_lock lock(inner_->mutex);
        if (viewport == ViewportId::root() || inner_->is_building(viewport)) return;
        runner = inner_->viewport_runner;
        parent = inner_->current();
    }
    if (runner) {
        (*runner)(*this, ImmediateViewport{viewport, parent, builder, ui});
        return;
    }
    if (ui) ui(*this);
}

bool Context::embed_viewports() const {
    std::shared_lock lock(inner_->mutex);
    return inner_->viewport_runner == nullptr;
}

void Context::set_viewport_runner(std::function<void(Context&, const ImmediateViewport&)> runner) {
    auto shared = runner ? std::make_shared<const decltype(runner)>(std::move(runner)) : nullptr;
    std::unique_lock lock(inner_->mutex);
    inner_->viewport_runner = std::move(shared);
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
