#pragma once

// The program's command line.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvo {

enum class Subcommand : std::uint8_t {
    ReloadThemes,  // "reload-themes": the running copy reloads its palettes
};

// Why parsing ends the process instead of going on: help or version shown (code 0, standard
// output), or a command line that does not parse (code 2, standard error).
struct CliExit {
    enum class Stream : std::uint8_t { Out, Err };

    int code = 0;
    std::string text;  // complete, with its final line break
    Stream stream = Stream::Out;
};

struct Cli {
    bool verbose = false;                  // -v, --verbose
    bool start_hidden = false;             // --start-hidden (login autostart)
    bool toast_activated = false;          // --toast-activated, hidden from the help
    bool after_update = false;             // --after-update, hidden from the help
    std::optional<std::string> demo_size;  // --demo-size WxH, kept as typed
    std::optional<std::string> target;     // the positional TARGET, kept as typed
    std::optional<Subcommand> command;

    // Parses the arguments (the first is the program path, named in the usage line), or says
    // why the process ends now.
    static std::expected<Cli, CliExit> try_parse(std::span<const std::string> args);

    // Parses the arguments, or writes the help, version or error text to its stream and ends the
    // process with its code.
    static Cli parse(std::span<const std::string> args);

    friend bool operator==(const Cli&, const Cli&) = default;
};

// The arguments without every "-Embedding" or "/Embedding" in any mix of letter case, which the
// notification system adds when it starts the program for a toast answer. The first argument,
// the program path, always stays.
std::vector<std::string> drop_embedding_args(std::vector<std::string> args);

}  // namespace halvo
