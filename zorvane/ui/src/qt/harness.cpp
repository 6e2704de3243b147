#include "zorvane_ui/harness.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "qt/mime_by_name.hpp"
#include "qt/render.hpp"
#include "qt/render_sources.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

// The text engine and the renderer need a GUI application. A program that has none (a test or
// a benchmark) gets one on the offscreen platform, kept for the rest of the process: Qt allows
// one application per process and it must outlive every font the text engine made.
void ensure_application() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 3;
    static char name[] = "zorvane_ui_harness";
    static char platform_flag[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platform_flag, platform, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

int to_pixels(float points, float pixels_per_point) {
    const float pixels = points * pixels_per_point;
    return std::isfinite(pixels) ? std::max(0, static_cast<int>(std::lround(pixels))) : 0;
}

std::string mime_of(const std::filesystem::path& path) {
    return qt::mime_by_name(QFile::decodeName(path.native().c_str()));
}

void collect_text(const Shape& shape, std::vector<std::string>& out) {
    if (const auto* text = shape.get_if<TextShape>()) {
        if (text->galley) out.push_back(text->galley->job.text);
    } else if (const auto* group = shape.get_if<GroupShape>()) {
        for (const Shape& inner : group->shapes) collect_text(inner, out);
    }
}

// The repaint requests made outside frames. Shared with the context's callback, which may run
// on any thread and even after the harness is gone.
struct RequestLog {
    std::mutex mutex;
    std::vector<RepaintRequest> requests;
    double earliest_due = std::numeric_limits<double>::infinity();
    // The clock, mirrored here so that a request of a delay counts from the time it was made.
    std::atomic<double> time{0.0};

    void record(const RepaintRequest& request) {
        const double due = time.load() + std::chrono::duration<double>(request.delay).count();
        std::lock_guard lock(mutex);
        requests.push_back(request);
        earliest_due = std::min(earliest_due, due);
    }
};

// A window as the harness keeps it; places and sizes in logical units.
struct Window {
    ViewportId id;
    ViewportId parent;
    std::string title;
    Vec2 position;  // of the outer frame's top-left corner
    Vec2 inner_size;
    std::optional<Vec2> min_inner_size;
    bool minimized = false;
    bool maximized = false;
    bool close_requested = false;
    bool closed = false;             // the main window's end
    bool closing = false;            // closed by a command: goes after the main frame
    bool shown = false;              // by the main window's frame being built
    ViewportBuilder builder;         // as last shown
    // Asked for by another window's frame (their user data): taken at this one's next.
    std::vector<UserData> screenshots_wanted;
    std::vector<ViewportEvent> viewport_events;
    FrameOutput output;
    QImage surface;

    void set_inner_size(Vec2 size) {
        inner_size = min_inner_size ? max(size, *min_inner_size) : size;
    }
};

// What a window's own commands of a frame ask beyond changing it.
struct Applied {
    bool close = false;
    bool cancel_close = false;
    std::vector<UserData> screenshots;  // the user data of each request
};

}  // namespace

struct Harness::Impl {
    Context context;
    float pixels_per_point = 1.0f;
    double time = 0.0;
    Modifiers held;
    // Scripted input by viewport; kept apart from the windows so that it may precede a window.
    std::map<ViewportId, std::vector<Event>> pending;
    std::map<ViewportId, bool> composing;  // an input method's composition goes on
    std::map<ViewportId, Window> windows;  // the main window's always there
    std::optional<ViewportId> focused = ViewportId::root();
    std::string clipboard;
    std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();

    FrameOutput empty_output;
    ViewportOutput empty_viewport_output;
    // When the last frame wants the next one, on the clock; infinity: only on input.
    double next_frame_time = std::numeric_limits<double>::infinity();
    // The earliest delay any window asked for during the frame being built, in seconds.
    double wanted_delay = std::numeric_limits<double>::infinity();

    // One renderer for every window: they paint one after the other.
    qt::ShapeRenderer renderer;
    qt::LaidOutText galleys;
    qt::ManagedTextures textures;

    Impl(Vec2 size, float ppp) : pixels_per_point(ppp), textures(context.textures()) {
        Window& main = windows[ViewportId::root()];
        main.inner_size = size;
        main.output.viewport_id = ViewportId::root();
    }

