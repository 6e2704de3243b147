#include "zorvane_ui/images.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

namespace zorvane_ui {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr Color32 red{255, 0, 0, 255};
constexpr Color32 green{0, 255, 0, 255};
constexpr Color32 blue{0, 0, 255, 255};

// --- fixtures: pictures encoded here, in memory ---

Bytes encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return Bytes(data.begin(), data.end());
}

QImage solid(int width, int height, Color32 c) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(c.r, c.g, c.b, c.a));
    return image;
}

Bytes solid_png(int width, int height, Color32 c) {
    return encode(solid(width, height, c), "png");
}

Bytes svg(int width, int height, const char* fill = "#00ff00") {
    const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                             std::to_string(width) + "\" height=\"" + std::to_string(height) +
                             "\"><rect width=\"100%\" height=\"100%\" fill=\"" + fill +
                             "\"/></svg>";
    return Bytes(text.begin(), text.end());
}

void put_le(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Qt reads GIF but does not write it. Each pixel goes out as a clear code and a literal, so the
// code table never grows and the codes stay three bits wide.
Bytes two_frame_gif(int side, Color32 first, int first_centiseconds, Color32 second,
                    int second_centiseconds) {
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    put_le(out, side, 2);
    put_le(out, side, 2);
    out.insert(out.end(), {0x91, 0, 0});  // a global table of four colours
    for (const Color32 c : {first, second, Color32{}, Color32{}})
        out.insert(out.end(), {c.r, c.g, c.b});
    const char loop[] = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), loop, loop + 11);
    out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});

    const auto frame = [&](std::uint8_t index, int centiseconds) {
        out.insert(out.end(), {0x21, 0xF9, 0x04, 0x04});
        put_le(out, centiseconds, 2);
        out.insert(out.end(), {0x00, 0x00, 0x2C});
        put_le(out, 0, 2);
        put_le(out, 0, 2);
        put_le(out, side, 2);
        put_le(out, side, 2);
        out.push_back(0x00);
        out.push_back(0x02);  // smallest code size
        Bytes codes;
        std::uint32_t bits = 0;
        int count = 0;
        const auto put = [&](std::uint32_t code) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                codes.push_back(static_cast<std::uint8_t>(bits));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < side * side; ++i) {
            put(4);  // clear
            put(index);
        }
        put(5);  // end of information
        if (count > 0) codes.push_back(static_cast<std::uint8_t>(bits));
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), codes.begin() + at, codes.begin() + at + n);
        }
        out.push_back(0x00);
    };
    frame(0, first_centiseconds);
    frame(1, second_centiseconds);
    out.push_back(0x3B);
    return out;
}

void put_chunk(Bytes& out, const char* fourcc, const Bytes& payload) {
    out.insert(out.end(), fourcc, fourcc + 4);
    put_le(out, static_cast<std::uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2) out.push_back(0);
}

// Qt writes single WebP pictures only; an animation is assembled from their bitstreams.
Bytes two_frame_webp(int side, Color32 first, int first_ms, Color32 second, int second_ms) {
    const auto bitstream = [&](Color32 c) {
        const Bytes file = encode(solid(side, side, c), "webp", 100);
        Bytes chunks;
        for (std::size_t at = 12; at + 8 <= file.size();) {
            const std::string fourcc(file.begin() + at, file.begin() + at + 4);
            const std::uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                                       static_cast<std::uint32_t>(file[at + 7]) << 24;
            const std::size_t whole = 8 + size + (size % 2);
            if (fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ALPH")
                chunks.insert(chunks.end(), file.begin() + at, file.begin() + at + whole);
            at += whole;
        }
        return chunks;
    };
    Bytes body{'W', 'E', 'B', 'P'};
    Bytes header{0x02, 0, 0, 0};  // animated
    put_le(header, side - 1, 3);
    put_le(header, side - 1, 3);
    put_chunk(body, "VP8X", header);
    Bytes anim;
    put_le(anim, 0, 4);  // background
    put_le(anim, 0, 2);  // loop forever
    put_chunk(body, "ANIM", anim);
    for (const auto& [c, ms] : {std::pair{first, first_ms}, std::pair{second, second_ms}}) {
        Bytes frame;
        put_le(frame, 0, 3);
        put_le(frame, 0, 3);
        put_le(frame, side - 1, 3);
        put_le(frame, side - 1, 3);
        put_le(frame, ms, 3);
        frame.push_back(0x02);  // replace, do not blend
        const Bytes data = bitstream(c);
        frame.insert(frame.end(), data.begin(), data.end());
        put_chunk(body, "ANMF", frame);
    }
    Bytes out{'R', 'I', 'F', 'F'};
    put_le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// --- waiting for the workers, through the ready callback ---

class Settled {
  public:
    explicit Settled(ImageLoader& loader) : loader_(loader) {
        loader.set_ready_callback([this](std::string_view uri) {
            std::lock_guard lock(mutex_);
            uris_.emplace_back(uri);
            changed_.notify_all();
        });
    }

    ~Settled() { loader_.set_ready_callback(nullptr); }

    // Loads until the answer is no longer pending. The deadline only keeps a broken decoder
    // from hanging the suite.
    ImagePoll load(std::string_view uri, const SizeHint& hint = {}, double time = 0.0) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (true) {
            std::unique_lock lock(mutex_);
            const std::size_t seen = uris_.size();
            lock.unlock();
            ImagePoll poll = loader_.load(uri, hint, time);
            if (!std::holds_alternative<image_poll::Pending>(poll)) return poll;
            lock.lock();
            if (!changed_.wait_until(lock, deadline, [&] { return uris_.size() > seen; }))
                return poll;
        }
    }

    std::size_t count(std::string_view uri) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(uris_.begin(), uris_.end(), uri));
    }

  private:
    ImageLoader& loader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> uris_;
};

