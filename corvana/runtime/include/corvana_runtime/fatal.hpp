#pragma once

#include <source_location>
#include <string_view>

namespace corvana_runtime {

// Reports a fault of the program itself and does not return; installed by the program so that
// such faults reach its panic log.
using FatalHook = void (*)(std::string_view message, const std::source_location& location);

// Ends the process over a broken invariant of the program, never over bad input: the installed
// hook reports it, else it is logged at error level (target "corvana_runtime"); then the process
// aborts.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location location = std::source_location::current());

void set_fatal_hook(FatalHook hook);

}  // namespace corvana_runtime
