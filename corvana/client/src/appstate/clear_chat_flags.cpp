#include "corvana/appstate/clear_chat_flags.hpp"

namespace corvana::appstate {

std::array<NamedFlag, 2> delete_chat_flag_names(std::span<const std::string> index) {
    auto flag_at = [&](std::size_t position) {
        return index.size() > position && index[position] == "1";
    };
    return {NamedFlag{"delete_starred", flag_at(2)}, NamedFlag{"delete_media", flag_at(3)}};
}

}  // namespace corvana::appstate
