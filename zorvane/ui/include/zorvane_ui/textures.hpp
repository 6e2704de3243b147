#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/texture_id.hpp"

namespace zorvane_ui {

// A size in physical pixels.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A rectangle of a texture in pixels: left, top, width and height.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

enum class TextureFilter : std::uint8_t { Linear, Nearest };
enum class TextureWrap : std::uint8_t { ClampToEdge, Repeat, MirroredRepeat };

// How a renderer samples a texture.
struct TextureOptions {
    TextureFilter magnification = TextureFilter::Linear;
    TextureFilter minification = TextureFilter::Linear;
    TextureWrap wrap = TextureWrap::ClampToEdge;
    bool mipmaps = false;

    friend bool operator==(const TextureOptions&, const TextureOptions&) = default;
};

enum class TextureError : std::uint8_t {
    UnknownTexture,      // never allocated, or freed already
    PixelCountMismatch,  // the pixel buffer is not width × height × 4 bytes
    RegionOutside,       // a sub-rectangle reaches past the texture's edge
};

std::string_view to_string(TextureError error);

// What the manager knows of one texture.
struct TextureMeta {
    std::string name;  // for debugging only
    PixelSize size;
    TextureOptions options;
    // Grows with every change of the pixels, so a renderer can tell a cached copy is stale.
    std::uint64_t version = 0;

    friend bool operator==(const TextureMeta&, const TextureMeta&) = default;
};

// The pixels of a texture as they were when asked for; later changes do not reach a snapshot.
struct TextureSnapshot {
    std::shared_ptr<const RgbaImage> image;
    TextureOptions options;
    std::uint64_t version = 0;
};

// One upload for a renderer that keeps its own copies of the textures (a GPU backend).
struct TextureUpload {
    TextureId id;
    // Where `image` goes: absent for the whole texture (new, or its size may have changed),
    // else the top-left corner of the patch.
    std::optional<PixelRect> region;
    std::shared_ptr<const RgbaImage> image;
    TextureOptions options;
};

// What changed since the previous `take_delta`. Uploads come before frees; a texture allocated
// and freed in between appears in neither, and every upload is of a texture still alive.
struct TexturesDelta {
    std::vector<TextureUpload> uploads;
    std::vector<TextureId> freed;

    bool empty() const { return uploads.empty() && freed.empty(); }
};

class TextureHandle;

// Owns every texture the painter can draw. Copies refer to the same textures. Every member may
// be called from any thread: pictures are decoded and uploaded from worker threads while the
// interface thread paints. Ids are never reused.
class TextureManager {
  public:
    TextureManager();

    std::expected<TextureId, TextureError> allocate(std::string name, RgbaImage image,
                                                    TextureOptions options = {});
    // Replaces all pixels; the size may change.
    std::expected<void, TextureError> replace(TextureId id, RgbaImage image);
    // Overwrites the part of the texture under `patch`, its top-left corner at (x, y); for atlases
    // that grow glyph by glyph.
    std::expected<void, TextureError> replace_region(TextureId id, std::uint32_t x, std::uint32_t y,
                                                     const RgbaImage& patch);
    // False when the id names no texture.
    bool free(TextureId id);

    // A handle that frees `id` when its last copy goes.
    TextureHandle adopt(TextureId id) const;

    std::optional<PixelSize> size(TextureId id) const;
    std::optional<TextureMeta> meta(TextureId id) const;
    std::optional<TextureSnapshot> snapshot(TextureId id) const;
    std::size_t count() const;
    std::size_t byte_size() const;  // pixel bytes of all textures

    // For a renderer that mirrors the textures: the changes since its previous call.
    TexturesDelta take_delta();

    friend bool operator==(const TextureManager& a, const TextureManager& b) {
        return a.inner_ == b.inner_;
    }

    struct Inner;

  private:
    std::shared_ptr<Inner> inner_;
};

// A shared reference to a texture: the texture is freed when the last copy goes, unless the
// manager is gone first.
class TextureHandle {
  public:
    TextureHandle() = default;

    TextureId id() const;
    explicit operator bool() const { return static_cast<bool>(owner_); }

  private:
    friend class TextureManager;
    struct Owner;
    explicit TextureHandle(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<Owner> owner_;
};

}  // namespace zorvane_ui
