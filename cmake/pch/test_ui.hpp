// Precompiled for the tests of the toolkit and the window shell: those of every test, and the
// toolkit's public headers (Qt-free) that nearly all of them include.
#pragma once

#include "test.hpp"

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/widgets.hpp"
