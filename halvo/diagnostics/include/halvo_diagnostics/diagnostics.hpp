#pragma once

// What the application's log keeps of a message. The log may be sent in with a problem report,
// so the protocol client's messages, which can carry addresses, numbers, server replies and key
// material, are replaced by a line that names only what went wrong, and long digit runs
// (phone numbers, message and media identifiers) in every other message are masked.

#include <optional>
#include <string>
#include <string_view>

#include "zorvane_log/config.hpp"

namespace halvo::diagnostics {

// The message with every run of seven or more ASCII digits replaced by "<number>"; none when
// it has no such run.
std::optional<std::string> redact(std::string_view message);

// The line the log keeps in place of a message of the protocol client, from a fixed vocabulary
// ("pairing signature verification failed", "RuvevIdu rate limit reached", ..., and
// "protocol diagnostic (private details omitted)" for anything else).
std::string rewrite_protocol_message(std::string_view message);

// Whether a log target or module path names the protocol client: its part before the first
// "::" is `corvana` or begins with `corvana_`.
bool is_protocol_target(std::string_view path);

// The status code written right after the first `marker` in `text`: three ASCII digits not
// followed by a letter or digit, between 100 and 599.
std::optional<int> status_code_after(std::string_view text, std::string_view marker);

}  // namespace halvo::diagnostics

namespace halvo {

// The message hook of the application's logger: protocol client records rewritten, the rest
// masked; none keeps the message as it is.
std::optional<std::string> log_message_hook(const zorvane_log::Record& record,
                                            std::string_view message);

}  // namespace halvo
