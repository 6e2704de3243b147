#include "corvana_core/time.hpp"

#include <fmt/format.h>

#include "corvana_binary/node.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana_core::time {

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t SystemTimeSource::now_millis() { return unix_millis(std::chrono::system_clock::now()); }

namespace {

constexpr std::int64_t millis_per_day = 86'400'000;

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

constexpr std::int64_t first_day = days_from_civil(-262143, 1, 1);
constexpr std::int64_t last_day = days_from_civil(262142, 12, 31);

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t now_unix() {
    // Truncated toward zero, as integer division does.
    return corvana_runtime::time::unix_millis_now() / 1000;
}

std::optional<UtcTime> utc_from_millis(std::int64_t millis) {
    const std::int64_t day = floor_div(millis, millis_per_day);
    if (day < first_day || day > last_day) return std::nullopt;
    return UtcTime(std::chrono::milliseconds(millis));
}

std::string ProviderTimeOutOfRange::debug_string() const {
    return fmt::format("ProviderTimeOutOfRange {{ millis: {} }}", millis);
}

std::expected<UtcTime, ProviderTimeOutOfRange> utc_from_millis_or_now(std::int64_t millis) {
    if (auto time = utc_from_millis(millis)) return *time;
    const std::int64_t now_millis = corvana_runtime::time::unix_millis_now();
    if (auto now = utc_from_millis(now_millis)) return *now;
    return std::unexpected(ProviderTimeOutOfRange{now_millis});
}

namespace {

// The largest count of seconds whose day number from the start of the common era still fits a
// signed 32-bit integer; anything above is not a time a server sends.
constexpr std::uint64_t max_node_seconds = 185'480'451'503'999;

UtcTime node_time_from(std::optional<std::uint64_t> seconds) {
    if (seconds && *seconds <= max_node_seconds) {
        // Below the limit the product fits: 185480451503999 * 1000 < 2^63.
        if (auto time = utc_from_millis(static_cast<std::int64_t>(*seconds) * 1000)) return *time;
    }
    const std::int64_t now_millis = corvana_runtime::time::unix_millis_now();
    if (auto now = utc_from_millis(now_millis)) return *now;
    corvana_runtime::fatal(ProviderTimeOutOfRange{now_millis}.to_string());
}

}  // namespace

UtcTime node_time_or_now(const corvana_binary::Node& node) {
    corvana_binary::AttrParser attrs(node);
    return node_time_from(attrs.optional_u64("t"));
}

UtcTime node_time_or_now(const corvana_binary::NodeRef& node) {
    corvana_binary::AttrParser attrs(node);
    return node_time_from(attrs.optional_u64("t"));
}

}  // namespace corvana_core::time
