#include "halvo_theme/font_scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "corvana_runtime/log.hpp"
#include "zorvane_log/thread.hpp"

namespace halvo::theme {

namespace fs = std::filesystem;

namespace {

std::mutex scanned_mutex;
std::vector<fs::path> scanned;

bool is_font_file(const fs::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ttf" || extension == ".otf" || extension == ".ttc";
}

std::vector<fs::path> system_font_folders() {
    std::vector<fs::path> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home != nullptr && fs::path(data_home).is_absolute()) {
        folders.push_back(fs::path(data_home) / "fonts");
    } else if (home != nullptr && fs::path(home).is_absolute()) {
        folders.push_back(fs::path(home) / ".local/share/fonts");
    }
    return folders;
}

}  // namespace

std::vector<fs::path> find_font_files(std::span<const fs::path> folders) {
    std::vector<fs::path> found;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error) && is_font_file(it->path())) found.push_back(it->path());
        }
    }
    std::ranges::sort(found);
    return found;
}

void start_font_scan(InterfaceFont font) {
    auto started = zorvane_log::spawn_named_thread("font-scan", [font] {
        // The built-in font needs no scan; the system choice reads the system's font files.
        std::vector<fs::path> files;
        if (font == InterfaceFont::System) files = find_font_files(system_font_folders());
        std::lock_guard lock(scanned_mutex);
        scanned = std::move(files);
    });
    if (!started) {
        corvana_runtime::log::warn("halvo::theme", "fonts are read when the window opens: {}",
                                   started.error().message());
        return;
    }
    started->detach();
}

std::vector<fs::path> scanned_fonts() {
    std::lock_guard lock(scanned_mutex);
    return scanned;
}

}  // namespace halvo::theme