    Window& main() { return windows.at(ViewportId::root()); }
    const Window* find(ViewportId viewport) const {
        const auto found = windows.find(viewport);
        return found == windows.end() ? nullptr : &found->second;
    }
    Window* find(ViewportId viewport) {
        const auto found = windows.find(viewport);
        return found == windows.end() ? nullptr : &found->second;
    }

    // What the window system reports of a window, in interface points.
    ViewportInfo info_of(const Window& w) const {
        const float zoom = context.zoom_factor();
        const Rect inner = Rect::from_min_size(w.position, w.inner_size) / zoom;
        ViewportInfo info;
        info.native_pixels_per_point = pixels_per_point;
        info.inner_rect = inner;
        info.outer_rect = inner;
        info.minimized = w.minimized;
        info.maximized = w.maximized;
        info.fullscreen = false;
        info.focused = focused == w.id;
        return info;
    }

    RawInput input_of(Window& w) {
        RawInput raw;
        raw.viewport_id = w.id;
        raw.time = time;
        raw.screen_rect = Rect{{0.0f, 0.0f}, w.inner_size / context.zoom_factor()};
        for (const auto& [id, other] : windows) raw.viewports.emplace(id, info_of(other));
        raw.viewports[w.id].events = std::exchange(w.viewport_events, {});
        w.close_requested = false;
        if (const auto found = pending.find(w.id); found != pending.end())
            raw.events = std::exchange(found->second, {});
        raw.modifiers = held;
        return raw;
    }

    void focus(std::optional<ViewportId> viewport) {
        if (viewport == focused) return;
        if (focused && windows.contains(*focused))
            pending[*focused].emplace_back(event::WindowFocused{false});
        focused = viewport;
        if (focused) pending[*focused].emplace_back(event::WindowFocused{true});
    }

