#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvane_instance/error.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance::detail {

inline constexpr char lock_file_name[] = "instance.lock";
inline constexpr char key_file_name[] = "instance.key";
inline constexpr char partial_key_file_name[] = "instance.key.partial";

// Where the running copy listens and what it expects to hear first.
struct KeyFile {
    std::uint16_t port = 0;
    std::string key;
};

// Reads the two lines of a key file; either line may end in CR LF and the last line feed may be
// missing.
std::expected<KeyFile, InstanceError> parse_key_file(std::string_view text);

// Reads and parses "instance.key" in `data_dir`: a regular file of at most 4096 bytes.
std::expected<KeyFile, InstanceError> read_key_file(const DataFolder& data_dir);
// The same in the existing folder `data_dir`, opened with `DataFolder::open`.
std::expected<KeyFile, InstanceError> read_key_file(const std::filesystem::path& data_dir);

}  // namespace zorvane_instance::detail
