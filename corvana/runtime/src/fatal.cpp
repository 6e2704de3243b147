#include "corvana_runtime/fatal.hpp"

#include <atomic>
#include <cstdlib>

#include "corvana_runtime/log.hpp"

namespace corvana_runtime {

namespace {

std::atomic<FatalHook> installed_hook{nullptr};

}  // namespace

void fatal(std::string_view message, std::source_location location) {
    if (const FatalHook hook = installed_hook.load()) hook(message, location);
    log::error("corvana_runtime", "{}", message);
    std::abort();
}

void set_fatal_hook(FatalHook hook) {
    installed_hook.store(hook);
}

}  // namespace corvana_runtime
