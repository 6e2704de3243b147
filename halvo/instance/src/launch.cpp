#include "halvo_instance/launch.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "halvo_notify/activation.hpp"
#include "relay.hpp"

namespace halvo {

std::string launch_request(const std::optional<target::Target>& target, bool start_hidden,
                           bool toast_activated) {
    if (target) return target::request_line(*target);
    return start_hidden || toast_activated ? "ping" : "show";
}

int reload_themes(const std::filesystem::path& run_dir, std::ostream& err) {
    auto sent = instance::send_once(run_dir, "reload-themes");
    if (sent) return 0;
    const auto& error = sent.error();
    if (error.is(std::errc::no_such_file_or_directory) || error.is(std::errc::connection_refused))
        err << "Mivo is not running, so there are no themes to reload.\n";
    else
        err << "Could not reach the running Mivo: " << error.to_string() << '\n';
    return 1;
}

std::optional<HandOff> after_start(const instance::StartOutcome& outcome,
                                   const LaunchFlags& flags) {
    using Outcome = instance::StartOutcome;
    if (std::holds_alternative<Outcome::Primary>(outcome.kind) ||
        std::holds_alternative<Outcome::Unguarded>(outcome.kind))
        return std::nullopt;
    if (const auto* too_long = std::get_if<Outcome::TooLong>(&outcome.kind))
        return HandOff{2,
                       "Mivo is already running, but the text is too long to hand over to it (" +
                           std::to_string(too_long->length) + " bytes once encoded, at most " +
                           std::to_string(too_long->limit) + ")",
                       false};
    // The request is lost when the running copy does not take it: that is a failed launch.
    if (std::holds_alternative<Outcome::NotAnswered>(outcome.kind))
        return HandOff{1, "Mivo is already running but did not answer", false};
    if (flags.toast_activated) return HandOff{0, std::nullopt, true};
    if (!flags.target_given && flags.start_hidden)
        return HandOff{0, "Mivo is already running", false};
    return HandOff{0,
                   std::string("Mivo or Pendrill is already running; asked it to ") +
                       (flags.target_given ? "open the chat" : "show its window"),
                   false};
}

int finish_hand_off(const HandOff& hand_off, const std::filesystem::path& run_dir,
                    std::ostream& err) {
    if (hand_off.message) err << *hand_off.message << '\n';
    if (hand_off.relay_toasts) relay_toast_activations(run_dir, err);
    return hand_off.exit_code;
}

void relay_toast_activations(const std::filesystem::path& run_dir, std::ostream& err) {
    detail::relay_toast_activations(instance::app_config(run_dir),
                                    {.activator = notify::platform_ready()}, err);
}

namespace detail {

namespace {

// Toast answers on their way from the notification handler to the relay loop.
struct AnswerChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<notify::ToastAnswer> answers;
    bool sender_alive = true;
    bool closed = false;
};

// The sending end, held by the handler in the notification slot; when the slot lets go of it,
// the relay stops waiting.
class AnswerSender {
  public:
    explicit AnswerSender(std::shared_ptr<AnswerChannel> channel) : channel_(std::move(channel)) {}
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;

    void send(notify::ToastAnswer answer) const {
        {
            std::lock_guard lock(channel_->mutex);
            if (channel_->closed) return;
            channel_->answers.push_back(std::move(answer));
        }
        channel_->changed.notify_all();
    }
    ~AnswerSender() {
        {
            std::lock_guard lock(channel_->mutex);
            channel_->sender_alive = false;
        }
        channel_->changed.notify_all();
    }

  private:
    std::shared_ptr<AnswerChannel> channel_;
};

}  // namespace

void relay_toast_activations(const zorvane_instance::Config& config, const RelayOptions& options,
                             std::ostream& err) {
    auto channel = std::make_shared<AnswerChannel>();
    {
        auto sender = std::make_shared<const AnswerSender>(channel);
        notify::setup([sender](notify::ToastAnswer answer) { sender->send(std::move(answer)); });
    }

    const auto pass_on = [&](const notify::ToastAnswer& answer) {
        auto sent = instance::send_once(config, "notification " + notify::activation_text(answer));
        if (!sent)
            err << "Could not hand the notification to the running Mivo: "
                << sent.error().to_string() << '\n';
    };

    bool first = true;
    while (true) {
        std::unique_lock lock(channel->mutex);
        if (options.activator) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  (first ? options.first_wait : options.later_wait);
            channel->changed.wait_until(lock, deadline, [&] {
                return !channel->answers.empty() || !channel->sender_alive;
            });
        }
        first = false;
        // Without an activator nothing more can come; the answers already here still go.
        if (channel->answers.empty()) break;
        notify::ToastAnswer answer = std::move(channel->answers.front());
        channel->answers.pop_front();
        lock.unlock();
        pass_on(answer);
    }

    std::lock_guard lock(channel->mutex);
    channel->closed = true;
    channel->answers.clear();
}

}  // namespace detail

}  // namespace halvo
