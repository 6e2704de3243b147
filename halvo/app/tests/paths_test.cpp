#include "halvo_app/paths.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "paths_resolve.hpp"

namespace halvo::paths {
namespace {

namespace fs = std::filesystem;

detail::Sources sources(std::map<std::string, std::string> variables,
                        std::optional<fs::path> account_home = std::nullopt) {
    return {
        [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(std::string(name));
            if (found == variables.end()) return std::nullopt;
            return found->second;
        },
        std::move(account_home), "/work"};
}

TEST(AppDirs, FoldersFollowTheEnvironment) {
    struct Case {
        const char* name;
        detail::Sources sources;
        AppDirs dirs;
    };
    const Case cases[] = {
        {"home only",
         sources({{"HOME", "/home/u"}}),
         {"/home/u/.local/share/Mivo/config", "/home/u/.local/state/Mivo",
          "/home/u/.local/share/Mivo/cache", "/home/u/.local/state/Mivo/run"}},
        {"XDG folders",
         sources({{"HOME", "/home/u"},
                  {"XDG_DATA_HOME", "/data"},
                  {"XDG_STATE_HOME", "/state"},
                  {"XDG_RUNTIME_DIR", "/run/user/7"}}),
         {"/data/Mivo/config", "/state/Mivo", "/data/Mivo/cache", "/run/user/7/mivo"}},
        // Relative or empty XDG values are not folders.
        {"unusable XDG values",
         sources({{"HOME", "/home/u"},
                  {"XDG_DATA_HOME", "data"},
                  {"XDG_STATE_HOME", ""},
                  {"XDG_RUNTIME_DIR", "run"}}),
         {"/home/u/.local/share/Mivo/config", "/home/u/.local/state/Mivo",
          "/home/u/.local/share/Mivo/cache", "/home/u/.local/state/Mivo/run"}},
        {"home from the user database",
         sources({}, "/home/db"),
         {"/home/db/.local/share/Mivo/config", "/home/db/.local/state/Mivo",
          "/home/db/.local/share/Mivo/cache", "/home/db/.local/state/Mivo/run"}},
        {"MIVO_HOME wins",
         sources({{"MIVO_HOME", "/t/h"}, {"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}),
         {"/t/h/config", "/t/h/state", "/t/h/cache", "/t/h/run"}},
        {"relative MIVO_HOME",
         sources({{"MIVO_HOME", "h"}}),
         {"/work/h/config", "/work/h/state", "/work/h/cache", "/work/h/run"}},
        {"empty MIVO_HOME is unset",
         sources({{"MIVO_HOME", ""}, {"HOME", "/home/u"}}),
         {"/home/u/.local/share/Mivo/config", "/home/u/.local/state/Mivo",
          "/home/u/.local/share/Mivo/cache", "/home/u/.local/state/Mivo/run"}},
        // Without a home the working folder holds the data, but never the run folder.
        {"no home",
         sources({{"HOME", "relative"}}),
         {"/work/halvo-config", "/work/halvo-state", "/work/halvo-cache", "/work/halvo-state/run"}},
        {"no home, runtime folder",
         sources({{"XDG_RUNTIME_DIR", "/run/user/7"}}),
         {"/work/halvo-config", "/work/halvo-state", "/work/halvo-cache", "/run/user/7/mivo"}},
        {"no home, one XDG folder",
         sources({{"XDG_DATA_HOME", "/data"}}),
         {"/work/halvo-config", "/work/halvo-state", "/work/halvo-cache", "/work/halvo-state/run"}},
        {"no home, both XDG folders",
         sources({{"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}}),
         {"/data/Mivo/config", "/state/Mivo", "/data/Mivo/cache", "/state/Mivo/run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::resolve(c.sources), c.dirs);
    }
}

TEST(AppDirs, ProcessEnvironmentIsRead) {
    const char* before = std::getenv("MIVO_HOME");
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("MIVO_HOME", "/tmp/mivo-home", 1);
    const AppDirs dirs = app_dirs();
    if (saved)
        ::setenv("MIVO_HOME", saved->c_str(), 1);
    else
        ::unsetenv("MIVO_HOME");
    EXPECT_EQ(dirs.config, fs::path("/tmp/mivo-home/config"));
    EXPECT_EQ(dirs.run, fs::path("/tmp/mivo-home/run"));
}

TEST(AppDirs, FileNames) {
    const AppDirs dirs{"/c", "/s", "/k", "/r"};
    EXPECT_EQ(log_file(dirs), fs::path("/s/halvo.log"));
    EXPECT_EQ(panic_file(dirs), fs::path("/s/panic.log"));
    EXPECT_EQ(settings_file(dirs), fs::path("/c/settings.json"));
    EXPECT_EQ(private_run_folder(dirs), fs::path("/s/run"));
}

TEST(AppDirs, MigrationsHaveNothingToMove) {
    const AppDirs dirs{"/nonexistent/c", "/nonexistent/s", "/nonexistent/k", "/nonexistent/r"};
    EXPECT_TRUE(migrate_legacy(dirs).has_value());
    EXPECT_TRUE(migrate_account_files(dirs).has_value());
}

}  // namespace
}  // namespace halvo::paths
