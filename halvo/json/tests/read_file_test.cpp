#include "halvo_json/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "mivo_test_service/temp_dir.hpp"

namespace halvo::json {
namespace {

namespace fs = std::filesystem;
using mivo_test_service::TempDir;
using mivo_test_service::write_file;

TEST(ReadFile, ReadsARegularFileUpToTheLimit) {
    const TempDir folder;
    write_file(folder / "exact", "0123456789");
    write_file(folder / "empty", "");
    fs::create_symlink(folder / "exact", folder / "link");
    struct Case {
        const char* name;
        const char* file;
        std::string content;
    };
    const Case cases[] = {
        {"as long as the limit", "exact", "0123456789"},
        {"empty", "empty", ""},
        {"through a link", "link", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_file(folder / c.file, 10);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(*read, c.content);
    }
}

TEST(ReadFile, RefusesWhatIsNoFileOrTooLong) {
    const TempDir folder;
    write_file(folder / "long", "0123456789!");
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        std::size_t limit;
        std::errc code;
        std::string text;  // empty: the system's own text
    };
    const Case cases[] = {
        {"missing", folder / "missing", 10, std::errc::no_such_file_or_directory, ""},
        {"folder", folder / "folder", 10, std::errc::is_a_directory, ""},
        // Refused at once: waiting for a writer would hold the start.
        {"pipe", folder / "pipe", 10, std::errc::not_supported, "it is not a regular file"},
        {"one byte too long", folder / "long", 10, std::errc::file_too_large,
         "the file is larger than 10 bytes"},
        // Reports no size, so only the reading finds the length.
        {"sizeless system file", "/proc/self/maps", 10, std::errc::file_too_large,
         "the file is larger than 10 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_file(c.path, c.limit);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().code, c.code);
        EXPECT_EQ(read.error().text,
                  c.text.empty() ? std::make_error_code(c.code).message() : c.text);
    }
}

}  // namespace
}  // namespace halvo::json
