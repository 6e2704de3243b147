#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mivo_test_service/temp_dir.hpp"

namespace zorvane_log::testing {

using mivo_test_service::read_file;
using mivo_test_service::TempDir;
using mivo_test_service::write_file;

// Sends what the process writes to standard error into a file while it lives.
class StderrCapture {
  public:
    explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
        saved_ = ::dup(STDERR_FILENO);
        const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(target, STDERR_FILENO);
        ::close(target);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and gives what was written.
    std::string text() {
        restore();
        return read_file(file_);
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace zorvane_log::testing
