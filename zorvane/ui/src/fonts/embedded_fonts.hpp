#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvane_ui::fonts {

// A font file built into the program.
struct EmbeddedFont {
    std::string_view name;  // the name the built-in font definitions give it
    std::span<const std::uint8_t> bytes;
};

// Every built-in font file, in the order the build lists them. The bytes live as long as the
// program.
std::span<const EmbeddedFont> embedded_fonts();

}  // namespace zorvane_ui::fonts
