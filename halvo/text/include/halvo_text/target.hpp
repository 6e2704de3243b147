#pragma once

// What a launch was asked to open: a chat named by a phone number or a chat link, optionally
// with a text for its composer, or a text to share with a chat the user picks.

#include <optional>
#include <string>
#include <string_view>

#include "corvana_binary/jid.hpp"

namespace halvo::target {

// A parsed target. A chat target has `chat` (an address on the phone-number server) and
// perhaps a text; a share has a text and no chat.
struct Target {
    std::optional<corvana_binary::Jid> chat;
    std::optional<std::string> text;

    friend bool operator==(const Target&, const Target&) = default;
};

// Reads a command-line target: a bare number (optionally after the short chat-link domain and
// "/"), an http(s) chat link, a link to the API or web host or a "ruvevidu:" / "ruvevidu-send:"
// address with a "phone" parameter, each with an optional "text" parameter; or such a link
// without a number but with a text (a share). None when it names neither.
std::optional<Target> parse(std::string_view text);

// The digits of a phone-number address text ("<6 to 15 digits>@<phone-number server>").
std::optional<std::string> phone_jid_digits(std::string_view text);

// The "open" line for a running copy of a chat target: "open " and the address, then a tab and
// the percent-encoded text when the target has a text that is not blank. None without a chat.
std::optional<std::string> chat_id_text(const Target& target);

// The line a launch sends to the running copy for its target: the "open" line of a chat target,
// "share " and the percent-encoded text of a share.
std::string request_line(const Target& target);

// The name shown for the chat of a target: its number in the international form "+<digits>".
// Empty for a share.
std::string describe(const Target& target);

// An "open" request as the running copy reads it.
struct OpenRequest {
    std::string target;               // the address text as received
    std::optional<std::string> text;  // decoded; none when absent or blank

    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

// Reads the text after "open ": an address of the phone-number server with 6 to 15 digits,
// optionally a tab and a percent-encoded text. None when the address is not such an address.
std::optional<OpenRequest> parse_open_request(std::string_view text);

}  // namespace halvo::target
