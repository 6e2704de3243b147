#pragma once

// Checks every rendering of one error value against a row of an error table.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core::test {

struct Renderings {
    std::string_view text;
    std::string_view debug;
    std::optional<std::string_view> source;  // the source's display text; none: no source
};

template <class E>
void expect_renderings(const E& error, const Renderings& want) {
    SCOPED_TRACE(want.debug);
    EXPECT_EQ(error.to_string(), want.text);
    EXPECT_EQ(fmt::format("{}", error), want.text);
    EXPECT_EQ(error.debug_string(), want.debug);
    EXPECT_EQ(fmt::format("{:?}", error), want.debug);
    const auto source = corvana_runtime::ErrorRef(error).source();
    ASSERT_EQ(source.has_value(), want.source.has_value());
    if (source) {
        EXPECT_EQ(source->to_string(), *want.source);
    }
}

// For types with a debug form only.
template <class E>
void expect_debug(const E& error, std::string_view debug) {
    EXPECT_EQ(error.debug_string(), debug);
    EXPECT_EQ(fmt::format("{}", error), debug);
    EXPECT_EQ(fmt::format("{:?}", error), debug);
}

}  // namespace corvana_core::test
