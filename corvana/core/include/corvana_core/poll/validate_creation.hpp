#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::poll {

inline constexpr std::size_t min_options = 2;
inline constexpr std::size_t max_options = 12;

// Checks a new poll and builds its creation record: 2 to 12 options with distinct texts (exact
// bytes), a selectable count from 1 to the number of options, and for a quiz a correct index
// inside the options. The record's correct answer carries the lower-case hex SHA-256 of its text.
std::expected<corvana_proto::PollCreationMessage, corvana_runtime::Error> validate_creation(
    std::string_view question, std::span<const std::string> options, std::uint32_t selectable_count,
    bool quiz, std::size_t correct_index);

}  // namespace corvana_core::poll
