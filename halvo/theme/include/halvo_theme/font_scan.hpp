#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "halvo_app/settings.hpp"

namespace halvo::theme {

// Starts the thread "font-scan", which lists the system's font files for the interface font
// choice before the window opens, so the window's first frame does not wait for the disk. When
// the thread cannot start, the fonts are read when the window opens.
void start_font_scan(InterfaceFont font);

// The font files found by the scan so far; empty until it has finished.
std::vector<std::filesystem::path> scanned_fonts();

// The font files below `folders`, sorted; unreadable folders are passed over.
std::vector<std::filesystem::path> find_font_files(std::span<const std::filesystem::path> folders);

}  // namespace halvo::theme