image_poll::Ready ready(const ImagePoll& poll) {
    if (const auto* failed = std::get_if<image_poll::Failed>(&poll))
        ADD_FAILURE() << "failed: " << failed->error;
    else if (!std::holds_alternative<image_poll::Ready>(poll))
        ADD_FAILURE() << "still pending";
    const auto* r = std::get_if<image_poll::Ready>(&poll);
    return r ? *r : image_poll::Ready{};
}

std::string failure(const ImagePoll& poll) {
    const auto* failed = std::get_if<image_poll::Failed>(&poll);
    EXPECT_TRUE(failed) << "the load did not fail";
    return failed ? failed->error : std::string{};
}

bool pending(const ImagePoll& poll) {
    return std::holds_alternative<image_poll::Pending>(poll);
}

Color32 centre_pixel(const TextureManager& textures, TextureId id) {
    const auto snapshot = textures.snapshot(id);
    if (!snapshot) {
        ADD_FAILURE() << "no texture " << id.value;
        return {};
    }
    const RgbaImage& image = *snapshot->image;
    const auto* p = image.pixels.data() + ((image.height / 2) * image.width + image.width / 2) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool close_to(Color32 a, Color32 b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

class TempDir {
  public:
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("zorvane-ui-images-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string write(const std::string& name, const Bytes& bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// --- tests ---

TEST(ImageLoader, DecodesEveryFormatFromIncludedBytes) {
    struct Case {
        const char* uri;
        Bytes bytes;
        PixelSize size;
        Color32 centre;
        int tolerance;
    };
    const Case cases[] = {
        {"bytes://red.png", solid_png(6, 4, red), {6, 4}, red, 0},
        {"bytes://blue.jpg", encode(solid(16, 8, blue), "jpeg", 100), {16, 8}, blue, 8},
        {"bytes://green.webp", encode(solid(5, 7, green), "webp", 100), {5, 7}, green, 0},
        {"bytes://moving.gif", two_frame_gif(4, red, 10, blue, 30), {4, 4}, red, 0},
        {"bytes://moving.webp", two_frame_webp(4, red, 100, blue, 300), {4, 4}, red, 0},
        {"bytes://halvo-icon-check.svg", svg(20, 10), {20, 10}, green, 0},
        // An address without an extension: the content tells it is SVG.
        {"bytes://drawing", svg(8, 8, "#0000ff"), {8, 8}, blue, 0},
    };
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    for (const auto& c : cases) loader.include_bytes(c.uri, c.bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto picture = ready(settled.load(c.uri));
        EXPECT_EQ(picture.size, c.size);
        EXPECT_EQ(textures.size(picture.texture), c.size);
        const Color32 centre = centre_pixel(textures, picture.texture);
        EXPECT_TRUE(close_to(centre, c.centre, c.tolerance))
            << int(centre.r) << "," << int(centre.g) << "," << int(centre.b) << ","
            << int(centre.a);
    }
}

TEST(ImageLoader, FirstLoadIsPendingAndTheCallbackAnnouncesTheResultOnce) {
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    loader.include_bytes("bytes://a.png", solid_png(2, 2, red));

    EXPECT_TRUE(pending(loader.load("bytes://a.png")));
    const auto first = ready(settled.load("bytes://a.png"));
    EXPECT_EQ(settled.count("bytes://a.png"), 1u);
    EXPECT_FALSE(loader.has_pending());

    // Later loads answer from the cache: no decode, no callback, the same texture.
    EXPECT_EQ(ready(loader.load("bytes://a.png")), first);
    EXPECT_EQ(settled.count("bytes://a.png"), 1u);
    EXPECT_EQ(textures.count(), 1u);
}

TEST(ImageLoader, ReadsFilesByPathAndByFileAddress) {
    TempDir dir;
    const std::string picture = dir.write("a picture.png", solid_png(3, 3, blue));
    const std::string garbage = dir.write("garbage.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p'});
    const std::string missing = dir.path("missing.png");
    std::string encoded = picture;
    encoded.replace(encoded.find(' '), 1, "%20");

    struct Case {
        std::string uri;
        std::string error;  // empty: the picture loads
    };
    const Case cases[] = {
        {picture, ""},
        {"file://" + encoded, ""},
        {"file://localhost" + encoded, ""},
        {missing, "could not read " + missing + ": No such file or directory"},
        {"file://" + missing, "could not read " + missing + ": No such file or directory"},
        {garbage, "could not decode the picture: Unsupported image format"},
        {"ftp://example/a.png", "no loader can open ftp://example/a.png"},
        {"file://example/a.png", "no loader can open file://example/a.png"},  // another host
    };
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const ImagePoll poll = settled.load(c.uri);
        if (c.error.empty()) {
            EXPECT_EQ(ready(poll).size, (PixelSize{3, 3}));
        } else {
            EXPECT_EQ(failure(poll), c.error);
        }
    }
}

TEST(ImageLoader, AFailureStaysUntilTheAddressIsForgotten) {
    TempDir dir;
    const std::string path = dir.write("late.png", Bytes{1, 2, 3});
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);

    const std::string error = failure(settled.load(path));
    dir.write("late.png", solid_png(2, 2, red));
    // Fixed on disk, but not read again: a broken picture costs one decode, not one per frame.
    EXPECT_EQ(failure(loader.load(path)), error);
    EXPECT_EQ(settled.count(path), 1u);

    loader.forget(path);
    EXPECT_TRUE(pending(loader.load(path)));
    EXPECT_EQ(ready(settled.load(path)).size, (PixelSize{2, 2}));
}

TEST(ImageLoader, ForgettingFreesTheTextures) {
    TextureManager textures;
    auto loader = std::make_unique<ImageLoader>(textures);
    auto settled = std::make_unique<Settled>(*loader);
    loader->include_bytes("bytes://icon.svg", svg(10, 10));
    loader->include_bytes("bytes://photo.png", solid_png(4, 4, red));

    const auto small = ready(settled->load("bytes://icon.svg", SizeHint::fit(10, 10)));
    const auto large = ready(settled->load("bytes://icon.svg", SizeHint::fit(40, 40)));
    const auto photo = ready(settled->load("bytes://photo.png"));
    EXPECT_EQ(textures.count(), 3u);
    EXPECT_EQ(loader->byte_size(),
              (10u * 10 + 40 * 40 + 4 * 4) * 4 + svg(10, 10).size() + solid_png(4, 4, red).size());

    loader->forget("bytes://icon.svg");  // every size of it
    EXPECT_FALSE(textures.size(small.texture));
    EXPECT_FALSE(textures.size(large.texture));
    EXPECT_TRUE(textures.size(photo.texture));
    EXPECT_TRUE(loader->has_bytes("bytes://icon.svg"));  // decoded again on the next load
    EXPECT_TRUE(pending(loader->load("bytes://icon.svg", SizeHint::fit(10, 10))));
    ready(settled->load("bytes://icon.svg", SizeHint::fit(10, 10)));

    loader->forget_all();
    EXPECT_EQ(textures.count(), 0u);

    ready(settled->load("bytes://photo.png"));
    EXPECT_EQ(textures.count(), 1u);
    // Forgotten while its decode may still run: whenever that decode ends, its picture is dropped.
    EXPECT_TRUE(pending(loader->load("bytes://icon.svg")));
    loader->forget("bytes://icon.svg");
    settled.reset();
    loader.reset();  // a loader that goes takes its textures along
    EXPECT_EQ(textures.count(), 0u);
}

TEST(ImageLoader, SvgIsDrawnPerSizeHintWhileRasterPicturesAreDecodedOnce) {
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    loader.include_bytes("bytes://wide.svg", svg(20, 10));
    loader.include_bytes("bytes://wide.png", solid_png(20, 10, red));

    struct Case {
        const char* what;
        SizeHint hint;
        PixelSize svg_size;
    };
    const Case cases[] = {
        {"original", SizeHint::original(), {20, 10}},
        {"scaled", SizeHint::scaled(2.5f), {50, 25}},
        {"fit in a square", SizeHint::fit(100, 100), {100, 50}},
        {"fit in a tall box", SizeHint::fit(30, 40), {30, 15}},
        {"fit in a flat box", SizeHint::fit(60, 12), {24, 12}},
    };
    std::vector<TextureId> svg_textures;
    const auto raster = ready(settled.load("bytes://wide.png"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto drawn = ready(settled.load("bytes://wide.svg", c.hint));
        EXPECT_EQ(drawn.size, c.svg_size);
        EXPECT_EQ(textures.size(drawn.texture), c.svg_size);
        svg_textures.push_back(drawn.texture);
        // A raster picture is scaled when painted, whatever the hint.
        EXPECT_EQ(ready(loader.load("bytes://wide.png", c.hint)), raster);
    }
    std::sort(svg_textures.begin(), svg_textures.end());
    EXPECT_EQ(std::unique(svg_textures.begin(), svg_textures.end()), svg_textures.end());
    EXPECT_EQ(settled.count("bytes://wide.png"), 1u);

    EXPECT_EQ(failure(settled.load("bytes://wide.svg", SizeHint::scaled(-1.0f))),
              "could not decode the picture: the size hint's scale is not a positive number");
}

TEST(ImageLoader, PicturesLargerThanTheTextureLimitAreShrunk) {
    TextureManager textures;
    ImageLoaderOptions options;
    options.max_texture_side = 32;
    ImageLoader loader(textures, options);
    Settled settled(loader);
    loader.include_bytes("bytes://big.png", solid_png(80, 40, red));
    loader.include_bytes("bytes://edge.png", solid_png(32, 8, red));
    loader.include_bytes("bytes://big.svg", svg(20, 10));
    loader.include_bytes("bytes://big.webp", two_frame_webp(40, red, 100, blue, 100));

    struct Case {
        const char* uri;
        SizeHint hint;
        PixelSize size;
    };
    const Case cases[] = {
        {"bytes://big.png", {}, {32, 16}},
        {"bytes://edge.png", {}, {32, 8}},  // exactly at the limit: untouched
        {"bytes://big.svg", SizeHint::fit(100, 100), {32, 16}},
        {"bytes://big.webp", {}, {32, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ready(settled.load(c.uri, c.hint)).size, c.size);
    }
}

TEST(ImageLoader, AnimationsShowTheFrameOfTheGivenTime) {
    // Both show red for 100 ms, then blue for 300 ms, and loop.
    struct Source {
        const char* uri;
        Bytes bytes;
    };
    const Source sources[] = {
        {"bytes://loop.gif", two_frame_gif(4, red, 10, blue, 30)},
        {"bytes://loop.webp", two_frame_webp(4, red, 100, blue, 300)},
    };
    struct Case {
        double time;
        Color32 shown;
        std::chrono::milliseconds remaining;
    };
    const Case cases[] = {
        {0.0, red, 100ms},  {0.05, red, 50ms}, {0.1, blue, 300ms},
        {0.35, blue, 50ms}, {0.45, red, 50ms},  // the second round
        {-3.0, red, 100ms},                     // before the start: the first frame
    };
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    for (const auto& source : sources) {
        SCOPED_TRACE(source.uri);
        loader.include_bytes(source.uri, source.bytes);
        ready(settled.load(source.uri));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.time);
            const auto frame = ready(loader.load(source.uri, {}, c.time));
            EXPECT_EQ(centre_pixel(textures, frame.texture), c.shown);
            ASSERT_TRUE(frame.frame_remaining);
            EXPECT_NEAR(std::chrono::duration<double>(*frame.frame_remaining).count(),
                        std::chrono::duration<double>(c.remaining).count(), 1e-6);
        }
    }
    EXPECT_EQ(textures.count(), 4u);  // a texture per frame
}

// An application loader that serves "avatar://" addresses and remembers what it was told.
class AvatarLoader : public PictureLoader {
  public:
    explicit AvatarLoader(Color32 colour) : colour_(colour) {}
    LoaderAnswer load(std::string_view uri, const SizeHint&) override {
        ++loads;
        if (uri == "avatar://nobody") return loader_answer::Failed{"no picture"};
        if (uri == "avatar://bob" && colour_ == red) return loader_answer::NotMine{};
        RgbaImage image{2, 2, {}};
        for (int i = 0; i < 4; ++i)
            image.pixels.insert(image.pixels.end(), {colour_.r, colour_.g, colour_.b, 255});
        return loader_answer::Picture{std::move(image)};
    }
    void forget(std::string_view uri) override { forgotten.emplace_back(uri); }
    void forget_all() override { ++forgot_all; }

    int loads = 0;
    std::vector<std::string> forgotten;
    int forgot_all = 0;

  private:
    Color32 colour_;
};

TEST(ImageLoader, ApplicationLoadersAreAskedByPrefixInRegistrationOrder) {
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    auto avatars = std::make_shared<AvatarLoader>(red);
    auto fallback = std::make_shared<AvatarLoader>(blue);
    const Bytes icon = svg(20, 10);
    ASSERT_TRUE(loader.add_loader("avatars", avatars, "avatar://"));
    ASSERT_TRUE(loader.add_loader("fallback", fallback, "avatar://"));
    ASSERT_TRUE(
        loader.add_loader("icons", [&](std::string_view uri, const SizeHint&) -> LoaderAnswer {
            if (uri == "icon://check")
                return loader_answer::Bytes{std::make_shared<const Bytes>(icon)};
            if (uri == "icon://later") return loader_answer::Pending{};
            return loader_answer::NotMine{};
        }));
    EXPECT_FALSE(loader.add_loader("icons", [](std::string_view, const SizeHint&) -> LoaderAnswer {
        return loader_answer::Failed{"never asked"};
    }));
    EXPECT_TRUE(loader.has_loader("icons"));
    EXPECT_FALSE(loader.has_loader("stickers"));
    // Included bytes come before every loader.
    loader.include_bytes("avatar://carol", solid_png(3, 3, green));

    struct Case {
        const char* uri;
        std::optional<Color32> colour;  // none: fails with `error`
        PixelSize size;
        const char* error;
    };
    const Case cases[] = {
        {"avatar://alice", red, {2, 2}, ""},
        {"avatar://bob", blue, {2, 2}, ""},  // the first loader passes it on
        {"avatar://carol", green, {3, 3}, ""},
        {"avatar://nobody", std::nullopt, {}, "no picture"},
        {"icon://check", green, {20, 10}, ""},  // the loader's bytes are decoded here
        {"icon://unknown", std::nullopt, {}, "no loader can open icon://unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const ImagePoll poll = settled.load(c.uri);
        if (c.colour) {
            const auto picture = ready(poll);
            EXPECT_EQ(picture.size, c.size);
            EXPECT_EQ(centre_pixel(textures, picture.texture), *c.colour);
        } else {
            EXPECT_EQ(failure(poll), c.error);
        }
    }

    // A loader's answer is kept: it is not asked again every frame.
    const int loads = avatars->loads;
    loader.load("avatar://alice");
    loader.load("avatar://nobody");
    EXPECT_EQ(avatars->loads, loads);

    // A pending loader is asked again at every load, since it keeps the work itself.
    EXPECT_TRUE(pending(loader.load("icon://later")));
    EXPECT_FALSE(loader.has_pending());

    loader.forget("avatar://alice");
    EXPECT_EQ(avatars->forgotten, std::vector<std::string>{"avatar://alice"});
    EXPECT_EQ(fallback->forgotten, std::vector<std::string>{"avatar://alice"});
    loader.forget("icon://check");  // not under their prefix
    EXPECT_EQ(avatars->forgotten.size(), 1u);
    loader.forget_all();
    EXPECT_EQ(avatars->forgot_all, 1);
    EXPECT_EQ(fallback->forgot_all, 1);
}

TEST(ImageLoader, NewBytesReplaceWhatWasDecodedBefore) {
    TextureManager textures;
    ImageLoader loader(textures);
    Settled settled(loader);
    const std::string uri = "bytes://thumbnail";

    // Painted before its bytes were registered: a failure, until they come.
    EXPECT_EQ(failure(loader.load(uri)), "no loader can open bytes://thumbnail");
    loader.include_bytes(uri, solid_png(2, 2, red));
    EXPECT_TRUE(loader.has_bytes(uri));
    const auto first = ready(settled.load(uri));
    EXPECT_EQ(centre_pixel(textures, first.texture), red);

    // Registering the same bytes every frame keeps the picture.
    loader.include_bytes(uri, solid_png(2, 2, red));
    EXPECT_EQ(ready(loader.load(uri)), first);

    loader.include_bytes(uri, solid_png(2, 2, blue));
    EXPECT_FALSE(textures.size(first.texture));
    EXPECT_EQ(centre_pixel(textures, ready(settled.load(uri)).texture), blue);

    loader.remove_bytes(uri);
    EXPECT_FALSE(loader.has_bytes(uri));
    EXPECT_EQ(textures.count(), 0u);
    EXPECT_EQ(failure(loader.load(uri)), "no loader can open bytes://thumbnail");
}

}  // namespace
}  // namespace zorvane_ui
