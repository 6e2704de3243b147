#include "zorvane_icons/icon.hpp"

namespace zorvane_icons {
namespace {

// A rounded speech bubble in the application's colour with three light dots inside.
constexpr std::string_view app_icon = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <g fill="#0b6e66">
    <rect x="48" y="64" width="416" height="336" rx="104" ry="104"/>
    <path d="M140 360 L244 392 L126 458 Q100 472 104 444 Z"/>
  </g>
  <g fill="#e8f5f3">
    <circle cx="160" cy="232" r="32"/>
    <circle cx="256" cy="232" r="32"/>
    <circle cx="352" cy="232" r="32"/>
  </g>
</svg>
)svg";

}  // namespace

std::string_view app_icon_svg() {
    return app_icon;
}

}  // namespace zorvane_icons
