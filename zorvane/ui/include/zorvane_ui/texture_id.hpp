#pragma once

#include <compare>
#include <cstdint>

namespace zorvane_ui {

// A picture the painter can draw, owned by the texture manager. The zero id is no texture.
struct TextureId {
    std::uint64_t value = 0;

    explicit operator bool() const { return value != 0; }
    friend auto operator<=>(const TextureId&, const TextureId&) = default;
};

}  // namespace zorvane_ui
