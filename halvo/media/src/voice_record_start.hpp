#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "halvo_media/voice_record.hpp"

namespace halvo::voice_record::detail {

// How a thread is started; tests put in one that fails.
using Spawner = std::expected<std::thread, std::error_code> (*)(
    std::string name, std::move_only_function<void()> body);

struct Starter {
    static VoiceRecorder start(Spawner spawn, zorvane_shell::ShellHandle handle,
                               std::vector<float> samples_so_far,
                               std::shared_ptr<AudioSource> source);
};

}  // namespace halvo::voice_record::detail
