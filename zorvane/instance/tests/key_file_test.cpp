#include "key_file.hpp"

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "mivo_test_service/temp_dir.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance {
namespace {

using mivo_test_service::TempDir;

TEST(KeyFile, ParsesTheTwoLinesOrCallsTheFileDamaged) {
    struct Case {
        std::string_view text;
        bool ok;
        std::uint16_t port = 0;
        std::string_view key = {};
    };
    const Case cases[] = {
        {"4711\nabc\n", true, 4711, "abc"},
        {"4711\r\nabc\r\n", true, 4711, "abc"},  // CR LF line ends
        {"4711\nabc", true, 4711, "abc"},        // no final line feed
        {"+80\nabc\n", true, 80, "abc"},         // a plus sign is allowed
        {"65535\nabc\n", true, 65535, "abc"},
        {"80\n\n", true, 80, ""},          // an empty key still parses
        {"80\nabc\r", true, 80, "abc\r"},  // only a CR before a line feed is a line end
        {"-80\nabc\n", false},
        {"\nabc\n", false},
        {"80a\nabc\n", false},
        {"70000\nabc\n", false},
        {"+\nabc\n", false},
        {" 80\nabc\n", false},
        {"80\n", false},  // no key line
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = detail::parse_key_file(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->port, c.port);
            EXPECT_EQ(parsed->key, c.key);
        } else {
            EXPECT_EQ(parsed.error().to_string(), "the instance key file is damaged");
            EXPECT_EQ(parsed.error().code, make_error_code(InstanceErrc::invalid_data));
        }
    }
}

TEST(KeyFile, IsWrittenWholeForTheOwnerAloneAndReadBack) {
    TempDir dir;
    {
        // A partial file left with wider rights by an earlier crash.
        std::ofstream(dir.path() / "instance.key.partial") << "junk";
        ::chmod((dir.path() / "instance.key.partial").c_str(), 0644);
    }
    ASSERT_TRUE(write_key_file(dir.path(), 4711, "00ff").has_value());

    std::ifstream in(dir.path() / "instance.key");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "4711\n00ff\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "instance.key.partial"));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "instance.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto read = detail::read_key_file(dir.path());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->port, 4711);
    EXPECT_EQ(read->key, "00ff");
}

TEST(KeyFile, ReadingFailsOnAMissingFileAndOnInvalidUtf8) {
    TempDir dir;
    auto missing = detail::read_key_file(dir.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));

    std::ofstream(dir.path() / "instance.key") << "80\n\xff\xfe\n";
    auto garbled = detail::read_key_file(dir.path());
    ASSERT_FALSE(garbled.has_value());
    EXPECT_EQ(garbled.error().to_string(), "stream did not contain valid UTF-8");
}

// Whatever stands in place of the key file, a later launch gets an error at once instead of
// waiting on it.
TEST(KeyFile, OnlyARegularFileOfAKeyFilesSizeIsRead) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "the instance key file is not a regular file"},
        {"a folder", [](const auto& path) { std::filesystem::create_directory(path); },
         "the instance key file is not a regular file"},
        {"a socket",
         [](const auto& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         },
         std::error_code(ENXIO, std::system_category()).message()},
        {"a link to a key file",
         [](const auto& path) {
             std::ofstream(path.string() + ".real") << "80\nabc\n";
             std::filesystem::create_symlink(path.string() + ".real", path);
         },
         std::error_code(ELOOP, std::system_category()).message()},
        {"a file far larger than a key file",
         [](const auto& path) {
             std::ofstream(path) << "80\nabc\n";
             std::filesystem::resize_file(path, std::uintmax_t{1} << 30);  // sparse
         },
         "the instance key file is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir.path() / "instance.key");
        auto read = detail::read_key_file(dir.path());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().to_string(), c.error);
    }
}

TEST(KeyFile, IsWrittenFreshWhateverStandsAtThePartialName) {
    TempDir dir;
    // A FIFO would hold an open for writing until someone reads it.
    ASSERT_EQ(::mkfifo((dir.path() / "instance.key.partial").c_str(), 0600), 0);
    ASSERT_TRUE(write_key_file(dir.path(), 4711, "00ff").has_value());
    auto read = detail::read_key_file(dir.path());
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->port, 4711);

    // A link there is replaced, not written through.
    std::ofstream(dir.path() / "elsewhere") << "untouched";
    std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "instance.key.partial");
    ASSERT_TRUE(write_key_file(dir.path(), 80, "ab").has_value());
    EXPECT_EQ(mivo_test_service::read_file(dir.path() / "elsewhere"), "untouched");
    EXPECT_EQ(mivo_test_service::read_file(dir.path() / "instance.key"), "80\nab\n");
}

TEST(NewKey, IsSixtyFourLowerCaseHexDigitsAndFreshEachTime) {
    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        auto key = new_key();
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), 64u);
        EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(*key);
    }
    EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
}  // namespace zorvane_instance
