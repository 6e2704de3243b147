#pragma once

// Checking a downloaded installer against what was promised for it.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halvo_update/pending.hpp"

namespace halvo::update {

using Sha256 = std::array<std::uint8_t, 32>;

// The 32 bytes of exactly 64 lower-case hexadecimal digits, else none.
std::optional<Sha256> parse_hex32(std::string_view text);

// Reads the file and checks its length and SHA-256. Failure sentences: "could not open the
// update: {}", "the download stopped: {}", "the data is larger than the {} bytes expected",
// "the download has {} bytes, expected {}", "the download does not match its SHA-256".
std::expected<void, std::string> verify_file(const std::filesystem::path& file, std::uint64_t size,
                                             const Sha256& sha256);

// Checks the record's installer in the updates folder. Besides the sentences of `verify_file`:
// "the update record has no valid SHA-256", and "the update's file name is not allowed" for a
// name that is not a plain file name of the folder.
std::expected<void, std::string> verify_pending(const std::filesystem::path& cache_dir,
                                                const Pending& pending);

}  // namespace halvo::update
