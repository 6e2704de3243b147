#pragma once

// The waiting update: an installer that the update check downloaded and verified, recorded in
// "pending.json" in the updates folder until it is installed or discarded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace halvo::update {

struct Pending {
    std::string version;          // the waiting release, "x.y.z"
    std::uint64_t published = 0;  // the update list's publication stamp
    std::string file_name;        // the installer's name in the updates folder
    std::uint64_t size = 0;       // the installer's length in bytes
    std::string sha256;           // the installer's digest, 64 lower-case hexadecimal digits
    std::string url;              // where the installer was downloaded from
    std::uint32_t attempts = 0;   // how often an installer was started for this record
    std::optional<std::uint64_t> attempted_at;  // seconds since 1970 of the latest start

    friend bool operator==(const Pending&, const Pending&) = default;
};

// A failed step in the updates folder: the system's code and the sentence shown for it.
struct FolderError {
    std::error_code code;
    std::string text;

    const std::string& to_string() const { return text; }
};

// "updates" in the cache folder; every operation below works there.
std::filesystem::path updates_dir(const std::filesystem::path& cache_dir);

// Whether a record may name this file: a plain name in the updates folder made of ASCII letters,
// digits, "-", "." and "_", not empty, not starting with "." and without "..". Anything else
// could reach outside the folder or hide there.
bool is_allowed_file_name(std::string_view name);

// The record, or none when there is none, it cannot be read, it is larger than 64 KiB, its
// digest is not 64 lower-case hexadecimal digits or its file name is not allowed.
std::optional<Pending> read_pending(const std::filesystem::path& cache_dir);

// Writes the record through "pending.json.part", creating the folder; the old record stays whole
// until the new one replaces it.
std::expected<void, FolderError> write_pending(const std::filesystem::path& cache_dir,
                                               const Pending& pending);

// Whole seconds since 1970 by the runtime's clock; 0 for a clock set before 1970.
std::uint64_t unix_seconds_now();

// Counts one installer start in the record: one attempt more (at most 4294967295) at `now`
// (seconds since 1970). Fails with "no update is waiting" when there is no record.
std::expected<void, FolderError> record_attempt(const std::filesystem::path& cache_dir,
                                                std::uint64_t now);

// Removes the record and then every file the folder no longer needs.
void discard_pending(const std::filesystem::path& cache_dir);

// Removes every regular file directly in the updates folder except "pending.json" and, while a
// valid record exists, its installer and "setup.log". Links and sub-folders stay. A folder that
// is a symbolic link or belongs to another user is left untouched, with a warning. Failures
// are logged and skipped. The same holds for `discard_pending`.
void clean_folder(const std::filesystem::path& cache_dir);

}  // namespace halvo::update
