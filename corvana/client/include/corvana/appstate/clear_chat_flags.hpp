#pragma once

// The two options of a "clearChat" app-state mutation, read from its index.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace corvana::appstate {

struct NamedFlag {
    std::string_view name;
    bool value = false;
    friend bool operator==(const NamedFlag&, const NamedFlag&) = default;
};

// "delete_starred" (index element 2 is exactly "1") and "delete_media" (element 3 is exactly
// "1"), in that order; an element that is absent or anything else is false.
std::array<NamedFlag, 2> delete_chat_flag_names(std::span<const std::string> index);

}  // namespace corvana::appstate
