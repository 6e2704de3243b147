#pragma once

// Small fixtures of these tests: a temporary folder and a log catcher.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <corvana_runtime/log.hpp>

namespace halvo::test {

// A fresh folder under the test's temporary directory, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "halvo-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Catches every record from debug up as "level target: text" while it lives.
class LogCatcher {
  public:
    LogCatcher() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        sink_->set_pattern("%l %n: %v");
        before_ = corvana_runtime::log::level();
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Debug);
        corvana_runtime::log::add_sink(sink_);
    }
    ~LogCatcher() {
        corvana_runtime::log::remove_sink(sink_);
        corvana_runtime::log::set_level(before_);
    }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> lines = sink_->last_formatted();
        for (auto& line : lines)
            if (!line.empty() && line.back() == '\n') line.pop_back();
        return lines;
    }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    corvana_runtime::log::Level before_;
};

}  // namespace halvo::test
