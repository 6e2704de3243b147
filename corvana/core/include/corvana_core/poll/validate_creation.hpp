#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <optional>
#include <variant>

#include <fmt/core.h>

#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/error_ref.hpp"

namespace corvana_core::poll {

inline constexpr std::size_t min_options = 2;
inline constexpr std::size_t max_options = 12;

// Why the parameters of a new poll were refused; the caller's arguments are at fault.
struct PollCreationError {
    struct TooFewOptions {
        friend bool operator==(const TooFewOptions&, const TooFewOptions&) = default;
    };
    struct TooManyOptions {
        friend bool operator==(const TooManyOptions&, const TooManyOptions&) = default;
    };
    struct SelectableCount {
        std::size_t options;
        std::uint32_t got;
        friend bool operator==(const SelectableCount&, const SelectableCount&) = default;
    };
    struct DuplicateOption {
        std::string name;
        friend bool operator==(const DuplicateOption&, const DuplicateOption&) = default;
    };
    struct CorrectIndexOutOfRange {
        std::size_t index;
        std::size_t options;
        friend bool operator==(const CorrectIndexOutOfRange&,
                               const CorrectIndexOutOfRange&) = default;
    };
    std::variant<TooFewOptions, TooManyOptions, SelectableCount, DuplicateOption,
                 CorrectIndexOutOfRange>
        kind;

    // "poll must have at least 2 options", "duplicate option name: Yes", ...
    std::string to_string() const;
    // TooFewOptions, SelectableCount { options: 3, got: 0 }, DuplicateOption("Yes"), ...
    std::string debug_string() const;
    friend bool operator==(const PollCreationError&, const PollCreationError&) = default;
};

// Checks a new poll and builds its creation record: 2 to 12 options with distinct texts (exact
// bytes), a selectable count from 1 to the number of options, and for a quiz a correct index
// inside the options. The record's correct answer carries the lower-case hex SHA-256 of its text.
std::expected<corvana_proto::PollCreationMessage, PollCreationError> validate_creation(
    std::string_view question, std::span<const std::string> options, std::uint32_t selectable_count,
    bool quiz, std::size_t correct_index);

}  // namespace corvana_core::poll

template <>
struct fmt::formatter<corvana_core::poll::PollCreationError>
    : corvana_runtime::ErrorFormatter<corvana_core::poll::PollCreationError> {};