    void apply(Window& w, const ViewportCommand& command, Applied& applied) {
        const float zoom = context.zoom_factor();
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                namespace cmd = viewport_command;
                if constexpr (std::is_same_v<C, cmd::OuterPosition>) {
                    w.position = c.position * zoom;
                } else if constexpr (std::is_same_v<C, cmd::InnerSize>) {
                    w.set_inner_size(c.size * zoom);
                } else if constexpr (std::is_same_v<C, cmd::MinInnerSize>) {
                    w.min_inner_size = c.size * zoom;
                    w.set_inner_size(w.inner_size);
                } else if constexpr (std::is_same_v<C, cmd::Title>) {
                    set_title(w, c.title);
                } else if constexpr (std::is_same_v<C, cmd::Minimized>) {
                    w.minimized = c.minimized;
                    // A window going down gives the keyboard to the main window.
                    if (c.minimized && focused == w.id)
                        focus(w.id == ViewportId::root() ? std::nullopt
                                                         : std::optional{ViewportId::root()});
                } else if constexpr (std::is_same_v<C, cmd::Maximized>) {
                    w.maximized = c.maximized;
                    if (c.maximized) w.minimized = false;
                } else if constexpr (std::is_same_v<C, cmd::Focus>) {
                    // Brought to the front: a minimised window comes up again.
                    w.minimized = false;
                    focus(w.id);
                } else if constexpr (std::is_same_v<C, cmd::Close>) {
                    applied.close = true;
                } else if constexpr (std::is_same_v<C, cmd::CancelClose>) {
                    applied.cancel_close = true;
                } else if constexpr (std::is_same_v<C, cmd::Screenshot>) {
                    applied.screenshots.push_back(c.user_data);
                }
            },
            command);
    }

    void set_title(Window& w, const std::string& title) {
        if (w.title == title) return;
        w.title = title;
        context.set_access_label(w.id, title);
    }

    void want_frame_after(double seconds) { wanted_delay = std::min(wanted_delay, seconds); }

    // Carries out what a frame of `self` asked of the windows and the system.
    Applied take_output(ViewportId self, const FrameOutput& output) {
        Applied applied;
        for (const auto& [viewport, out] : output.viewport_output) {
            if (out.repaint_delay != Duration::max())
                want_frame_after(std::chrono::duration<double>(out.repaint_delay).count());
            if (out.commands.empty()) continue;
            if (viewport == self) {
                if (Window* w = find(self))
                    for (const auto& command : out.commands) apply(*w, command, applied);
            } else if (Window* target = find(viewport)) {
                apply_from_outside(*target, out.commands);
            } else if (self != ViewportId::root()) {
                // The main frame is still being built: a window it shows later takes these.
                for (const auto& command : out.commands)
                    context.send_viewport_cmd_to(viewport, command);
            }
        }
        if (const std::string* copied = output.platform.copied_text()) clipboard = *copied;
        return applied;
    }

    void apply_from_outside(Window& w, const std::vector<ViewportCommand>& commands) {
        Applied applied;
        for (const auto& command : commands) apply(w, command, applied);
        // The main window closes after its frame, a detached one after the main frame.
        if (applied.close) w.closing = true;
        if (!applied.screenshots.empty()) {
            w.screenshots_wanted.insert(w.screenshots_wanted.end(), applied.screenshots.begin(),
                                        applied.screenshots.end());
            want_frame_after(0.0);
        }
    }

    // The picture of the window's last frame, answered in its next: one event for each of the
    // frame's requests and those asked for from outside it.
    void take_screenshots(Window& w, std::vector<UserData> requests) {
        requests.insert(requests.end(), w.screenshots_wanted.begin(), w.screenshots_wanted.end());
        w.screenshots_wanted.clear();
        if (requests.empty()) return;
        paint(w, default_clear);
        const RgbaImage picture = qt::to_rgba(w.surface);
        for (UserData& data : requests)
            pending[w.id].emplace_back(event::Screenshot{w.id, picture, std::move(data)});
        want_frame_after(0.0);
    }

    void show_detached(const ImmediateViewport& shown) {
        Window* w = find(shown.id);
        if (!w) {
            w = &open(shown);
        } else {
            follow_builder(*w, shown.builder);
        }
        w->shown = true;
        if (w->closing) return;  // goes after the main frame
        w->output = context.run(input_of(*w), shown.ui ? shown.ui : Update([](Context&) {}));
        Applied applied = take_output(w->id, w->output);
        if (applied.close) w->closing = true;
        take_screenshots(*w, std::move(applied.screenshots));
    }

    Window& open(const ImmediateViewport& shown) {
        // Map nodes stay put: a window shown from inside another's frame adds its own.
        Window& w = windows[shown.id];
        w.id = shown.id;
        w.parent = shown.parent;
        w.builder = shown.builder;
        w.min_inner_size = shown.builder.min_inner_size;
        w.set_inner_size(shown.builder.inner_size.value_or(default_window_size));
        w.position = shown.builder.position.value_or(Vec2{});
        w.maximized = shown.builder.maximized;
        w.output.viewport_id = shown.id;
        // Frames of the window build its tree, as the main window's do.
        context.access_tree(shown.id);
        context.set_access_active(shown.id, true);
        set_title(w, shown.builder.title);
        return w;
    }

    // Later frames change only what differs from the previous builder: the user's changes stay.
    void follow_builder(Window& w, const ViewportBuilder& now) {
        const ViewportBuilder& before = w.builder;
        if (now.title != before.title) set_title(w, now.title);
        if (now.min_inner_size != before.min_inner_size) {
            w.min_inner_size = now.min_inner_size;
            w.set_inner_size(w.inner_size);
        }
        if (now.inner_size != before.inner_size && now.inner_size)
            w.set_inner_size(*now.inner_size);
        if (now.position != before.position && now.position) w.position = *now.position;
        if (now.maximized != before.maximized) {
            w.maximized = now.maximized;
            w.minimized = false;
        }
        w.builder = now;
    }

    void close_unshown() {
        for (auto it = windows.begin(); it != windows.end();) {
            const Window& w = it->second;
            if (w.id == ViewportId::root() || (w.shown && !w.closing)) {
                ++it;
                continue;
            }
            const ViewportId viewport = w.id;
            const ViewportId parent = w.parent;
            it = windows.erase(it);
            forget(viewport);
            if (focused == viewport) {
                focused.reset();
                focus(windows.contains(parent) ? parent : ViewportId::root());
            }
        }
    }

    void forget(ViewportId viewport) {
        pending.erase(viewport);
        composing.erase(viewport);
        context.with_memory([viewport](IdMemory& memory) { memory.forget_viewport(viewport); });
        context.set_access_active(viewport, false);
    }

    void close_main() {
        Window& w = main();
        if (w.closed) return;
        w.closed = true;
        // Detached windows go with the main window.
        for (auto it = windows.begin(); it != windows.end();) {
            if (it->first == ViewportId::root()) {
                ++it;
                continue;
            }
            const ViewportId viewport = it->first;
            it = windows.erase(it);
            forget(viewport);
        }
        focused.reset();
    }

    void paint(Window& w, Color32 clear) {
        const int width = to_pixels(w.inner_size.x, pixels_per_point);
        const int height = to_pixels(w.inner_size.y, pixels_per_point);
        if (w.surface.width() != width || w.surface.height() != height)
            w.surface = width > 0 && height > 0
                            ? QImage(width, height, QImage::Format_ARGB32_Premultiplied)
                            : QImage();
        if (w.surface.isNull()) return;
        w.surface.fill(qt::to_qcolor(clear));
        QPainter painter(&w.surface);
        renderer.paint(painter, w.output.shapes, pixels_per_point * context.zoom_factor(), textures,
                       galleys);
    }
};

