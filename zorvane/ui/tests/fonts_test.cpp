#include "zorvane_ui/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QRawFont>

#include "qt/galley_paint.hpp"

namespace zorvane_ui {
namespace {

LayoutJob job(std::string text, std::string family = std::string(proportional_family)) {
    TextFormat f;
    f.family = std::move(family);
    f.size = 20.0f;
    return LayoutJob::single_section(std::move(text), f);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view tag) {
    return bytes.size() >= tag.size() && std::memcmp(bytes.data(), tag.data(), tag.size()) == 0;
}

TEST(BuiltinFonts, AreFontFilesBuiltIntoTheProgram) {
    const FontDefinitions definitions = FontDefinitions::builtin();
    EXPECT_EQ(definitions.families.at("proportional"),
              (std::vector<std::string>{"inter", "noto-color-emoji", "dejavu-sans",
                                        "wqy-microhei"}));
    EXPECT_EQ(definitions.families.at("monospace"),
              (std::vector<std::string>{"dejavu-sans-mono", "noto-color-emoji", "dejavu-sans",
                                        "wqy-microhei"}));
    for (const auto& [name, data] : definitions.font_data) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(data.owner);
        EXPECT_GT(data.bytes.size(), 100'000u);
        EXPECT_TRUE(starts_with(data.bytes, "OTTO") || starts_with(data.bytes, "ttcf") ||
                    starts_with(data.bytes, std::string_view("\0\1\0\0", 4)));
    }
    EXPECT_GT(definitions.font_data.at("noto-color-emoji").bytes.size(), 5'000'000u);
    for (const char* face : {"inter", "inter-italic", "inter-medium", "inter-semibold",
                             "inter-bold", "inter-bold-italic"})
        EXPECT_TRUE(definitions.font_data.contains(face)) << face;
}

TEST(FontDefinitions, FaultyDefinitionsAreRefusedWhole) {
    static const std::uint8_t not_a_font[] = {'h', 'e', 'l', 'l', 'o'};
    struct Case {
        std::string_view name;
        std::function<void(FontDefinitions&)> spoil;
        std::string error;
    };
    const Case cases[] = {
        {"empty data",
         [](FontDefinitions& d) { d.font_data["broken"] = FontData::from_static({}); },
         "font broken has no data"},
        {"bytes of something else",
         [](FontDefinitions& d) { d.font_data["broken"] = FontData::from_static(not_a_font); },
         "font broken is not an OpenType or TrueType font"},
        {"a family naming a font that is not there",
         [](FontDefinitions& d) { d.families["proportional"].push_back("missing"); },
         "family proportional lists the unknown font missing"},
        {"a face a collection does not hold",
         [](FontDefinitions& d) { d.font_data["wqy-microhei"].index = 2; },
         "font wqy-microhei has no face 2"},
        {"a second face of a file of one font",
         [](FontDefinitions& d) { d.font_data["inter"].index = 1; }, "font inter has no face 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fonts fonts;
        FontDefinitions definitions = FontDefinitions::builtin();
        definitions.families["extra"] = {"inter"};
        c.spoil(definitions);
        const auto result = fonts.set_definitions(std::move(definitions));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.error);
        EXPECT_EQ(fmt::format("{}", result.error()), c.error);
        EXPECT_FALSE(fonts.definitions().families.contains("extra"));
    }
}

TEST(FontsCache, AGalleyIsSharedUntilAFrameGoesWithoutIt) {
    Fonts fonts;
    const LayoutJob base = job("cached");
    const auto first = fonts.layout(base);
    EXPECT_EQ(fonts.layout(base), first);
    EXPECT_EQ(fonts.layout(LayoutJob(base)), first);

    struct Case {
        std::string_view name;
        std::function<void(LayoutJob&)> change;
    };
    const Case changes[] = {
        {"text", [](LayoutJob& j) { j.text += "!"; }},
        {"colour", [](LayoutJob& j) { j.sections[0].format.color.r = 1; }},
        {"wrap width", [](LayoutJob& j) { j.wrap_width = 100.0f; }},
        {"row limit", [](LayoutJob& j) { j.max_rows = 1; }},
        {"overflow character", [](LayoutJob& j) { j.overflow_character.reset(); }},
    };
    std::vector<std::shared_ptr<const Galley>> others;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        LayoutJob changed = base;
        c.change(changed);
        EXPECT_NE(changed.hash(), base.hash());
        others.push_back(fonts.layout(changed));
        EXPECT_NE(others.back(), first);
        EXPECT_EQ(others.back()->job, changed);
    }
    EXPECT_EQ(fonts.cached_galleys(), 1 + std::size(changes));

