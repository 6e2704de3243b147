#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zorvane_log {

using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_now();

// RFC 3339 in UTC with whole seconds: "2026-03-01T09:15:02Z".
std::string rfc3339_seconds(std::chrono::system_clock::time_point time);
// RFC 3339 in UTC, with the fraction of the second when it is not zero:
// "2026-03-01T09:15:02.25Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

}  // namespace zorvane_log
