#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane_log/config.hpp"

namespace zorvane_log {

struct ParsedFilter;

// Which records pass: a comma-separated list of directives, each a level ("off", "error",
// "warn", "info", "debug", "trace") or "target=level". A record is judged by the directive
// whose target is the longest prefix of the record's target; a bare level judges the rest.
class Filter {
  public:
    // Directives that are neither form are skipped and listed in the result.
    static ParsedFilter parse(std::string_view text);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any directive lets through; `Off` when none lets anything through.
    Level max_level() const;

  private:
    struct Directive {
        std::string target;
        Level level;
    };
    // Longest target first, so the first prefix found is the longest.
    std::vector<Directive> targeted_;
    std::optional<Level> fallback_;
};

struct ParsedFilter {
    Filter filter;
    // The directives skipped, as written.
    std::vector<std::string> invalid;
};

// The threshold a level name stands for, ignoring ASCII case; none for any other text.
std::optional<Level> parse_level(std::string_view name);

}  // namespace zorvane_log
