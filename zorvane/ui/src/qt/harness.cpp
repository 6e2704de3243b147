#include "zorvane_ui/harness.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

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

}  // namespace

struct Harness::Impl {
    Context context;
    Vec2 size;
    float pixels_per_point = 1.0f;
    double time = 0.0;
    Modifiers held;
    bool composing = false;
    std::vector<Event> pending;
    std::shared_ptr<AccessTree> tree;
    std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();

    FrameOutput output;
    ViewportOutput empty_viewport_output;
    // When the last frame wants the next one, on the clock; infinity: only on input.
    double next_frame_time = std::numeric_limits<double>::infinity();

    qt::ShapeRenderer renderer;
    qt::LaidOutText galleys;
    qt::ManagedTextures textures;
    QImage surface;

    Impl(Vec2 size_points, float ppp)
        : size(size_points), pixels_per_point(ppp), textures(context.textures()) {}

    // The window as the platform sees it: `size` logical units, which the zoom divides into
    // interface points.
    RawInput input() {
        const float zoom = context.zoom_factor();
        RawInput raw;
        raw.viewport_id = ViewportId::root();
        raw.time = time;
        const Rect window{{0.0f, 0.0f}, size / zoom};
        raw.screen_rect = window;
        ViewportInfo info;
        info.native_pixels_per_point = pixels_per_point;
        info.inner_rect = window;
        info.outer_rect = window;
        info.focused = true;
        raw.viewports.emplace(ViewportId::root(), std::move(info));
        raw.events = std::exchange(pending, {});
        raw.modifiers = held;
        return raw;
    }
};

Harness::Harness(Vec2 size, float pixels_per_point) {
    ensure_application();
    impl_ = std::make_unique<Impl>(size, pixels_per_point);
    // Frames build the tree only once someone asked for it.
    impl_->tree = impl_->context.access_tree(ViewportId::root());
    impl_->context.set_request_repaint_callback(
        [log = impl_->log](const RepaintRequest& request) { log->record(request); });
    impl_->output.viewport_id = ViewportId::root();
}

Harness::~Harness() {
    // The context may outlive the harness through copies the update kept.
    impl_->context.set_request_repaint_callback({});
}

