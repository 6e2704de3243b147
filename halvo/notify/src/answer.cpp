#include "halvo_notify/answer.hpp"

#include <array>
#include <utility>

#include "halvo_text/percent.hpp"

namespace halvo::notify {

namespace {

constexpr std::array<std::pair<ToastAction, std::string_view>, 4> action_words{{
    {ToastAction::Open, "open"},
    {ToastAction::Read, "read"},
    {ToastAction::Reply, "reply"},
    {ToastAction::Compose, "compose"},
}};

std::string_view word_of(ToastAction action) {
    for (const auto& [value, word] : action_words)
        if (value == action) return word;
    return "open";
}

std::optional<ToastAction> action_of(std::string_view word) {
    for (const auto& [value, known] : action_words)
        if (known == word) return value;
    return std::nullopt;
}

// Decimal digits whose first one is 1 to 9; anything else could name no account.
bool is_account_number(std::string_view text) {
    if (text.empty() || text.front() < '1' || text.front() > '9') return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string activation_text(const ToastAnswer& answer) {
    using target::percent_encode;
    std::string text = "action=";
    text += word_of(answer.action);
    text += "&account=";
    text += answer.account;
    text += "&chat=";
    text += percent_encode(answer.chat);
    text += "&message=";
    text += percent_encode(answer.message.value_or(std::string{}));
    if (answer.action == ToastAction::Reply && answer.reply_text && !answer.reply_text->empty()) {
        text += "&text=";
        text += percent_encode(*answer.reply_text);
    }
    return text;
}

std::optional<ToastAnswer> parse_activation_text(std::string_view text) {
    std::optional<std::string> action, account, chat, message, reply;
    while (true) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = piece.substr(0, eq);
        std::string value = target::percent_decode(piece.substr(eq + 1));
        if (key == "action")
            action = std::move(value);
        else if (key == "account")
            account = std::move(value);
        else if (key == "chat")
            chat = std::move(value);
        else if (key == "message")
            message = std::move(value);
        else if (key == "text")
            reply = std::move(value);
        else
            return std::nullopt;
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }

    if (!action || !account || !chat || !is_account_number(*account)) return std::nullopt;
    const auto kind = action_of(*action);
    if (!kind) return std::nullopt;
    if (chat->empty() && *kind != ToastAction::Open) return std::nullopt;

    ToastAnswer answer{*kind, std::move(*account), std::move(*chat), std::move(message),
                       std::nullopt};
    if (*kind == ToastAction::Reply) answer.reply_text = reply.value_or(std::string{});
    return answer;
}

}  // namespace halvo::notify
