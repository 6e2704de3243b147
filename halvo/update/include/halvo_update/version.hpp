#pragma once

#include <string_view>

namespace halvo::update {

// True when `candidate` is a newer version than `current`. A version is exactly three parts
// separated by ".", each one or more ASCII digits fitting 32 bits unsigned (leading zeros are
// ignored); the parts compare as numbers from the left. A text that is not a version is never
// newer, and nothing is newer than one.
bool version_newer(std::string_view candidate, std::string_view current);

}  // namespace halvo::update
