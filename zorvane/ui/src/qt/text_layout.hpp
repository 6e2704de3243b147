#pragma once

#include <memory>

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

std::shared_ptr<const Galley> layout_galley(const TextEngine& engine, LayoutJob job);

FontMetrics font_metrics(const TextEngine& engine, const TextFormat& format);

}  // namespace zorvane_ui::qt
