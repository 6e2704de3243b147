#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "halvo_app/file_error.hpp"

namespace halvo::files {

// Replaces `target` with `bytes` so that it is never seen half-written: the bytes go to a
// temporary file beside it (mode 0600), are flushed to the disk and then moved over it. On
// failure the old file stays as it was and the temporary file is removed.
std::expected<void, FileError> write_atomic(const std::filesystem::path& target,
                                            std::string_view bytes);

}  // namespace halvo::files
