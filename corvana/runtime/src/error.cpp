#include "corvana_runtime/error.hpp"

namespace corvana_runtime {

Error Error::with_cause(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}};
}

std::string Error::to_string() const {
    std::string text = message;
    for (const auto& cause : causes) {
        text += ": ";
        text += cause;
    }
    return text;
}

std::string_view to_string(ChannelError error) {
    switch (error) {
        case ChannelError::Closed:
            return "channel closed";
        case ChannelError::Full:
            return "channel full";
        case ChannelError::Empty:
            return "channel empty";
    }
    return "channel closed";
}

}  // namespace corvana_runtime
