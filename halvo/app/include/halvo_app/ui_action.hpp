#pragma once

#include <string>
#include <variant>

#include "corvana_binary/jid.hpp"

namespace halvo {

// Something the interface is to do at its next frame, queued by start-up and by the frame's own
// intake of requests from later launches.
struct UiAction {
    struct ShowWindow {  // bring the main window forward, opening it when hidden
        friend bool operator==(const ShowWindow&, const ShowWindow&) = default;
    };
    struct ReloadThemes {
        friend bool operator==(const ReloadThemes&, const ReloadThemes&) = default;
    };
    struct OpenChat {
        corvana_binary::Jid chat;
        std::string title;
        friend bool operator==(const OpenChat&, const OpenChat&) = default;
    };
    // Opens the chat with `text` in its composer; `send` false leaves it there for the user.
    struct OpenChatWithText {
        corvana_binary::Jid chat;
        std::string text;
        bool send = false;
        friend bool operator==(const OpenChatWithText&, const OpenChatWithText&) = default;
    };
    struct ChooseChatForShare {  // asks which chat a shared text goes to
        std::string text;
        friend bool operator==(const ChooseChatForShare&, const ChooseChatForShare&) = default;
    };

    std::variant<ShowWindow, ReloadThemes, OpenChat, OpenChatWithText, ChooseChatForShare> kind;

    friend bool operator==(const UiAction&, const UiAction&) = default;
};

}  // namespace halvo
