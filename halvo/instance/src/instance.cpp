#include "halvo_instance/instance.hpp"

#include "corvana_runtime/log.hpp"
#include "halvo_text/percent.hpp"
#include "halvo_text/target.hpp"
#include "halvo_text/trim.hpp"

namespace halvo::instance {

namespace log = corvana_runtime::log;

namespace {

constexpr std::string_view log_target = "zorvane_instance";

// Gives the rest of `text` after `word` when it begins with it.
std::optional<std::string_view> after(std::string_view text, std::string_view word) {
    if (!text.starts_with(word)) return std::nullopt;
    return text.substr(word.size());
}

}  // namespace

zorvane_instance::Config app_config(const std::filesystem::path& run_dir) {
    return {run_dir, std::string(prefix), std::chrono::seconds(3)};
}

RunFolder open_run_folder(const std::filesystem::path& run, const std::filesystem::path& fallback,
                          bool create) {
    auto folder = zorvane_instance::DataFolder::open(run, create);
    if (folder || folder.error().code != zorvane_instance::InstanceErrc::foreign_folder ||
        run == fallback)
        return folder;
    log::warn(log_target, "using the private run folder {} instead of {}: {}", fallback.string(),
              run.string(), folder.error());
    return zorvane_instance::DataFolder::open(fallback, create);
}

std::optional<LaunchRequest> parse_request(std::string_view text) {
    if (text == "show") return LaunchRequest{LaunchRequest::Show{}};
    if (text == "ping") return LaunchRequest{LaunchRequest::Ping{}};
    if (text == "reload-themes") return LaunchRequest{LaunchRequest::ReloadThemes{}};
    if (auto rest = after(text, "open ")) {
        auto open = target::parse_open_request(*rest);
        if (!open) return std::nullopt;
        return LaunchRequest{LaunchRequest::Open{std::move(open->target), std::move(open->text)}};
    }
    if (auto rest = after(text, "share ")) {
        std::string decoded = target::percent_decode(*rest);
        if (halvo::text::is_blank(decoded)) return std::nullopt;
        return LaunchRequest{LaunchRequest::Share{std::move(decoded)}};
    }
    if (auto rest = after(text, "notification ")) {
        auto answer = notify::parse_activation_text(*rest);
        if (!answer) return std::nullopt;
        return LaunchRequest{LaunchRequest::Notification{std::move(*answer)}};
    }
    return std::nullopt;
}

std::shared_ptr<RequestQueue> StartOutcome::queue() const {
    if (const auto* primary = std::get_if<Primary>(&kind)) return primary->queue;
    if (const auto* unguarded = std::get_if<Unguarded>(&kind)) return unguarded->queue;
    return nullptr;
}

void StartOutcome::release_guard() {
    if (auto* primary = std::get_if<Primary>(&kind)) primary->guard.reset();
}

namespace {

StartOutcome start_in(const zorvane_instance::Config& config, const RunFolder& folder,
                      std::function<void()> wake, std::string_view request) {
    auto queue = std::make_shared<RequestQueue>();
    auto unguarded = [&](const zorvane_instance::InstanceError& error) {
        log::warn(log_target, "cannot take the instance lock; running unguarded: {}", error);
        return StartOutcome{StartOutcome::Unguarded{std::move(queue)}};
    };

    if (!folder) return unguarded(folder.error());
    auto lock = zorvane_instance::try_lock(*folder);
    if (!lock) return unguarded(lock.error());
    if (!lock->has_value()) {
        // The running copy would drop it unanswered after its time limit, and the launch would
        // end late with the request lost anyway.
        const std::size_t limit = max_request_length(config.prefix);
        if (request.size() > limit) return {StartOutcome::TooLong{request.size(), limit}};
        auto forwarded = zorvane_instance::forward_request(config, request);
        if (std::holds_alternative<zorvane_instance::Forwarded::Answered>(forwarded.kind))
            return {StartOutcome::Forwarded{}};
        return {StartOutcome::NotAnswered{}};
    }

    std::function<std::optional<LaunchRequest>(std::string_view)> parser = parse_request;
    auto listener = zorvane_instance::listen<LaunchRequest>(*folder, config.prefix,
                                                            std::move(parser), queue,
                                                            std::move(wake));
    if (!listener) {
        // The lock goes with `lock` at the return, so a later launch can become the running copy.
        log::warn(log_target, "cannot listen for other launches; running unguarded: {}",
                  listener.error());
        return {StartOutcome::Unguarded{std::move(queue)}};
    }
    return {StartOutcome::Primary{
        zorvane_instance::InstanceGuard{std::move(**lock), std::move(*listener)},
        std::move(queue)}};
}

}  // namespace

StartOutcome start_listener(const RunFolder& run_folder, std::function<void()> wake,
                            std::string_view request) {
    // A folder that could not be opened has no path to forward through; nothing is sent then.
    const auto config = app_config(run_folder ? run_folder->path() : std::filesystem::path());
    return start_in(config, run_folder, std::move(wake), request);
}

StartOutcome start_listener(const std::filesystem::path& run_dir, std::function<void()> wake,
                            std::string_view request) {
    return start_listener(app_config(run_dir), std::move(wake), request);
}

StartOutcome start_listener(const zorvane_instance::Config& config, std::function<void()> wake,
                            std::string_view request) {
    return start_in(config, zorvane_instance::DataFolder::open(config.data_dir), std::move(wake),
                    request);
}

std::expected<void, zorvane_instance::InstanceError> send_once(const std::filesystem::path& run_dir,
                                                               std::string_view request) {
    return send_once(app_config(run_dir), request);
}

std::expected<void, zorvane_instance::InstanceError> send_once(
    const zorvane_instance::Config& config, std::string_view request) {
    if (const std::size_t limit = max_request_length(config.prefix); request.size() > limit)
        return std::unexpected(zorvane_instance::InstanceError::invalid_input(
            "the request has " + std::to_string(request.size()) +
            " bytes, more than the running copy reads (" + std::to_string(limit) + ")"));
    auto answer = zorvane_instance::exchange(config, request);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace halvo::instance
