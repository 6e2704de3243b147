#pragma once

// Where the program keeps its files.

#include <expected>
#include <filesystem>

#include "halvo_app/file_error.hpp"

namespace halvo {

// The program's four folders, resolved once at start.
struct AppDirs {
    std::filesystem::path config;  // "settings.json", "accounts.json"
    std::filesystem::path state;   // the logs and one folder per account
    std::filesystem::path cache;   // downloads: the updates folder, per-account media
    std::filesystem::path run;     // run-time files of the running copy (the instance lock)

    friend bool operator==(const AppDirs&, const AppDirs&) = default;
};

}  // namespace halvo

namespace halvo::paths {

// Resolves the folders; never fails.
//
// - With MIVO_HOME set (tests), everything lies below it: "config", "state", "cache", "run".
// - Otherwise config is "$XDG_DATA_HOME/Mivo/config" and cache "$XDG_DATA_HOME/Mivo/cache"
//   (XDG_DATA_HOME defaults to ~/.local/share), state is "$XDG_STATE_HOME/Mivo" (XDG_STATE_HOME
//   defaults to ~/.local/state). An XDG variable that is empty or not an absolute path is ignored.
// - When no home folder is known (neither HOME nor the user database gives an absolute one) and
//   an XDG variable is missing, config, state and cache are "halvo-config", "halvo-state" and
//   "halvo-cache" in the current folder.
// - run is "$XDG_RUNTIME_DIR/mivo", or "run" in the state folder without a usable
//   XDG_RUNTIME_DIR: it is never put in the current folder, which other users may share.
AppDirs app_dirs();

// "run" in the state folder: the run folder to use when the one in `dirs` turns out to be a link
// or another user's folder (`instance::open_run_folder`).
std::filesystem::path private_run_folder(const AppDirs& dirs);

// "halvo.log" in the state folder.
std::filesystem::path log_file(const AppDirs& dirs);
// "panic.log" in the state folder.
std::filesystem::path panic_file(const AppDirs& dirs);
// "settings.json" in the config folder.
std::filesystem::path settings_file(const AppDirs& dirs);

// Moves the folders of earlier product names into place. This program has had no other name on
// this platform, so there is nothing to move and it always succeeds.
std::expected<void, FileError> migrate_legacy(const AppDirs& dirs);

// Moves the files of a linked account that predate per-account folders into the account's
// folder. No release on this platform kept accounts in the older flat layout, so there is
// nothing to move yet and it always succeeds.
std::expected<void, FileError> migrate_account_files(const AppDirs& dirs);

}  // namespace halvo::paths