Context& Harness::context() {
    return impl_->context;
}
Vec2 Harness::size() const {
    return impl_->size;
}
void Harness::resize(Vec2 size) {
    impl_->size = size;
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

void Harness::push_event(Event event) {
    impl_->pending.push_back(std::move(event));
}
void Harness::hold_modifiers(Modifiers modifiers) {
    impl_->held = modifiers;
}

void Harness::move_pointer(Vec2 pos) {
    push_event(event::PointerMoved{pos});
}

void Harness::press(Vec2 pos, PointerButton button) {
    push_event(event::PointerButton{pos, button, true, impl_->held});
}

void Harness::release(Vec2 pos, PointerButton button) {
    push_event(event::PointerButton{pos, button, false, impl_->held});
}

void Harness::click(Vec2 pos, PointerButton button) {
    move_pointer(pos);
    press(pos, button);
    release(pos, button);
}

void Harness::pointer_gone() {
    push_event(event::PointerGone{});
}

std::expected<void, AccessError> Harness::click_node(std::string_view element_id_or_label) {
    const auto snapshot = access();
    const AccessNode* node = nullptr;
    if (snapshot) {
        node = snapshot->find_element(element_id_or_label);
        if (!node) node = snapshot->find_label(element_id_or_label);
    }
    if (!node) return std::unexpected(AccessError{AccessError::Kind::UnknownNode});
    return impl_->tree->request({node->id, AccessAction::Click, {}});
}

void Harness::key_press(Key key, Modifiers modifiers) {
    key_down(key, modifiers);
    key_up(key, modifiers);
}

void Harness::key_down(Key key, Modifiers modifiers) {
    push_event(event::Key{key, true, false, modifiers | impl_->held});
}

void Harness::key_up(Key key, Modifiers modifiers) {
    push_event(event::Key{key, false, false, modifiers | impl_->held});
}

void Harness::type_text(std::string text) {
    push_event(event::Text{std::move(text)});
}

void Harness::ime_preedit(std::string text, std::optional<CharRange> cursor) {
    if (!std::exchange(impl_->composing, true))
        push_event(event::Ime{event::Ime::Kind::Enabled, {}, std::nullopt});
    push_event(event::Ime{event::Ime::Kind::Preedit, std::move(text), cursor});
}

void Harness::ime_commit(std::string text) {
    if (!std::exchange(impl_->composing, false))
        push_event(event::Ime{event::Ime::Kind::Enabled, {}, std::nullopt});
    push_event(event::Ime{event::Ime::Kind::Commit, std::move(text), std::nullopt});
    push_event(event::Ime{event::Ime::Kind::Disabled, {}, std::nullopt});
}

void Harness::scroll_lines(Vec2 lines) {
    push_event(event::MouseWheel{MouseWheelUnit::Line, lines, impl_->held});
}

void Harness::scroll_points(Vec2 points) {
    push_event(event::MouseWheel{MouseWheelUnit::Point, points, impl_->held});
}

const FrameOutput& Harness::run_frame(const Update& update) {
    Impl& s = *impl_;
    {
        // Requests that came in before this frame are answered by it.
        std::lock_guard lock(s.log->mutex);
        s.log->earliest_due = std::numeric_limits<double>::infinity();
    }
    s.output = s.context.run(s.input(), update);
    s.next_frame_time = std::numeric_limits<double>::infinity();
    if (const auto found = s.output.viewport_output.find(ViewportId::root());
        found != s.output.viewport_output.end() && found->second.repaint_delay != Duration::max())
        s.next_frame_time =
            s.time + std::chrono::duration<double>(found->second.repaint_delay).count();
    return s.output;
}

int Harness::run(const Update& update, int max_frames) {
    int frames = 0;
    while (frames < std::max(1, max_frames)) {
        if (frames > 0) advance(frame_interval);
        run_frame(update);
        ++frames;
        if (viewport_output().repaint_delay != Duration::zero()) break;
    }
    return frames;
}

bool Harness::frame_due() const {
    std::lock_guard lock(impl_->log->mutex);
    return impl_->time >= std::min(impl_->next_frame_time, impl_->log->earliest_due);
}

const FrameOutput& Harness::output() const {
    return impl_->output;
}

const ViewportOutput& Harness::viewport_output() const {
    const auto found = impl_->output.viewport_output.find(ViewportId::root());
    return found == impl_->output.viewport_output.end() ? impl_->empty_viewport_output
                                                        : found->second;
}

std::shared_ptr<const AccessSnapshot> Harness::access() const {
    return impl_->output.access;
}

const AccessNode* Harness::find_node(std::string_view element_id) const {
    const auto& snapshot = impl_->output.access;
    return snapshot ? snapshot->find_element(element_id) : nullptr;
}

std::vector<std::string> Harness::painted_text() const {
    std::vector<std::string> out;
    for (const ClippedShape& clipped : impl_->output.shapes.shapes)
        collect_text(clipped.shape, out);
    return out;
}

void Harness::paint(Color32 clear) {
    Impl& s = *impl_;
    const int width = to_pixels(s.size.x, s.pixels_per_point);
    const int height = to_pixels(s.size.y, s.pixels_per_point);
    if (s.surface.width() != width || s.surface.height() != height)
        s.surface = width > 0 && height > 0
                        ? QImage(width, height, QImage::Format_ARGB32_Premultiplied)
                        : QImage();
    if (s.surface.isNull()) return;
    s.surface.fill(qt::to_qcolor(clear));
    QPainter painter(&s.surface);
    s.renderer.paint(painter, s.output.shapes, s.pixels_per_point * s.context.zoom_factor(),
                     s.textures, s.galleys);
}

RgbaImage Harness::picture(Color32 clear) {
    paint(clear);
    return qt::to_rgba(impl_->surface);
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
