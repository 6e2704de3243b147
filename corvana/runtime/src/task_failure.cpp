#include "task_failure.hpp"

#include <string>

#include "corvana_runtime/log.hpp"

namespace corvana_runtime::detail {

namespace {

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void report_task_failure(std::string_view what, std::exception_ptr error) noexcept {
    try {
        std::string text = describe(error);
        for (auto& c : text) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        log::error("corvana_runtime", "{}: {}", what, text);
    } catch (...) {
        // Reporting must never take the process down.
    }
}

}  // namespace corvana_runtime::detail
