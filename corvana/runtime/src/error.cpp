#include "corvana_runtime/error.hpp"

#include "corvana_runtime/debug_text.hpp"

namespace corvana_runtime {

std::string ErrorRef::to_chain_string() const {
    std::string text = to_string();
    for (std::optional<ErrorRef> link = source(); link; link = link->source()) {
        text += ": ";
        text += link->to_string();
    }
    return text;
}

ErrorRef::ErrorRef(const Error& error) noexcept : object_(&error), ops_(&detail::ops_for<Error>) {
    if (error.is_whole() && error.cause) *this = error.cause->ref();
}

bool operator==(const AnyError& a, const AnyError& b) {
    const ErrorRef x = a.ref();
    const ErrorRef y = b.ref();
    return x.type() == y.type() && x.debug_string() == y.debug_string();
}

Error Error::with_cause(std::string_view message, std::string_view cause) {
    return Error(fmt::format("{}: {}", message, cause));
}

std::string Error::debug_string() const {
    if (whole_ && cause) return cause->debug_string();
    if (!cause) return fmt::format("Error {{ message: {}, source: None }}", debug_quoted(message));
    return fmt::format("Error {{ message: {}, source: Some({}) }}", debug_quoted(message),
                       cause->debug_string());
}

std::optional<ErrorRef> Error::source() const {
    if (!cause) return std::nullopt;
    if (whole_) return cause->source();
    return cause->ref();
}

std::string Error::to_chain_string() const { return ErrorRef(*this).to_chain_string(); }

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
