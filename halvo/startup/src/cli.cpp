#include "halvo_startup/cli.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <corvana_binary/service.hpp>

#include "halvo_startup/version.hpp"

namespace halvo {

namespace {

constexpr std::string_view short_description = "A fast, native RuvevIdu client";
constexpr std::string_view long_description =
    "A fast, native RuvevIdu client that keeps your chats on this computer, opens chats from "
    "numbers and links, and keeps running in the tray when its window is closed.";

std::string target_help() {
    return fmt::format(
        "A number, a `{}` link, or a `ruvevidu://` URI naming the chat to open. Brings the running "
        "copy's window forward on that chat. A share link with a `text=` and no number asks "
        "which chat the text goes to",
        corvana_binary::service::chat_link_host);
}

// Gives the usage line on its own, for error messages, and the help of one command without
// following its parsed subcommands.
class Formatter : public CLI::Formatter {
  public:
    std::string usage(const CLI::App& app) const { return make_usage(&app, app.get_name()); }
    std::string help(const CLI::App& app, const std::string& name) const {
        return make_help(&app, name, CLI::AppFormatMode::Normal);
    }
};

constexpr std::array<std::string_view, 4> flag_names = {"--verbose", "--start-hidden",
                                                        "--toast-activated", "--after-update"};

// The parser would take "--verbose=true" as a flag set to true; a flag takes no value.
std::optional<std::string> flag_with_value(std::span<const std::string> args) {
    for (const auto& arg : args) {
        if (arg == "--") break;
        const auto equals = arg.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name = std::string_view(arg).substr(0, equals);
        for (const auto flag : flag_names)
            if (name == flag) return std::string(name);
    }
    return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::expected<Cli, CliExit> Cli::try_parse(std::span<const std::string> args) {
    std::string name =
        args.empty() ? std::string() : std::filesystem::path(args[0]).filename().string();
    if (name.empty()) name = std::string(app_name);

    Cli cli;
    CLI::App app(std::string(short_description), name);
    auto formatter = std::make_shared<Formatter>();
    app.formatter(formatter);
    app.set_help_flag("-h", "Print help (see more with '--help')");
    app.set_help_all_flag("--help", "Print help (see a summary with '-h')");
    app.set_version_flag("-V,--version", fmt::format("{} {}", app_name, app_version),
                         "Print version");

    app.add_flag("-v,--verbose", cli.verbose, "Log more from the RuvevIdu library")
        ->disable_flag_override();
    app.add_flag("--start-hidden", cli.start_hidden,
                 "Start in the tray without opening a window, when the tray is available and "
                 "Mivo keeps running in the background. For login autostart")
        ->disable_flag_override();
    // Hidden: only other programs pass these.
    app.add_flag("--toast-activated", cli.toast_activated,
                 "Started by Windows to receive what was done with a toast: starts in the tray, "
                 "or hands the answer to the copy already running")
        ->group("")
        ->disable_flag_override();
    app.add_flag("--after-update", cli.after_update,
                 "Started by Mivo's own installer once an update was tried. Such a start "
                 "installs nothing itself, so a failed update cannot loop")
        ->group("")
        ->disable_flag_override();
    app.add_option("--demo-size", cli.demo_size, "Screenshot window size as WxH logical points")
        ->type_name("WxH");
    app.add_option("TARGET", cli.target, target_help())->type_name("");

    CLI::App* reload = app.add_subcommand(
        "reload-themes", "Reload palettes in an already-running Mivo without showing its window");
    CLI::App* help =
        app.add_subcommand("help", "Print this message or the help of the given subcommand");
    std::optional<std::string> help_topic;
    help->add_option("SUBCOMMAND", help_topic, "The subcommand whose help to print");

    const auto parse_error = [&](const std::string& message) {
        return std::unexpected(
            CliExit{2,
                    fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message,
                                formatter->usage(app)),
                    CliExit::Stream::Err});
    };
    if (!args.empty())
        if (auto flag = flag_with_value(args.subspan(1)))
            return parse_error(fmt::format("{} takes no value", *flag));

    // CLI11 takes the arguments last first, without the program path.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(CliExit{0, app.help(), CliExit::Stream::Out});
    } catch (const CLI::CallForAllHelp&) {
        app.description(std::string(long_description));
        return std::unexpected(CliExit{0, app.help(), CliExit::Stream::Out});
    } catch (const CLI::CallForVersion& version) {
        return std::unexpected(
            CliExit{0, std::string(version.what()) + "\n", CliExit::Stream::Out});
    } catch (const CLI::ParseError& error) {
        return parse_error(error.what());
    }

    if (help->parsed()) {
        app.description(std::string(long_description));
        if (!help_topic)
            return std::unexpected(CliExit{0, formatter->help(app, name), CliExit::Stream::Out});
        for (const CLI::App* command : {reload, help})
            if (*help_topic == command->get_name())
                return std::unexpected(CliExit{
                    0, formatter->help(*command, name + " " + *help_topic), CliExit::Stream::Out});
        return parse_error(fmt::format("unrecognized subcommand '{}'", *help_topic));
    }
    if (reload->parsed()) cli.command = Subcommand::ReloadThemes;
    return cli;
}

Cli Cli::parse(std::span<const std::string> args) {
    auto parsed = try_parse(args);
    if (parsed) return std::move(*parsed);
    const CliExit& exit = parsed.error();
    std::FILE* stream = exit.stream == CliExit::Stream::Out ? stdout : stderr;
    std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
    std::fflush(stream);
    std::exit(exit.code);
}

std::vector<std::string> drop_embedding_args(std::vector<std::string> args) {
    if (args.empty()) return args;
    std::vector<std::string> kept;
    kept.reserve(args.size());
    kept.push_back(std::move(args[0]));
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (equals_ignoring_ascii_case(args[i], "-Embedding") ||
            equals_ignoring_ascii_case(args[i], "/Embedding"))
            continue;
        kept.push_back(std::move(args[i]));
    }
    return kept;
}

}  // namespace halvo
