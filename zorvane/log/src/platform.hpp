#pragma once

#include <string_view>

namespace zorvane_log::platform {

// The operating system and processor this program was built for.
#if defined(__linux__)
inline constexpr std::string_view os = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view os = "macos";
#elif defined(_WIN32)
inline constexpr std::string_view os = "windows";
#elif defined(__FreeBSD__)
inline constexpr std::string_view os = "freebsd";
#else
inline constexpr std::string_view os = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view arch = "x86";
#elif defined(__arm__)
inline constexpr std::string_view arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view arch = "riscv64";
#elif defined(__powerpc64__)
inline constexpr std::string_view arch = "powerpc64";
#else
inline constexpr std::string_view arch = "unknown";
#endif

}  // namespace zorvane_log::platform
