#pragma once

// The application's use of the single-instance channel: its settings, the requests a running
// copy accepts from later launches, and the start-up decision between becoming the running copy
// and handing this launch's request to the one that runs.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "halvo_notify/answer.hpp"
#include "zorvane_instance/instance.hpp"
#include "zorvane_instance/listener.hpp"

namespace halvo::instance {

inline constexpr std::string_view prefix = "halvo:";

// The longest request line a running copy reads with `prefix`: its listener takes at most
// 16 KiB for the key (64 digits), a line feed, the prefix, the request and a line feed, and
// drops a longer one unanswered.
constexpr std::size_t max_request_length(std::string_view prefix) {
    return 16384 - (64 + 1) - prefix.size() - 1;
}

// The channel settings for the `run` folder: prefix "halvo:", 3 seconds to reach a running copy.
zorvane_instance::Config app_config(const std::filesystem::path& run_dir);

using RunFolder = std::expected<zorvane_instance::DataFolder, zorvane_instance::InstanceError>;

// Opens this user's run folder (`zorvane_instance::DataFolder::open`): `run`, or the private
// `fallback` when `run` is a link, not a folder or another user's folder, so that the copy keeps
// its single-instance guard (a warning says so). With `create`, the folder is made when missing.
RunFolder open_run_folder(const std::filesystem::path& run, const std::filesystem::path& fallback,
                          bool create = true);

// One accepted request of a later launch, waiting for the window.
struct LaunchRequest {
    struct Show {  // bring the main window to the front
        friend bool operator==(const Show&, const Show&) = default;
    };
    struct ReloadThemes {
        friend bool operator==(const ReloadThemes&, const ReloadThemes&) = default;
    };
    struct Ping {  // only a wake; the window stays as it is
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Open {
        std::string target;               // a phone-number address text
        std::optional<std::string> text;  // for the composer; never blank
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct Share {  // the user picks the chat
        std::string text;
        friend bool operator==(const Share&, const Share&) = default;
    };
    struct Notification {
        notify::ToastAnswer answer;
        friend bool operator==(const Notification&, const Notification&) = default;
    };
    std::variant<Show, ReloadThemes, Ping, Open, Share, Notification> kind;

    friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

using RequestQueue = zorvane_instance::RequestQueue<LaunchRequest>;

// Reads a request text (after "halvo:"). Matched exactly: "show", "ping", "reload-themes",
// "open <address>[\t<encoded text>]", "share <encoded text>", "notification <answer line>".
// None declines it.
std::optional<LaunchRequest> parse_request(std::string_view text);

// How the single-instance step of start-up ended.
struct StartOutcome {
    // No lock: this process runs without single-instance protection; nothing is ever queued.
    struct Unguarded {
        std::shared_ptr<RequestQueue> queue;
    };
    // This process is the running copy. Dropping the guard stops the listener and then releases
    // the lock.
    struct Primary {
        std::optional<zorvane_instance::InstanceGuard> guard;
        std::shared_ptr<RequestQueue> queue;
    };
    // A running copy accepted this launch's request.
    struct Forwarded {};
    // A running copy holds the lock but declined the request or did not answer in time.
    struct NotAnswered {};
    // A running copy holds the lock, but the request is longer than it reads; nothing was sent.
    struct TooLong {
        std::size_t length;  // the request's bytes, its text percent-encoded
        std::size_t limit;
    };

    std::variant<Unguarded, Primary, Forwarded, NotAnswered, TooLong> kind;

    // The queue of a process that goes on as the running copy (guarded or not), else null.
    std::shared_ptr<RequestQueue> queue() const;
    // Stops the listener and releases the lock of a Primary; nothing otherwise.
    void release_guard();
};

// Takes the lock and listens for later launches, or hands `request` to the copy that holds the
// lock; a request longer than `max_request_length` is not sent at all. `wake` is called after
// each accepted request has been queued (the shell's wake-up). A run folder that could not be
// opened runs unguarded.
StartOutcome start_listener(const RunFolder& run_folder, std::function<void()> wake,
                            std::string_view request);
// The same in the folder `run_dir` (or `config.data_dir`), made when missing.
StartOutcome start_listener(const std::filesystem::path& run_dir, std::function<void()> wake,
                            std::string_view request);
StartOutcome start_listener(const zorvane_instance::Config& config, std::function<void()> wake,
                            std::string_view request);

// One exchange with the running copy, without the lock and without retries. A missing key file
// (no_such_file_or_directory) or a refused connection means that no copy runs. A request longer
// than `max_request_length` fails with invalid_argument before anything is sent.
std::expected<void, zorvane_instance::InstanceError> send_once(const std::filesystem::path& run_dir,
                                                               std::string_view request);
std::expected<void, zorvane_instance::InstanceError> send_once(
    const zorvane_instance::Config& config, std::string_view request);

}  // namespace halvo::instance