Harness::Harness(Vec2 size, float pixels_per_point) {
    ensure_application();
    impl_ = std::make_unique<Impl>(size, pixels_per_point);
    // Frames build the tree only once someone asked for it.
    impl_->context.access_tree(ViewportId::root());
    impl_->context.set_request_repaint_callback(
        [log = impl_->log](const RepaintRequest& request) { log->record(request); });
    impl_->context.set_viewport_runner(
        [impl = impl_.get()](Context&, const ImmediateViewport& shown) {
            impl->show_detached(shown);
        });
}

Harness::~Harness() {
    // The context may outlive the harness through copies the update kept.
    impl_->context.set_request_repaint_callback({});
    impl_->context.set_viewport_runner({});
}

Context& Harness::context() {
    return impl_->context;
}
Vec2 Harness::size() const {
    return impl_->windows.at(ViewportId::root()).inner_size;
}
void Harness::resize(Vec2 size) {
    impl_->main().inner_size = size;
}
float Harness::pixels_per_point() const {
    return impl_->pixels_per_point;
}

double Harness::time() const {
    return impl_->time;
}
void Harness::advance(double seconds) {
    impl_->time += std::max(0.0, seconds);
    impl_->log->time.store(impl_->time);
}

void Harness::push_event(Event event, ViewportId viewport) {
    impl_->pending[viewport].push_back(std::move(event));
}
void Harness::hold_modifiers(Modifiers modifiers) {
    impl_->held = modifiers;
}

void Harness::move_pointer(Vec2 pos, ViewportId viewport) {
    push_event(event::PointerMoved{pos}, viewport);
}

void Harness::press(Vec2 pos, PointerButton button, ViewportId viewport) {
    push_event(event::PointerButton{pos, button, true, impl_->held}, viewport);
}

void Harness::release(Vec2 pos, PointerButton button, ViewportId viewport) {
    push_event(event::PointerButton{pos, button, false, impl_->held}, viewport);
}

void Harness::click(Vec2 pos, PointerButton button, ViewportId viewport) {
    move_pointer(pos, viewport);
    press(pos, button, viewport);
    release(pos, button, viewport);
}

void Harness::pointer_gone(ViewportId viewport) {
    push_event(event::PointerGone{}, viewport);
}

std::expected<void, AccessError> Harness::click_node(std::string_view element_id_or_label,
                                                     ViewportId viewport) {
    const auto snapshot = access(viewport);
    const AccessNode* node = nullptr;
    if (snapshot) {
        node = snapshot->find_element(element_id_or_label);
        if (!node) node = snapshot->find_label(element_id_or_label);
    }
    if (!node) return std::unexpected(AccessError{AccessError::Kind::UnknownNode});
    return impl_->context.access_tree(viewport)->request({node->id, AccessAction::Click, {}});
}

void Harness::key_press(Key key, Modifiers modifiers, ViewportId viewport) {
    key_down(key, modifiers, viewport);
    key_up(key, modifiers, viewport);
}

void Harness::key_down(Key key, Modifiers modifiers, ViewportId viewport) {
    push_event(event::Key{key, true, false, modifiers | impl_->held}, viewport);
}

