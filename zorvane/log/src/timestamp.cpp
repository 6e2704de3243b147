#include "zorvane_log/timestamp.hpp"

#include <fmt/format.h>

namespace zorvane_log {

namespace {

using std::chrono::system_clock;

std::string date_and_time(std::chrono::sys_seconds time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

}  // namespace

system_clock::time_point system_now() {
    return system_clock::now();
}

std::string rfc3339_seconds(system_clock::time_point time) {
    return date_and_time(std::chrono::floor<std::chrono::seconds>(time)) + "Z";
}

std::string rfc3339(system_clock::time_point time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::string text = date_and_time(seconds);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
    if (nanos != 0) {
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    text += 'Z';
    return text;
}

}  // namespace zorvane_log
