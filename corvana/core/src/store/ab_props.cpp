#include "corvana_core/store/ab_props.hpp"

#include <charconv>
#include <mutex>

namespace corvana_core {

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

bool ab_prop_text_enabled(std::string_view value) {
    return value == "1" || equals_ignoring_case(value, "true") ||
           equals_ignoring_case(value, "enabled");
}

std::optional<std::int64_t> ab_prop_text_integer(std::string_view value) {
    std::string_view digits = value;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars reads a minus sign itself, so the lowest value still fits.
    const char* first = value.data() + (value.front() == '+' ? 1 : 0);
    const char* last = value.data() + value.size();
    std::int64_t result = 0;
    auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last) return std::nullopt;
    return result;
}

bool AbProps::is_enabled(const AbProp& prop) const {
    {
        std::shared_lock lock(mutex_);
        auto it = values_.find(prop.config_code);
        if (it != values_.end()) return ab_prop_text_enabled(it->second);
    }
    return prop.kind == AbPropKind::Boolean && prop.default_enabled;
}

std::int64_t AbProps::get_int(const AbProp& prop) const {
    {
        std::shared_lock lock(mutex_);
        auto it = values_.find(prop.config_code);
        if (it != values_.end())
            if (auto parsed = ab_prop_text_integer(it->second)) return *parsed;
    }
    return prop.default_value;
}

std::optional<std::string> AbProps::get_value(const AbProp& prop) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(prop.config_code);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void AbProps::update(std::span<const std::pair<std::uint32_t, std::string>> props) {
    std::unique_lock lock(mutex_);
    for (const auto& [code, value] : props) values_.insert_or_assign(code, value);
}

void AbProps::replace(std::span<const std::pair<std::uint32_t, std::string>> props) {
    std::unordered_map<std::uint32_t, std::string> next;
    for (const auto& [code, value] : props) next.insert_or_assign(code, value);
    std::unique_lock lock(mutex_);
    values_.swap(next);
}

void AbProps::apply(const props::PropsResponse& answer) {
    std::unique_lock lock(mutex_);
    apply_locked(answer);
}

bool AbProps::apply_for(const props::PropsResponse& answer, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (generation_ != generation) return false;
    apply_locked(answer);
    return true;
}

void AbProps::apply_locked(const props::PropsResponse& answer) {
    if (!answer.delta_update) {
        values_.clear();
        populated_ = true;
    }
    for (const auto& [code, value] : answer.props) values_.insert_or_assign(code, value);
}

bool AbProps::lookup(std::string_view name) const {
    for (const AbProp& prop : ab_props::all)
        if (prop.name == name) {
            std::shared_lock lock(mutex_);
            auto it = values_.find(prop.config_code);
            return it != values_.end() && ab_prop_text_enabled(it->second);
        }
    return false;
}

std::size_t AbProps::size() const {
    std::shared_lock lock(mutex_);
    return values_.size();
}

bool AbProps::populated() const {
    std::shared_lock lock(mutex_);
    return populated_;
}

void AbProps::begin_login(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    generation_ = generation;
    refreshed_ = false;
}

void AbProps::mark_refreshed() {
    std::unique_lock lock(mutex_);
    refreshed_ = true;
}

std::uint64_t AbProps::generation() const {
    std::shared_lock lock(mutex_);
    return generation_;
}

bool AbProps::refreshed() const {
    std::shared_lock lock(mutex_);
    return refreshed_;
}

}  // namespace corvana_core