void Harness::key_up(Key key, Modifiers modifiers, ViewportId viewport) {
    push_event(event::Key{key, false, false, modifiers | impl_->held}, viewport);
}

void Harness::type_text(std::string text, ViewportId viewport) {
    push_event(event::Text{std::move(text)}, viewport);
}

void Harness::ime_preedit(std::string text, std::optional<CharRange> cursor, ViewportId viewport) {
    bool& composing = impl_->composing[viewport];
    if (!std::exchange(composing, true))
        push_event(event::Ime{event::Ime::Kind::Enabled, {}, std::nullopt}, viewport);
    push_event(event::Ime{event::Ime::Kind::Preedit, std::move(text), cursor}, viewport);
}

void Harness::ime_commit(std::string text, ViewportId viewport) {
    bool& composing = impl_->composing[viewport];
    if (!std::exchange(composing, false))
        push_event(event::Ime{event::Ime::Kind::Enabled, {}, std::nullopt}, viewport);
    push_event(event::Ime{event::Ime::Kind::Commit, std::move(text), std::nullopt}, viewport);
    push_event(event::Ime{event::Ime::Kind::Disabled, {}, std::nullopt}, viewport);
}

void Harness::scroll_lines(Vec2 lines, ViewportId viewport) {
    push_event(event::MouseWheel{MouseWheelUnit::Line, lines, impl_->held}, viewport);
}

void Harness::scroll_points(Vec2 points, ViewportId viewport) {
    push_event(event::MouseWheel{MouseWheelUnit::Point, points, impl_->held}, viewport);
}

void Harness::copy(ViewportId viewport) {
    push_event(event::Copy{}, viewport);
}

void Harness::cut(ViewportId viewport) {
    push_event(event::Cut{}, viewport);
}

void Harness::paste(std::string text, ViewportId viewport) {
    push_event(event::Paste{std::move(text)}, viewport);
}

void Harness::hover_files(std::vector<std::filesystem::path> paths, ViewportId viewport) {
    event::FilesHovered hovered;
    hovered.files.reserve(paths.size());
    for (auto& path : paths) {
        std::string mime = mime_of(path);
        hovered.files.push_back(HoveredFile{std::move(path), std::move(mime)});
    }
    push_event(std::move(hovered), viewport);
}

void Harness::drop_files(std::vector<std::filesystem::path> paths, ViewportId viewport) {
    event::FilesDropped dropped;
    dropped.files.reserve(paths.size());
    for (auto& path : paths) {
        std::string name = path.filename().string();
        std::string mime = mime_of(path);
        dropped.files.push_back(DroppedFile{std::move(path), std::move(name), std::move(mime), {}});
    }
    push_event(std::move(dropped), viewport);
}

bool Harness::request_close(ViewportId viewport) {
    Window* w = impl_->find(viewport);
    if (!w || w->closed) return false;
    w->close_requested = true;
    w->viewport_events.push_back(ViewportEvent::Close);
    // The window system's events bring a frame at once.
    impl_->next_frame_time = std::min(impl_->next_frame_time, impl_->time);
    return true;
}

bool Harness::focus_window(ViewportId viewport) {
    Window* w = impl_->find(viewport);
    if (!w || w->closed) return false;
    w->minimized = false;
    impl_->focus(viewport);
    impl_->next_frame_time = std::min(impl_->next_frame_time, impl_->time);
    return true;
}

const FrameOutput& Harness::run_frame(const Update& update) {
    Impl& s = *impl_;
    Window& main = s.main();
    if (main.closed) return main.output;
    {
        // Requests that came in before this frame are answered by it.
        std::lock_guard lock(s.log->mutex);
        s.log->earliest_due = std::numeric_limits<double>::infinity();
    }
    s.wanted_delay = std::numeric_limits<double>::infinity();
    for (auto& [viewport, w] : s.windows) w.shown = false;
    const bool close_pending = main.close_requested;
    main.output = s.context.run(s.input_of(main), update);
    Applied applied = s.take_output(ViewportId::root(), main.output);
    s.close_unshown();
    s.take_screenshots(main, std::move(applied.screenshots));
    if (applied.close || main.closing || (close_pending && !applied.cancel_close)) s.close_main();
    s.next_frame_time = s.time + s.wanted_delay;
    return main.output;
}

