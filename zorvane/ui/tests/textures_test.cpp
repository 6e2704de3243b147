#include "zorvane_ui/textures.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane_ui {
namespace {

std::expected<void, TextureError> without_value(std::expected<TextureId, TextureError> result) {
    if (!result) return std::unexpected(result.error());
    return {};
}

constexpr Color32 red{255, 0, 0, 255};
constexpr Color32 blue{0, 0, 255, 255};
constexpr Color32 clear{0, 0, 0, 0};

TEST(TextureManager, AllocatedTexturesKeepTheirPixelsNameAndOptions) {
    TextureManager textures;
    const TextureOptions nearest{TextureFilter::Nearest, TextureFilter::Nearest,
                                 TextureWrap::Repeat, false};
    const auto id = textures.allocate("emoji-😀", RgbaImage::filled(3, 2, red), nearest);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(*id);

    EXPECT_EQ(textures.size(*id), (PixelSize{3, 2}));
    const auto meta = textures.meta(*id);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, "emoji-😀");
    EXPECT_EQ(meta->options, nearest);
    EXPECT_EQ(*textures.snapshot(*id)->image, RgbaImage::filled(3, 2, red));
    EXPECT_EQ(textures.count(), 1u);
    EXPECT_EQ(textures.byte_size(), 3u * 2u * 4u);

    // Ids are never handed out twice, not even after a free.
    ASSERT_TRUE(textures.free(*id));
    const auto next = textures.allocate("next", RgbaImage::filled(1, 1, blue));
    ASSERT_TRUE(next);
    EXPECT_NE(*next, *id);
    EXPECT_FALSE(textures.size(*id));
    EXPECT_EQ(textures.byte_size(), 4u);
}

TEST(TextureManager, RefusesBadPixelsUnknownIdsAndPatchesPastTheEdge) {
    TextureManager textures;
    const TextureId id = *textures.allocate("atlas", RgbaImage::filled(4, 4, clear));
    RgbaImage short_buffer = RgbaImage::filled(2, 2, red);
    short_buffer.pixels.pop_back();
    const TextureId gone = *textures.allocate("gone", RgbaImage::filled(1, 1, red));
    textures.free(gone);

    struct Case {
        const char* what;
        std::expected<void, TextureError> result;
        TextureError error;
    };
    const Case cases[] = {
        {"allocate a short buffer", without_value(textures.allocate("bad", short_buffer)),
         TextureError::PixelCountMismatch},
        {"replace with a short buffer", textures.replace(id, short_buffer),
         TextureError::PixelCountMismatch},
        {"replace a freed texture", textures.replace(gone, RgbaImage::filled(1, 1, red)),
         TextureError::UnknownTexture},
        {"patch a freed texture", textures.replace_region(gone, 0, 0, RgbaImage::filled(1, 1, red)),
         TextureError::UnknownTexture},
        {"patch one pixel too wide",
         textures.replace_region(id, 3, 0, RgbaImage::filled(2, 1, red)),
         TextureError::RegionOutside},
        {"patch one pixel too low", textures.replace_region(id, 0, 3, RgbaImage::filled(1, 2, red)),
         TextureError::RegionOutside},
        // Offsets near the top of the range must not wrap around.
        {"patch at a huge offset",
         textures.replace_region(id, 0xFFFFFFFFu, 0, RgbaImage::filled(1, 1, red)),
         TextureError::RegionOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.error);
        EXPECT_FALSE(to_string(c.error).empty());
    }
    // Nothing of the refused calls reached the texture.
    EXPECT_EQ(*textures.snapshot(id)->image, RgbaImage::filled(4, 4, clear));
    EXPECT_FALSE(textures.free(gone));
}

TEST(TextureManager, PatchesChangeOnlyTheirRectangleAndSparePriorSnapshots) {
    TextureManager textures;
    const TextureId id = *textures.allocate("atlas", RgbaImage::filled(4, 3, clear));
    const auto before = *textures.snapshot(id);

    ASSERT_TRUE(textures.replace_region(id, 1, 1, RgbaImage::filled(2, 2, red)));
    ASSERT_TRUE(
        textures.replace_region(id, 3, 0, RgbaImage::filled(1, 1, blue)));  // touches the corner

    const auto after = *textures.snapshot(id);
    EXPECT_GT(after.version, before.version);
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool in_red = x >= 1 && x <= 2 && y >= 1;
            const Color32 expected = (x == 3 && y == 0) ? blue : in_red ? red : clear;
            EXPECT_EQ(after.image->pixel(x, y), expected);
            EXPECT_EQ(before.image->pixel(x, y), clear);  // a renderer's copy is not torn
        }
    }

    // A whole replacement may change the size.
    ASSERT_TRUE(textures.replace(id, RgbaImage::filled(2, 5, blue)));
    EXPECT_EQ(textures.size(id), (PixelSize{2, 5}));
    EXPECT_EQ(textures.byte_size(), 2u * 5u * 4u);
}

