#include "zorvane_ui/image.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "widget_support.hpp"
#include "zorvane_ui/images.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/widgets.hpp"

namespace zorvane_ui {

namespace {

bool is_box(Vec2 box) {
    return std::isfinite(box.x) && std::isfinite(box.y) && box.x > 0.0f && box.y > 0.0f;
}

std::uint32_t to_pixels(float points, float pixels_per_point) {
    return static_cast<std::uint32_t>(std::ceil(points * pixels_per_point));
}

}  // namespace

LoadedImage load_image(Context& ctx, const ImageSource& source, Vec2 box) {
    if (const auto* texture = std::get_if<SizedTexture>(&source.kind))
        return {texture->id, texture->size, false, false};

    const auto& uri = std::get<ImageSource::Uri>(source.kind);
    const auto images = ctx.images();
    if (uri.bytes && !images->has_bytes(uri.uri)) images->include_bytes(uri.uri, uri.bytes);
    const float ppp = ctx.pixels_per_point();
    // Vector pictures are drawn for the size they will show at; raster ones ignore the hint.
    const SizeHint hint = is_box(box) ? SizeHint::fit(to_pixels(box.x, ppp), to_pixels(box.y, ppp))
                                      : SizeHint::scaled(ppp);
    const ImagePoll poll = images->load(uri.uri, hint, ctx.time());

    LoadedImage loaded;
    if (const auto* ready = std::get_if<image_poll::Ready>(&poll)) {
        loaded.texture = ready->texture;
        loaded.size = Vec2{static_cast<float>(ready->size.width) / ppp,
                           static_cast<float>(ready->size.height) / ppp};
        if (ready->frame_remaining) ctx.request_repaint_after(*ready->frame_remaining);
    } else if (std::holds_alternative<image_poll::Pending>(poll)) {
        loaded.pending = true;
    } else {
        loaded.failed = true;
    }
    return loaded;
}

Vec2 ImageFit::apply(std::optional<Vec2> own) const {
    const bool known = own && own->x > 0.0f && own->y > 0.0f;
    switch (kind) {
        case Kind::Original:
            return known ? *own * scale : Vec2{};
        case Kind::Exact:
            return size;
        case Kind::Max: {
            if (!known) return size;
            const float factor = std::min({1.0f, size.x / own->x, size.y / own->y});
            return *own * factor;
        }
        case Kind::Fill: {
            if (!known) return size;
            return *own * std::min(size.x / own->x, size.y / own->y);
        }
    }
    return size;
}

Image& Image::tint(Color32 tint) {
    tint_ = tint;
    return *this;
}
Image& Image::bg_fill(Color32 fill) {
    bg_fill_ = fill;
    return *this;
}
Image& Image::corner_radius(CornerRadius radius) {
    corner_radius_ = radius;
    return *this;
}
Image& Image::uv(const Rect& uv) {
    uv_ = uv;
    return *this;
}
Image& Image::sense(Sense sense) {
    sense_ = sense;
    return *this;
}
Image& Image::alt_text(std::string text) {
    alt_text_ = std::move(text);
    return *this;
}
Image& Image::show_loading_spinner(bool show) {
    show_spinner_ = show;
    return *this;
}

namespace {

// The box a vector picture is drawn for: the fit's size when the picture fills it, unbounded
// when its own size counts.
Vec2 box_of(const ImageFit& fit) {
    const bool own = fit.kind == ImageFit::Kind::Original || fit.kind == ImageFit::Kind::Max;
    return own ? Vec2::splat(INFINITY) : fit.size;
}

}  // namespace

Vec2 Image::shown_size(Context& ctx, const LoadedImage& loaded) const {
    Vec2 size = fit_.apply(loaded.size);
    // A picture of unknown size waits in a square of one interactive row.
    if (size.x <= 0.0f || size.y <= 0.0f)
        size = Vec2::splat(style_of(ctx)->spacing.interact_size.y);
    return size;
}

Vec2 Image::size(Context& ctx) const {
    return shown_size(ctx, load_image(ctx, source_, box_of(fit_)));
}

Response Image::ui(Ui& ui) const {
    Context& ctx = ui.ctx();
    const LoadedImage loaded = load_image(ctx, source_, box_of(fit_));
    auto [rect, response] = ui.allocate_exact_size(shown_size(ctx, loaded), sense_);
    widget_support::activate_by_keyboard(ctx, response);
    paint_loaded(ui, rect, loaded);
    widget_support::publish(ui, widget_support::node_of(response, AccessRole::Image, alt_text_));
    return response;
}

void Image::paint_at(Ui& ui, const Rect& rect) const {
    if (!ui.painter().is_visible() || !rect.intersects(ui.clip_rect())) return;
    paint_loaded(ui, rect, load_image(ui.ctx(), source_, rect.size()));
}

void Image::paint_loaded(Ui& ui, const Rect& rect, const LoadedImage& loaded) const {
    if (!ui.painter().is_visible() || !rect.intersects(ui.clip_rect())) return;
    Context& ctx = ui.ctx();
    Painter& painter = ui.painter();
    if (bg_fill_.a > 0) painter.rect_filled(rect, corner_radius_, bg_fill_);
    if (loaded.texture) {
        painter.add(PictureShape{*loaded.texture, rect, uv_, tint_, corner_radius_});
    } else if (loaded.pending && show_spinner_) {
        const auto style = style_of(ctx);
        const float side = std::min({rect.width(), rect.height(), style->spacing.interact_size.y});
        paint_spinner(painter, Rect::from_center_size(rect.center(), Vec2::splat(side)),
                      style->visuals.weak_text_color(), ctx.time());
        ctx.request_repaint();
    }
}

}  // namespace zorvane_ui
