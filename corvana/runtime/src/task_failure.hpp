#pragma once

#include <exception>
#include <string_view>

namespace corvana_runtime::detail {

// Where failures that nobody awaits (an exception escaping a spawned task, a blocking job
// that throws) are reported: one line on the error log. The one place to hand to a logger.
void report_task_failure(std::string_view what, std::exception_ptr error) noexcept;

}  // namespace corvana_runtime::detail
