#pragma once

// What the user did with a toast notification, and its one-line form: "&"-separated key=value
// fields, which is how a toast carries it and how a later launch hands it to the running copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::notify {

enum class ToastAction : std::uint8_t {
    Open,     // the toast itself was clicked
    Read,     // "Mark as read"
    Reply,    // "Send" in the reply box
    Compose,  // accepted when read, produced by no toast
};

struct ToastAnswer {
    ToastAction action = ToastAction::Open;
    std::string account;                    // decimal digits, the first one 1 to 9
    std::string chat;                       // the chat address; empty only with Open
    std::optional<std::string> message;     // the id of the message the toast showed
    std::optional<std::string> reply_text;  // with Reply only: the typed text (may be empty)

    friend bool operator==(const ToastAnswer&, const ToastAnswer&) = default;
};

// "action=<word>&account=<account>&chat=<encoded>&message=<encoded>", and "&text=<encoded>" for a
// reply with a non-empty text. The account is written as it is (digits only).
std::string activation_text(const ToastAnswer& answer);

// Reads the form `activation_text` writes. None when a piece has no "=", a key is unknown, the
// action is not one of the four words, the account is not a number, the chat is missing, or the
// chat is empty with an action other than Open. A key given twice keeps its last value.
std::optional<ToastAnswer> parse_activation_text(std::string_view text);

}  // namespace halvo::notify
