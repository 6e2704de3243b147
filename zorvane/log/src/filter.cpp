#include "zorvane_log/filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "text.hpp"

namespace zorvane_log {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

bool passes(Level record, Level threshold) {
    return record != Level::Off && record >= threshold;
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
        {"off", Level::Off},
        {"error", Level::Error},
        {"warn", Level::Warn},
        {"info", Level::Info},
        {"debug", Level::Debug},
        {"trace", Level::Trace},
    }};
    for (const auto& [text, level] : names) {
        if (equals_ignoring_ascii_case(name, text)) return level;
    }
    return std::nullopt;
}

ParsedFilter Filter::parse(std::string_view text) {
    ParsedFilter parsed;
    Filter& filter = parsed.filter;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view directive = text::trim_ascii(text.substr(0, comma));
        if (!directive.empty()) {
            const auto equals = directive.find('=');
            if (equals == std::string_view::npos) {
                if (auto level = parse_level(directive)) {
                    filter.fallback_ = *level;
                } else {
                    parsed.invalid.emplace_back(directive);
                }
            } else {
                const auto target = text::trim_ascii(directive.substr(0, equals));
                const auto level = parse_level(text::trim_ascii(directive.substr(equals + 1)));
                if (target.empty() || !level) {
                    parsed.invalid.emplace_back(directive);
                } else {
                    // A later directive for the same target replaces the earlier one.
                    auto same = std::ranges::find(filter.targeted_, target, &Directive::target);
                    if (same != filter.targeted_.end()) {
                        same->level = *level;
                    } else {
                        filter.targeted_.push_back({std::string(target), *level});
                    }
                }
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    std::ranges::stable_sort(filter.targeted_, std::ranges::greater{},
                             [](const Directive& d) { return d.target.size(); });
    return parsed;
}

bool Filter::enabled(Level level, std::string_view target) const {
    for (const auto& directive : targeted_) {
        if (target.starts_with(directive.target)) return passes(level, directive.level);
    }
    return fallback_ && passes(level, *fallback_);
}

Level Filter::max_level() const {
    Level most = fallback_.value_or(Level::Off);
    for (const auto& directive : targeted_) most = std::min(most, directive.level);
    return most;
}

}  // namespace zorvane_log
