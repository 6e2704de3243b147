#include "corvana_core/client/context.hpp"

namespace corvana_core {

std::optional<std::size_t> metric_counter(std::uint16_t kind) {
    switch (kind) {
        case 0: return 0;
        case 1: case 2: return 1;
        case 3: case 4: return 2;
        case 5: return 3;
        case 6: return 4;
        default: return std::nullopt;
    }
}

}  // namespace corvana_core
