// Precompiled for this library's sources: the standard headers they share and the toolkit's own
// public headers, which nearly all of them include.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/widgets.hpp"
