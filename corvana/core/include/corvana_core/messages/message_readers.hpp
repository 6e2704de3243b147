#pragma once

#include <optional>
#include <string>

namespace corvana_proto {
struct Message;
}

namespace corvana_core::messages {

// The readers of a message's wrappers that the send checks rely on. They belong with the
// protocol core's message helpers; the caller hands them in, so the checks here stay independent
// of how deep those helpers look.
struct MessageReaders {
    // The outgoing stanza's "edit" attribute the message calls for, if any.
    std::optional<std::string> (*edit_attribute)(const corvana_proto::Message&) = nullptr;
    // Whether the content, looked at through its wrappers, is marked view-once.
    bool (*has_view_once_flag)(const corvana_proto::Message&) = nullptr;
    // The message that holds the content, below every wrapper.
    const corvana_proto::Message& (*innermost_message)(const corvana_proto::Message&) = nullptr;
};

}  // namespace corvana_core::messages
