#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

// The text engine behind `Fonts`; free of Qt types so that the cache need not see them.
namespace zorvane_ui::qt {

// Font definitions as the text engine knows them: the named fonts handed to its font database
// and each family resolved to the engine's fonts.
class TextEngine;

// Hands the fonts to the engine (each font's bytes once per process). Needs the GUI application.
// A font the engine cannot read is left out of its families.
std::shared_ptr<const TextEngine> make_text_engine(const FontDefinitions& definitions);

// Adds the paragraphs it shaped to `paragraphs_shaped`.
std::shared_ptr<const Galley> layout_galley(const TextEngine& engine, LayoutJob job,
                                            std::size_t* paragraphs_shaped = nullptr);

// A paragraph laid out on its own, to be stitched into the galleys of texts that hold it.
struct ParagraphLayout;
const LayoutJob& job_of(const ParagraphLayout& paragraph);

// One paragraph of a job as a job of its own: its text (without the line feed), the sections cut
// to it, and what the whole job's galley needs to put it back.
struct ParagraphJob {
    LayoutJob job;
    std::uint32_t byte_begin = 0;  // where the paragraph starts in the whole text
    // The whole job's section of each of the paragraph's sections (at least one).
    std::vector<std::uint32_t> sections;
    bool ends_with_newline = false;
};

// The paragraphs of a job of several that can be laid out one by one and stitched to the galley
// the whole job makes; none when it has one paragraph or must be laid out whole (a row limit).
std::vector<ParagraphJob> split_paragraphs(const LayoutJob& job);

// Lays out a job without line feeds as a paragraph.
std::shared_ptr<const ParagraphLayout> layout_paragraph(const TextEngine& engine, LayoutJob job);

struct ParagraphPart {
    std::shared_ptr<const ParagraphLayout> layout;
    std::uint32_t byte_begin = 0;
    std::span<const std::uint32_t> sections;
    bool ends_with_newline = false;
};

// The galley of `job` from the layouts of its paragraphs, in order.
std::shared_ptr<const Galley> stitch_paragraphs(const TextEngine& engine, LayoutJob job,
                                                std::span<const ParagraphPart> parts);

FontMetrics font_metrics(const TextEngine& engine, const TextFormat& format);

}  // namespace zorvane_ui::qt