    fonts.end_frame();  // everything was used in this frame
    EXPECT_EQ(fonts.cached_galleys(), 1 + std::size(changes));
    EXPECT_EQ(fonts.layout(base), first);
    fonts.end_frame();  // only the first was used
    EXPECT_EQ(fonts.cached_galleys(), 1u);
    fonts.end_frame();  // nothing was used
    EXPECT_EQ(fonts.cached_galleys(), 0u);
    const auto again = fonts.layout(base);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->glyphs.size(), first->glyphs.size());

    ASSERT_TRUE(fonts.set_definitions(FontDefinitions::builtin()));
    EXPECT_EQ(fonts.cached_galleys(), 0u);
    EXPECT_NE(fonts.layout(base), again);
}

TEST(FontsMetrics, APointOfTextSizeIsAnInterfacePoint) {
    Fonts fonts;
    TextFormat f;
    f.size = 100.0f;
    // Inter's ascender and descender are 0.96875 and 0.2412 em.
    const FontMetrics inter = fonts.metrics(f);
    EXPECT_NEAR(inter.ascent, 96.875f, 0.1f);
    EXPECT_NEAR(inter.descent, 24.12f, 0.1f);
    EXPECT_NEAR(inter.row_height(), inter.ascent + inter.descent + inter.line_gap, 1e-4f);
    f.family = monospace_family;
    // DejaVu Sans Mono's are 1901 and 483 of 2048 units.
    const FontMetrics mono = fonts.metrics(f);
    EXPECT_NEAR(mono.ascent, 92.82f, 0.1f);
    EXPECT_NEAR(mono.descent, 23.58f, 0.1f);
}

