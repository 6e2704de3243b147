#pragma once

// The global settings, kept in "settings.json" in the config folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "halvo_app/file_error.hpp"
#include "halvo_app/i18n.hpp"

namespace halvo {

// The interface font.
enum class InterfaceFont : std::uint8_t { System = 0, Inter = 1 };

struct Settings {
    std::uint32_t version = 1;  // format version of the file
    InterfaceFont font = InterfaceFont::System;
    std::optional<Language> interface_language;  // none: follow the system's languages
    bool keep_running_in_background = true;
    // The main window's inner size and outer position in physical pixels, and its state.
    std::optional<float> window_width;
    std::optional<float> window_height;
    std::optional<float> window_x;
    std::optional<float> window_y;
    bool window_maximized = false;

    // The file's other settings, by key, as compact JSON texts. They are read and written back
    // in their places without being interpreted yet, so that saving never loses a choice. Keys
    // that are no settings at all are dropped on reading.
    std::map<std::string, std::string, std::less<>> other;

    // Reads the file; never fails. A missing file gives the defaults silently; a file that
    // cannot be read or parsed, or is larger than 1 MiB, gives the defaults and a warning
    // (target "halvo::settings") naming where and why, never a value. A file without "version"
    // is an old one and is repaired once on reading.
    static Settings load(const std::filesystem::path& path);

    // The file's text: one JSON object with every setting in its fixed order, one per line.
    std::string to_json() const;

    // Writes the file atomically (mode 0600); the old file stays whole on failure. A file in
    // its place that cannot be read as settings is first moved aside to
    // "settings.json.unreadable" (older ones to ".1" and ".2"); when that fails nothing is
    // written.
    std::expected<void, FileError> serialize(const std::filesystem::path& path) const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace halvo
