#pragma once

// The running marker: tells the update installer that a copy of the program still runs.

#include <filesystem>
#include <optional>

namespace halvo::handoff {

// Held by the running copy from its start until its window shell has returned. It is a shared
// lock on "running.lock" in the run folder: every running copy may hold one, and the installer
// sees that none runs when it can take the file's exclusive lock. Destroying it releases it.
class RunningMarker {
  public:
    RunningMarker(RunningMarker&& other) noexcept;
    RunningMarker& operator=(RunningMarker&& other) noexcept;
    RunningMarker(const RunningMarker&) = delete;
    RunningMarker& operator=(const RunningMarker&) = delete;
    ~RunningMarker();

  private:
    friend std::optional<RunningMarker> single_instance(const std::filesystem::path& run_dir);
    explicit RunningMarker(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Creates (or opens) the marker in the run folder `run_dir` (see `paths::app_dirs`), creating the
// folder (mode 0700) when needed; none when that fails, which is logged and otherwise ignored.
std::optional<RunningMarker> single_instance(const std::filesystem::path& run_dir);

}  // namespace halvo::handoff
