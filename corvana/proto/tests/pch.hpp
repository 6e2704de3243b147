// Precompiled for the tests: GoogleTest and the message schema's records, which most of them use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
