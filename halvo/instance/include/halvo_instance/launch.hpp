#pragma once

// The launch side of start-up: the request line a launch sends to a running copy, and what a
// launch that did not become the running copy tells the console and how it ends.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "halvo_instance/instance.hpp"
#include "halvo_text/target.hpp"

namespace halvo {

// The request line of a launch other than `reload-themes`: the target's line, else "ping" for a
// launch that must not show the window (start-hidden or toast-activated), else "show".
std::string launch_request(const std::optional<target::Target>& target, bool start_hidden,
                           bool toast_activated);

// The `reload-themes` subcommand: asks the running copy once. Writes the failure to `err` and
// gives the exit code (0 delivered, 1 not).
int reload_themes(const std::filesystem::path& run_dir, std::ostream& err);

// The parts of the command line that decide what a handed-over launch says.
struct LaunchFlags {
    bool target_given = false;
    bool start_hidden = false;
    bool toast_activated = false;
};

// How a launch ends that did not become the running copy.
struct HandOff {
    int exit_code = 0;
    std::optional<std::string> message;  // one line for standard error, without its line break
    bool relay_toasts = false;           // pass on the toast answers this process receives

    friend bool operator==(const HandOff&, const HandOff&) = default;
};

// None when this process is the running copy and start-up goes on. A request that was not
// answered ends with 1, one too long to hand over with 2.
std::optional<HandOff> after_start(const instance::StartOutcome& outcome, const LaunchFlags& flags);

// Writes the message, relays toast answers when asked, and gives the exit code.
int finish_hand_off(const HandOff& hand_off, const std::filesystem::path& run_dir,
                    std::ostream& err);

// Passes every toast answer this process receives on to the running copy as a "notification"
// request, until none has come for a while (10 s before the first, 1 s after each). Without a
// toast activator it passes on only the answers already received and does not wait.
void relay_toast_activations(const std::filesystem::path& run_dir, std::ostream& err);

}  // namespace halvo