TEST(TextureManager, DeltaTellsARendererWhatChangedSinceItLastAsked) {
    TextureManager textures;
    const TextureId atlas = *textures.allocate("atlas", RgbaImage::filled(4, 4, clear));
    const TextureId doomed = *textures.allocate("doomed", RgbaImage::filled(1, 1, red));

    auto first = textures.take_delta();
    ASSERT_EQ(first.uploads.size(), 2u);
    EXPECT_EQ(first.uploads[0].id, atlas);
    EXPECT_FALSE(first.uploads[0].region);  // new textures come whole
    EXPECT_EQ(*first.uploads[0].image, RgbaImage::filled(4, 4, clear));
    EXPECT_EQ(first.uploads[1].id, doomed);
    EXPECT_TRUE(first.freed.empty());
    EXPECT_TRUE(textures.take_delta().empty());

    ASSERT_TRUE(textures.replace_region(atlas, 2, 1, RgbaImage::filled(2, 3, blue)));
    textures.free(doomed);
    // Born and gone between two deltas: the renderer never hears of it.
    textures.free(*textures.allocate("brief", RgbaImage::filled(1, 1, red)));

    auto second = textures.take_delta();
    ASSERT_EQ(second.uploads.size(), 1u);
    EXPECT_EQ(second.uploads[0].id, atlas);
    EXPECT_EQ(second.uploads[0].region, (PixelRect{2, 1, 2, 3}));
    EXPECT_EQ(*second.uploads[0].image, RgbaImage::filled(2, 3, blue));
    EXPECT_EQ(second.freed, std::vector<TextureId>{doomed});

    // A whole replacement after patches sends the whole texture once, not the patches.
    ASSERT_TRUE(textures.replace_region(atlas, 0, 0, RgbaImage::filled(1, 1, red)));
    ASSERT_TRUE(textures.replace(atlas, RgbaImage::filled(8, 8, red)));
    ASSERT_TRUE(textures.replace_region(atlas, 7, 7, RgbaImage::filled(1, 1, blue)));
    auto third = textures.take_delta();
    ASSERT_EQ(third.uploads.size(), 1u);
    EXPECT_FALSE(third.uploads[0].region);
    EXPECT_EQ(third.uploads[0].image->pixel(7, 7), blue);
}

TEST(TextureManager, ManyPatchesInOneFrameMergeIntoTheirBoundingBox) {
    TextureManager textures;
    const TextureId atlas = *textures.allocate("atlas", RgbaImage::filled(64, 64, clear));
    textures.take_delta();
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(textures.replace_region(atlas, i, 2 * (i % 10), RgbaImage::filled(1, 1, red)));
    const auto delta = textures.take_delta();
    ASSERT_EQ(delta.uploads.size(), 1u);
    EXPECT_EQ(delta.uploads[0].region, (PixelRect{0, 0, 40, 19}));
    // The merged box carries the current pixels of everything inside it.
    EXPECT_EQ(delta.uploads[0].image->pixel(39, 18), red);
    EXPECT_EQ(delta.uploads[0].image->pixel(1, 0), clear);
}

TEST(TextureHandle, FreesItsTextureWithTheLastCopy) {
    TextureManager textures;
    const TextureId id = *textures.allocate("shared", RgbaImage::filled(1, 1, red));
    {
        TextureHandle first = textures.adopt(id);
        TextureHandle second = first;
        EXPECT_EQ(second.id(), id);
        first = TextureHandle{};
        EXPECT_TRUE(textures.size(id));
    }
    EXPECT_FALSE(textures.size(id));
    EXPECT_EQ(TextureHandle{}.id(), TextureId{});

    // A handle that outlives its manager has nothing left to free.
    TextureHandle orphan;
    {
        TextureManager short_lived;
        orphan = short_lived.adopt(*short_lived.allocate("orphan", RgbaImage::filled(1, 1, red)));
    }
    orphan = TextureHandle{};
}

TEST(TextureManager, WorkerThreadsAllocatePatchAndFreeAlongsideTheRenderer) {
    TextureManager textures;
    const TextureId atlas = *textures.allocate("atlas", RgbaImage::filled(8, 8, clear));
    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::vector<std::vector<TextureId>> kept(threads);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    const TextureId id = *textures.allocate("w", RgbaImage::filled(2, 2, red));
                    if (i % 2)
                        kept[t].push_back(id);
                    else
                        textures.free(id);
                    (void)textures.replace_region(atlas, static_cast<std::uint32_t>(t), 0,
                                                  RgbaImage::filled(1, 1, blue));
                }
            });
        }
        for (int i = 0; i < rounds; ++i) (void)textures.take_delta();  // the renderer's side
    }
    EXPECT_EQ(textures.count(), 1u + threads * rounds / 2);
    for (const auto& ids : kept)
        for (const TextureId id : ids) EXPECT_EQ(textures.size(id), (PixelSize{2, 2}));
    EXPECT_EQ(textures.snapshot(atlas)->image->pixel(3, 0), blue);
}

}  // namespace
}  // namespace zorvane_ui
