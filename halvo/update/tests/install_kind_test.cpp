#include "halvo_update/install_kind.hpp"

#include <gtest/gtest.h>

#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::update {
namespace {

namespace fs = std::filesystem;

TEST(InstallKind, InstalledOnlyWithTheInstallerMarkerAndNoPortableOne) {
    enum class Entry { None, File, Folder, LinkToFile, DanglingLink };
    struct Case {
        const char* name;
        Entry installer;
        Entry portable;
        bool installed;
    };
    const Case cases[] = {
        {"no markers", Entry::None, Entry::None, false},
        {"installer marker", Entry::File, Entry::None, true},
        {"both markers", Entry::File, Entry::File, false},
        {"only the portable marker", Entry::None, Entry::File, false},
        {"installer marker is a folder", Entry::Folder, Entry::None, false},
        {"installer marker links to a file", Entry::LinkToFile, Entry::None, true},
        {"portable marker is a dangling link", Entry::File, Entry::DanglingLink, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mivo_test_service::TempDir folder;
        const auto make = [&](Entry entry, const char* name) {
            const fs::path path = folder.path() / name;
            switch (entry) {
                case Entry::None:
                    break;
                case Entry::File:
                    mivo_test_service::write_file(path, "");
                    break;
                case Entry::Folder:
                    fs::create_directory(path);
                    break;
                case Entry::LinkToFile:
                    mivo_test_service::write_file(folder.path() / "elsewhere.txt", "");
                    fs::create_symlink(folder.path() / "elsewhere.txt", path);
                    break;
                case Entry::DanglingLink:
                    fs::create_symlink(folder.path() / "gone", path);
                    break;
            }
        };
        make(c.installer, "halvo-installer.txt");
        make(c.portable, "halvo-portable.txt");
        EXPECT_EQ(install_kind_in(folder.path()), c.installed);
    }
}

}  // namespace
}  // namespace halvo::update