TEST(FontsFamilies, WeightAndSlantComeFromTheFamilysFirstFontUnlessTheFormatSays) {
    Fonts fonts;
    FontDefinitions definitions = FontDefinitions::builtin();
    definitions.families["inter-bold"] = {"inter-bold", "noto-color-emoji"};
    definitions.families["inter-medium"] = {"inter-medium", "noto-color-emoji"};
    ASSERT_TRUE(fonts.set_definitions(std::move(definitions)));
    struct Case {
        std::string_view name;
        std::string family;
        std::optional<std::uint16_t> weight;
        bool italic;
        QString face;  // the face of the family that drew the text
    };
    const Case cases[] = {
        {"regular", "proportional", std::nullopt, false, "Regular"},
        {"a family made for a weight", "inter-bold", std::nullopt, false, "Bold"},
        {"another", "inter-medium", std::nullopt, false, "Medium"},
        {"a weight asked for", "proportional", 600, false, "Semi Bold"},
        {"the format wins over the family", "inter-bold", 400, false, "Regular"},
        {"italic", "proportional", std::nullopt, true, "Italic"},
        {"bold italic", "inter-bold", std::nullopt, true, "Bold Italic"},
        {"an unknown family falls back to the proportional one", "nonesuch", std::nullopt, false,
         "Regular"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutJob j = job("Weight", c.family);
        j.sections[0].format.weight = c.weight;
        j.sections[0].format.italic = c.italic;
        const auto g = fonts.layout(j);
        ASSERT_TRUE(g->native);
        ASSERT_EQ(g->native->runs.size(), 1u);
        const QRawFont face = g->native->runs[0].glyphs.rawFont();
        EXPECT_EQ(face.familyName(), "Inter");
        EXPECT_EQ(face.styleName(), c.face) << face.styleName().toStdString();
    }
}

TEST(FontsFamilies, MonospaceLettersShareOneWidth) {
    Fonts fonts;
    const auto width = [&](std::string text, std::string_view family) {
        return fonts.layout(job(std::move(text), std::string(family)))->size().x;
    };
    EXPECT_NEAR(width("iiii", monospace_family), width("MMMM", monospace_family), 0.01f);
    EXPECT_LT(width("iiii", proportional_family), width("MMMM", proportional_family) - 10.0f);
}

TEST(FontsFamilies, FontsOfTheCallersOwnAndTheirTweaks) {
    const FontDefinitions builtin = FontDefinitions::builtin();
    const auto& mono = builtin.font_data.at("dejavu-sans-mono");
    Fonts plain;
    Fonts tweaked;
    FontDefinitions definitions = builtin;
    definitions.font_data["mine"] = FontData::from_owned(
        std::vector<std::uint8_t>(mono.bytes.begin(), mono.bytes.end()),
        FontTweak{.scale = 2.0f, .y_offset_factor = 0.25f, .y_offset = 3.0f});
    definitions.families["mine"] = {"mine", "noto-color-emoji"};
    ASSERT_TRUE(tweaked.set_definitions(std::move(definitions)));

    const auto before = plain.layout(job("abc", std::string(monospace_family)));
    const auto after = tweaked.layout(job("abc", "mine"));
    ASSERT_EQ(after->glyphs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(after->glyphs[i].advance, 2.0f * before->glyphs[i].advance, 0.02f);
    // The glyphs themselves move by 3 points and a quarter of the text size; the baseline that
    // panes read stays.
    const auto& positions = after->native->runs.at(0).glyphs.positions();
    ASSERT_EQ(positions.size(), 3);
    for (qsizetype i = 0; i < positions.size(); ++i)
        EXPECT_NEAR(positions[i].y() - after->glyphs[0].pos.y, 3.0f + 0.25f * 20.0f, 0.01f);
}

// The faces that drew a galley's glyphs, and whether any glyph is the missing-glyph box.
struct Drawn {
    std::vector<std::string> faces;
    bool missing = false;
};

Drawn drawn(const Galley& galley) {
    Drawn out;
    for (const auto& run : galley.native->runs) {
        const std::string face = run.glyphs.rawFont().familyName().toStdString();
        if (std::find(out.faces.begin(), out.faces.end(), face) == out.faces.end())
            out.faces.push_back(face);
        for (const quint32 index : run.glyphs.glyphIndexes()) out.missing = out.missing || index == 0;
    }
    return out;
}

TEST(FontsFamilies, AFontOfACollectionDrawsFromTheFaceItNames) {
    // The built-in CJK file holds a proportional face and a monospaced one.
    struct Case {
        std::uint32_t index;
        std::string face;
        bool monospaced;
    };
    const Case cases[] = {{0, "WenQuanYi Micro Hei", false}, {1, "WenQuanYi Micro Hei Mono", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        FontDefinitions definitions = FontDefinitions::builtin();
        FontData face = definitions.font_data.at("wqy-microhei");
        face.index = c.index;
        definitions.font_data["cjk-face"] = face;
        definitions.families["cjk"] = {"cjk-face"};
        Fonts fonts;
        ASSERT_TRUE(fonts.set_definitions(std::move(definitions)));

        const Drawn d = drawn(*fonts.layout(job("Hi \u4f60\u597d", "cjk")));
        EXPECT_EQ(d.faces, std::vector<std::string>{c.face});
        EXPECT_FALSE(d.missing);
        const float narrow = fonts.layout(job("iiii", "cjk"))->size().x;
        const float wide = fonts.layout(job("MMMM", "cjk"))->size().x;
        EXPECT_EQ(std::abs(narrow - wide) < 0.01f, c.monospaced) << narrow << " " << wide;
    }
}

TEST(FontsScripts, EveryScriptOfAMessageHasGlyphsFromTheBuiltInFonts) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string face;
    };
    const Case cases[] = {
        {"Latin", "Hello", "Inter"},
        {"Arabic", "\u0645\u0631\u062d\u0628\u0627", "DejaVu Sans"},
        {"Hebrew", "\u05e9\u05dc\u05d5\u05dd", "DejaVu Sans"},
        {"Chinese", "\u4f60\u597d\u4e16\u754c", "WenQuanYi Micro Hei"},
        {"Japanese", "\u3053\u3093\u306b\u3061\u306f\u30ab\u30bf\u30ab\u30ca",
         "WenQuanYi Micro Hei"},
        {"Korean", "\uc548\ub155\ud558\uc138\uc694", "WenQuanYi Micro Hei"},
        {"colour emoji", "\U0001F600\U0001F44D\U0001F3FD", "Noto Color Emoji"},
    };
    Fonts fonts;
    std::string message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string_view family : {proportional_family, monospace_family}) {
            const Drawn d = drawn(*fonts.layout(job(c.text, std::string(family))));
            EXPECT_FALSE(d.missing) << family;
            if (family == proportional_family) {
                EXPECT_EQ(d.faces, std::vector<std::string>{c.face});
            }
        }
        message += c.text + " ";
    }
    // All of them in one message, wrapped into rows.
    LayoutJob mixed = job(message);
    mixed.wrap_width = 200.0f;
    const auto g = fonts.layout(mixed);
    EXPECT_GT(g->rows.size(), 1u);
    const Drawn d = drawn(*g);
    EXPECT_FALSE(d.missing);
    EXPECT_EQ(d.faces.size(), 4u);
}

TEST(FontsThreads, LayoutsFromManyThreadsAgree) {
    Fonts fonts;
    const std::vector<std::string> texts = {"first", "second text", "\u0645\u0631\u062d\u0628\u0627",
                                            "\U0001F600 smile"};
    std::vector<std::size_t> expected;
    for (const auto& t : texts) expected.push_back(fonts.layout(job(t))->glyphs.size());
    fonts.end_frame();
    fonts.end_frame();  // an empty cache, so the threads shape too

    std::vector<std::vector<std::size_t>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (const auto& text : texts) seen[t].push_back(fonts.layout(job(text))->glyphs.size());
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& counts : seen) {
        ASSERT_EQ(counts.size(), 20 * texts.size());
        for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], expected[i % texts.size()]);
    }
    EXPECT_EQ(fonts.cached_galleys(), texts.size());
}

}  // namespace
}  // namespace zorvane_ui
