#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "halvo_startup/cli.hpp"
#include "zorvane_shell/start_failure.hpp"

namespace halvo {

// The start-up sequence: command line, the single-instance step (handing this launch to a
// running copy, or becoming it), folders, logging, a waiting update, the application state and
// the window shell until the program ends. Gives the exit code of a start that ends on its way
// (0, 1 or 2), or the failure `main` reports.
std::expected<int, zorvane_shell::StartFailure> run(std::vector<std::string> args);

// `run`, then for a failure the error box and the standard error line; the exit code.
int main_entry(std::vector<std::string> args);

// The logger's filter when the environment names none.
std::string default_log_filter(bool verbose);

// Whether the shell starts without a window: asked for by the login start or a toast answer,
// and no chat to open.
bool start_hidden_flag(const Cli& cli, bool target_given);

// The error box's text: headline, details and where the log is, each line translated first.
std::string failure_text(const zorvane_shell::StartFailure& failure,
                         const std::filesystem::path& log_file);

}  // namespace halvo
