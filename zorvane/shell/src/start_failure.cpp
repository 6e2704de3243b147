#include "zorvane_shell/start_failure.hpp"

namespace zorvane_shell {

StartFailure::Group StartFailure::group() const {
    const bool graphics = std::holds_alternative<GlContext>(kind) ||
                          std::holds_alternative<NoGlConfig>(kind) ||
                          std::holds_alternative<GlRenderer>(kind);
    return graphics ? Group::Graphics : Group::General;
}

std::string StartFailure::to_string() const {
    if (const auto* setup = std::get_if<Setup>(&kind)) return "app creation error: " + setup->cause;
    return std::visit(
        [](const auto& failure) -> std::string {
            if constexpr (requires { failure.description; })
                return failure.description;
            else
                return failure.cause;
        },
        kind);
}

}  // namespace zorvane_shell
