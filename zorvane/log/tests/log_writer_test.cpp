#include "zorvane_log/log_writer.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "stderr_capture.hpp"

namespace zorvane_log {
namespace {

using testing::read_file;
using testing::StderrCapture;
using testing::TempDir;
using testing::write_file;

TEST(LogWriter, StartsTheFileAfreshWithOwnerOnlyRights) {
    TempDir dir;
    const auto fresh = dir / "fresh.log";
    const auto old = dir / "old.log";
    write_file(old, "the previous run\n");
    ::chmod(old.c_str(), 0644);

    for (const auto& path : {fresh, old}) {
        SCOPED_TRACE(path.string());
        StderrCapture standard_error(dir / "stderr");
        auto writer = LogWriter::open(path);
        ASSERT_TRUE(writer.has_value()) << writer.error().message();
        const auto written = writer->write("[2026-03-01T09:15:02Z INFO halvo] one\n");
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, 38u);
        ASSERT_TRUE(writer->write("[2026-03-01T09:15:03Z INFO halvo] two\n").has_value());
        const std::string both =
            "[2026-03-01T09:15:02Z INFO halvo] one\n[2026-03-01T09:15:03Z INFO halvo] two\n";
        EXPECT_EQ(read_file(path), both);
        EXPECT_EQ(standard_error.text(), both);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST(LogWriter, FailuresAreReported) {
    TempDir dir;
    const auto missing = LogWriter::open(dir / "no-such-folder" / "halvo.log");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    auto full = LogWriter::open("/dev/full");
    ASSERT_TRUE(full.has_value());
    StderrCapture standard_error(dir / "stderr");
    const auto written = full->write("a record\n");
    EXPECT_EQ(standard_error.text(), "a record\n");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(),
              std::make_error_code(std::errc::no_space_on_device).message());
    EXPECT_EQ(WriteError{WriteError::WriteZero{}}.to_string(), "failed to write whole buffer");
}

TEST(LogWriter, ALinkInPlaceOfTheFileIsRefused) {
    TempDir dir;
    write_file(dir / "precious", "not a log\n");
    std::filesystem::create_symlink(dir / "precious", dir / "halvo.log");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.log");

    for (const char* name : {"halvo.log", "dangling.log"}) {
        SCOPED_TRACE(name);
        const auto opened = LogWriter::open(dir / name);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), std::errc::too_many_symbolic_link_levels);
    }
    EXPECT_EQ(read_file(dir / "precious"), "not a log\n");   // not truncated
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));  // not created
}

TEST(LogWriter, APipeWithoutAReaderIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "halvo.log").c_str(), 0600), 0);
    const auto opened = LogWriter::open(dir / "halvo.log");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), std::errc::no_such_device_or_address);
}

}  // namespace
}  // namespace zorvane_log
