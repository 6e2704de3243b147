#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "zorvane_ui/input.hpp"

// Where a text may be split for the cursor and for word moves, found by the text engine. Free of
// Qt types so the editing code need not see them. Positions count characters (Unicode scalars),
// as cursor positions do; malformed UTF-8 counts one character per bad byte.
namespace zorvane_ui::qt {

// The positions between grapheme clusters, ascending, from 0 to the character count inclusive.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// The words of the text (runs of letters, digits or ideographs; not spaces or punctuation), in
// order.
std::vector<CharRange> word_ranges(std::string_view text);

}  // namespace zorvane_ui::qt
