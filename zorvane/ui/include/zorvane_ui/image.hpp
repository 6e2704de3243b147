#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/texture_id.hpp"

namespace zorvane_ui {

class Context;
class Ui;

// A texture with the size it is shown at by default, in points.
struct SizedTexture {
    TextureId id;
    Vec2 size;

    friend bool operator==(const SizedTexture&, const SizedTexture&) = default;
};

// Where a picture comes from: a texture at hand, or an address for the context's picture loader
// (with its encoded bytes, which are registered under the address on first sight).
struct ImageSource {
    struct Uri {
        std::string uri;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // null: the loader finds them
    };
    std::variant<SizedTexture, Uri> kind;

    static ImageSource texture(TextureId id, Vec2 size) { return {SizedTexture{id, size}}; }
    static ImageSource uri(std::string uri) { return {Uri{std::move(uri), nullptr}}; }
    static ImageSource bytes(std::string uri,
                             std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
        return {Uri{std::move(uri), std::move(bytes)}};
    }
};

// A picture as the loader has it this frame.
struct LoadedImage {
    std::optional<TextureId> texture;  // none while loading or after a failure
    std::optional<Vec2> size;          // its own size in points, once known
    bool pending = false;
    bool failed = false;
};

// Asks for the picture of `source`, drawn no larger than `box` points when that is finite.
// An animation asks for a frame when its current one has been shown long enough.
LoadedImage load_image(Context& ctx, const ImageSource& source, Vec2 box);

// How a picture is sized.
struct ImageFit {
    enum class Kind : std::uint8_t {
        Original,  // its own size times `scale`
        Exact,     // exactly `size`, stretched
        Max,       // its own size, shrunk to fit within `size` keeping its proportions
        Fill,      // the largest size within `size` keeping its proportions
    };
    Kind kind = Kind::Original;
    Vec2 size;
    float scale = 1.0f;

    // The size shown for a picture of `own` size; `size` itself when the own size is unknown.
    Vec2 apply(std::optional<Vec2> own) const;
};

// A picture in the layout.
class Image {
  public:
    explicit Image(ImageSource source) : source_(std::move(source)) {}

    Image& fit_to_original_size(float scale = 1.0f) {
        return fit({ImageFit::Kind::Original, {}, scale});
    }
    Image& fit_to_exact_size(Vec2 size) { return fit({ImageFit::Kind::Exact, size, 1.0f}); }
    Image& max_size(Vec2 size) { return fit({ImageFit::Kind::Max, size, 1.0f}); }
    Image& fit_to_size(Vec2 size) { return fit({ImageFit::Kind::Fill, size, 1.0f}); }
    Image& tint(Color32 tint);
    Image& bg_fill(Color32 fill);
    Image& corner_radius(CornerRadius radius);
    Image& uv(const Rect& uv);
    Image& sense(Sense sense);
    Image& alt_text(std::string text);
    Image& show_loading_spinner(bool show);

    // The size the picture takes, loading it if need be.
    Vec2 size(Context& ctx) const;

    Response ui(Ui& ui) const;
    // Paints the picture into `rect` without taking space in a layout.
    void paint_at(Ui& ui, const Rect& rect) const;

  private:
    Vec2 shown_size(Context& ctx, const LoadedImage& loaded) const;
    void paint_loaded(Ui& ui, const Rect& rect, const LoadedImage& loaded) const;
    Image& fit(ImageFit fit) {
        fit_ = fit;
        return *this;
    }

    ImageSource source_;
    ImageFit fit_;
    Color32 tint_ = white;
    Color32 bg_fill_ = transparent;
    CornerRadius corner_radius_;
    Rect uv_{{0.0f, 0.0f}, {1.0f, 1.0f}};
    Sense sense_ = Sense::hover();
    std::string alt_text_;
    bool show_spinner_ = true;
};

}  // namespace zorvane_ui
