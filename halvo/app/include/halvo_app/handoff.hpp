#pragma once

// The running marker: tells the update installer that a copy of the program still runs.

#include <filesystem>
#include <optional>

#include "halvo_instance/instance.hpp"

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
    friend std::optional<RunningMarker> single_instance(const instance::RunFolder& run_folder);
    explicit RunningMarker(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Creates (or opens) the marker in the opened run folder (`instance::open_run_folder`); only a
// regular file is taken. None when there is no folder or the marker cannot be had, which is
// logged and otherwise ignored.
std::optional<RunningMarker> single_instance(const instance::RunFolder& run_folder);
// The same in the folder `run_dir`, made (mode 0700) when needed.
std::optional<RunningMarker> single_instance(const std::filesystem::path& run_dir);

}  // namespace halvo::handoff
