#pragma once

#include <cstddef>
#include <span>

namespace corvana_core {

// A window [position, end) over a list. Forward walks move `position`, backward walks move `end`.
template <class T>
struct ListCursor {
    std::span<const T> items;
    std::size_t position = 0;
    std::size_t end = 0;

    explicit ListCursor(std::span<const T> list) : items(list), end(list.size()) {}
};

}  // namespace corvana_core
