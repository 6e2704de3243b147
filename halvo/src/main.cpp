#include <fmt/format.h>

// The program's entry point. Start-up, the single-instance channel and the window shell come
// here; until then it only tells which version it is.
int main() {
    fmt::print("mivo {}\n", MIVO_VERSION);
    return 0;
}