int Harness::run(const Update& update, int max_frames) {
    int frames = 0;
    while (frames < std::max(1, max_frames) && !impl_->main().closed) {
        if (frames > 0) advance(frame_interval);
        run_frame(update);
        ++frames;
        if (impl_->next_frame_time > impl_->time) break;
    }
    return frames;
}

bool Harness::frame_due() const {
    std::lock_guard lock(impl_->log->mutex);
    return impl_->time >= std::min(impl_->next_frame_time, impl_->log->earliest_due);
}

std::vector<VirtualWindow> Harness::viewports() const {
    std::vector<VirtualWindow> out;
    out.reserve(impl_->windows.size());
    // The map orders by id, and the main window's id is the smallest.
    for (const auto& [viewport, w] : impl_->windows) out.push_back(*window(viewport));
    return out;
}

std::optional<VirtualWindow> Harness::window(ViewportId viewport) const {
    const Window* w = impl_->find(viewport);
    if (!w) return std::nullopt;
    const Rect rect = Rect::from_min_size(w->position, w->inner_size);
    return VirtualWindow{
        .id = w->id,
        .parent = w->parent,
        .title = w->title,
        .inner_rect = rect,
        .outer_rect = rect,
        .min_inner_size = w->min_inner_size,
        .focused = impl_->focused == w->id,
        .minimized = w->minimized,
        .maximized = w->maximized,
        .close_requested = w->close_requested,
        .closed = w->closed,
    };
}

const FrameOutput& Harness::output(ViewportId viewport) const {
    const Window* w = impl_->find(viewport);
    return w ? w->output : impl_->empty_output;
}

const ViewportOutput& Harness::viewport_output(ViewportId viewport) const {
    const FrameOutput& out = output(viewport);
    const auto found = out.viewport_output.find(viewport);
    return found == out.viewport_output.end() ? impl_->empty_viewport_output : found->second;
}

std::shared_ptr<const AccessSnapshot> Harness::access(ViewportId viewport) const {
    return output(viewport).access;
}

const AccessNode* Harness::find_node(std::string_view element_id, ViewportId viewport) const {
    const auto& snapshot = output(viewport).access;
    return snapshot ? snapshot->find_element(element_id) : nullptr;
}

std::vector<std::string> Harness::painted_text(ViewportId viewport) const {
    std::vector<std::string> out;
    for (const ClippedShape& clipped : output(viewport).shapes.shapes)
        collect_text(clipped.shape, out);
    return out;
}

void Harness::paint(Color32 clear) {
    paint(ViewportId::root(), clear);
}

void Harness::paint(ViewportId viewport, Color32 clear) {
    if (Window* w = impl_->find(viewport)) impl_->paint(*w, clear);
}

RgbaImage Harness::picture(Color32 clear) {
    return picture(ViewportId::root(), clear);
}

RgbaImage Harness::picture(ViewportId viewport, Color32 clear) {
    Window* w = impl_->find(viewport);
    if (!w) return {};
    impl_->paint(*w, clear);
    return qt::to_rgba(w->surface);
}

std::optional<std::string> Harness::copied_text(ViewportId viewport) const {
    const std::string* copied = output(viewport).platform.copied_text();
    return copied ? std::optional<std::string>(*copied) : std::nullopt;
}

std::vector<OpenUrl> Harness::opened_urls(ViewportId viewport) const {
    std::vector<OpenUrl> out;
    for (const OutputCommand& command : output(viewport).platform.commands)
        if (const auto* url = std::get_if<OpenUrl>(&command)) out.push_back(*url);
    return out;
}

CursorIcon Harness::cursor_icon(ViewportId viewport) const {
    return output(viewport).platform.cursor_icon;
}

const std::string& Harness::clipboard() const {
    return impl_->clipboard;
}

std::vector<RepaintRequest> Harness::repaint_requests() const {
    std::lock_guard lock(impl_->log->mutex);
    return impl_->log->requests;
}

void Harness::clear_repaint_requests() {
    std::lock_guard lock(impl_->log->mutex);
    impl_->log->requests.clear();
}

}  // namespace zorvane_ui
