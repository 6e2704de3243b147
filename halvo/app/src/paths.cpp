#include "halvo_app/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "paths_resolve.hpp"

namespace halvo::paths {

namespace fs = std::filesystem;

namespace detail {

namespace {

// A variable's value as a folder: set, not empty and absolute, else none.
std::optional<fs::path> folder_variable(const Sources& sources, std::string_view name) {
    auto value = sources.variable(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> home_folder(const Sources& sources) {
    if (auto home = folder_variable(sources, "HOME")) return home;
    if (sources.account_home && sources.account_home->is_absolute()) return sources.account_home;
    return std::nullopt;
}

fs::path run_folder(const Sources& sources, const fs::path& state) {
    if (auto runtime = folder_variable(sources, "XDG_RUNTIME_DIR")) return *runtime / "mivo";
    return state / "run";
}

}  // namespace

AppDirs resolve(const Sources& sources) {
    if (auto home = sources.variable("MIVO_HOME"); home && !home->empty()) {
        const fs::path root = sources.working_folder / *home;  // an absolute value stays itself
        return {root / "config", root / "state", root / "cache", root / "run"};
    }

    const auto home = home_folder(sources);
    auto data_root = folder_variable(sources, "XDG_DATA_HOME");
    if (!data_root && home) data_root = *home / ".local" / "share";
    auto state_root = folder_variable(sources, "XDG_STATE_HOME");
    if (!state_root && home) state_root = *home / ".local" / "state";

    if (data_root && state_root) {
        const fs::path data = *data_root / "Mivo";
        const fs::path state = *state_root / "Mivo";
        return {data / "config", state, data / "cache", run_folder(sources, state)};
    }
    const fs::path here = sources.working_folder;
    const fs::path state = here / "halvo-state";
    return {here / "halvo-config", state, here / "halvo-cache", run_folder(sources, state)};
}

}  // namespace detail

namespace {

std::optional<fs::path> account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

}  // namespace

AppDirs app_dirs() {
    std::error_code code;
    fs::path working = fs::current_path(code);
    if (code) working.clear();
    return detail::resolve({halvo::detail::process_variable, account_home(), working});
}

fs::path private_run_folder(const AppDirs& dirs) {
    return dirs.state / "run";
}

fs::path log_file(const AppDirs& dirs) {
    return dirs.state / "halvo.log";
}

fs::path panic_file(const AppDirs& dirs) {
    return dirs.state / "panic.log";
}

fs::path settings_file(const AppDirs& dirs) {
    return dirs.config / "settings.json";
}

std::expected<void, FileError> migrate_legacy(const AppDirs&) {
    return {};
}

std::expected<void, FileError> migrate_account_files(const AppDirs&) {
    return {};
}

}  // namespace halvo::paths
