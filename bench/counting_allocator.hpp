#pragma once

// Replaces the program's global allocation functions with ones that count every allocation, so
// a benchmark can report how many its operation makes. Include it in one source of a program.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench {

inline std::size_t allocations = 0;

}  // namespace bench

void* operator new(std::size_t size) {
    ++bench::allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
