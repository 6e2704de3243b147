#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/texture_id.hpp"
#include "zorvane_ui/textures.hpp"

namespace zorvane_ui {

// How large a picture is wanted, in physical pixels. Vector pictures (SVG) are drawn at this
// size, one texture per size asked for; raster pictures are decoded once at their own size,
// whatever the hint, and scaled when painted.
struct SizeHint {
    enum class Kind : std::uint8_t {
        Original,  // the picture's own size
        Scale,     // its own size times `scale`
        Fit,       // the largest size within `box` that keeps the aspect ratio
    };
    Kind kind = Kind::Original;
    float scale = 1.0f;
    PixelSize box;

    static constexpr SizeHint original() { return {}; }
    static constexpr SizeHint scaled(float factor) { return {Kind::Scale, factor, {}}; }
    static constexpr SizeHint fit(std::uint32_t width, std::uint32_t height) {
        return {Kind::Fit, 1.0f, {width, height}};
    }

    friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

// The answer of `ImageLoader::load`.
namespace image_poll {
// Being read or decoded; a later load (after the ready callback) has the picture.
struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Ready {
    TextureId texture;  // for an animation, the frame shown at the time asked about
    PixelSize size;     // of the texture
    // For an animation, how much longer this frame is shown; absent for a still picture.
    std::optional<std::chrono::nanoseconds> frame_remaining;
    friend bool operator==(const Ready&, const Ready&) = default;
};
// Kept until the address is forgotten, so a broken picture is not read again every frame.
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace image_poll

using ImagePoll = std::variant<image_poll::Pending, image_poll::Ready, image_poll::Failed>;

// The answer of an application's picture loader.
namespace loader_answer {
// Not an address of this loader: the next one is asked.
struct NotMine {};
// Still working; the loader requests a repaint when done and is asked again then.
struct Pending {};
// The encoded picture, decoded by the toolkit like included bytes.
struct Bytes {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};
// A picture the loader decoded itself; used whatever the size hint.
struct Picture {
    RgbaImage image;
};
struct Failed {
    std::string error;
};
}  // namespace loader_answer

using LoaderAnswer =
    std::variant<loader_answer::NotMine, loader_answer::Pending, loader_answer::Bytes,
                 loader_answer::Picture, loader_answer::Failed>;

// A source of pictures for the application's own addresses ("avatar://…"). `load` is called on
// the thread that loads, without the image loader's lock, and must return at once. A picture or
// failure it answers is kept until the address is forgotten; `forget` and `forget_all` pass the
// news on, so the loader can drop what it holds.
class PictureLoader {
  public:
    virtual ~PictureLoader() = default;
    virtual LoaderAnswer load(std::string_view uri, const SizeHint& hint) = 0;
    virtual void forget(std::string_view /*uri*/) {}
    virtual void forget_all() {}
};

using LoaderFunction = std::function<LoaderAnswer(std::string_view uri, const SizeHint& hint)>;

struct ImageLoaderOptions {
    unsigned worker_threads = 2;
    // Larger raster pictures are shrunk to this side on decoding, vector ones drawn no larger.
    std::uint32_t max_texture_side = 8192;
    std::size_t max_animation_frames = 500;  // later frames of longer animations are dropped
    TextureOptions texture_options;
};

// Pictures by address, decoded off the calling thread into textures of a `TextureManager`.
//
// An address is looked up in this order: bytes included under exactly that address
// (`include_bytes`, usually "bytes://name"); the registered loaders whose prefix it starts with,
// in registration order; a file path or a "file://" address. Formats: PNG, JPEG, GIF and WebP
// (animated ones with all their frames) and SVG.
//
// Every member may be called from any thread.
class ImageLoader {
  public:
    explicit ImageLoader(TextureManager textures, ImageLoaderOptions options = {});
    // Waits for the decodes in progress and frees every texture the loader made.
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // Never waits for a decode: the first load of an address starts one and answers Pending.
    // `time` (seconds, as the frame's input time) picks the frame of an animation; animations
    // loop from time 0.
    ImagePoll load(std::string_view uri, const SizeHint& hint = {}, double time = 0.0);

    // Registers the encoded picture of `uri`. New or different bytes forget what was decoded
    // for the address (a failure too); the same bytes again change nothing.
    void include_bytes(std::string uri, std::vector<std::uint8_t> bytes);
    void include_bytes(std::string uri, std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    bool has_bytes(std::string_view uri) const;
    // Drops the included bytes and the picture decoded from them.
    void remove_bytes(std::string_view uri);

    // Asks `loader` about every address that starts with `prefix` (empty: every address) not
    // served by included bytes. False, and nothing changes, when `id` is registered already.
    bool add_loader(std::string id, std::shared_ptr<PictureLoader> loader, std::string prefix = {});
    bool add_loader(std::string id, LoaderFunction loader, std::string prefix = {});
    bool has_loader(std::string_view id) const;

    // Frees the textures of the address (of every size) or of all addresses, so the next load
    // reads it again; a decode still running for it is thrown away. Included bytes stay.
    void forget(std::string_view uri);
    void forget_all();

    // Called on a worker thread each time a decode ends (ready or failed), so the integration can
    // request a repaint. Must not wait for the interface thread.
    void set_ready_callback(std::function<void(std::string_view uri)> callback);

    bool has_pending() const;
    std::size_t byte_size() const;  // decoded pixels plus included bytes

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zorvane_ui
