#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_runtime {

// The general error value: a message, and optionally the failure beneath it, kept whole so that
// its own texts and chain can still be read and a caller can look for a failure of a given type.
// Its display text is the message alone; "{:#}" adds the display texts of the chain.
class Error {
public:
    std::string message;
    std::optional<AnyError> cause;

    Error() = default;
    explicit Error(std::string message) : message(std::move(message)) {}
    Error(std::string message, std::optional<AnyError> cause)
        : message(std::move(message)), cause(std::move(cause)) {}

    // A typed failure taken whole: the error shows as that failure and `find` reaches it.
    template <ErrorValue E>
    static Error from(E error) {
        if constexpr (std::same_as<E, Error>) {
            return error;
        } else {
            return whole(AnyError(std::move(error)));
        }
    }
    static Error from(AnyError error) { return whole(std::move(error)); }
    // A message over the failure it rests on, kept as the source.
    template <ErrorValue E>
    static Error with_source(std::string message, E source) {
        return Error(std::move(message), AnyError(std::move(source)));
    }
    static Error with_source(std::string message, AnyError source) {
        return Error(std::move(message), std::move(source));
    }
    // A failure known only by its text: "message: cause".
    static Error with_cause(std::string_view message, std::string_view cause);

    std::string to_string() const { return message; }
    // Error { message: "...", source: None }, or the debug form of the failure it stands for.
    std::string debug_string() const;
    std::optional<ErrorRef> source() const;
    std::string to_chain_string() const;
    template <class T>
    const T* find() const {
        return ErrorRef(*this).find<T>();
    }
    // True when this error stands for a typed failure made into a general error by `from`.
    bool is_whole() const { return whole_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    static Error whole(AnyError error) {
        std::string text = error.to_string();
        Error e(std::move(text), std::move(error));
        e.whole_ = true;
        return e;
    }

    bool whole_ = false;
};

// Why a channel (`Channel`, `OneShot`, `Watch`) moved no value.
enum class ChannelError : std::uint8_t {
    Closed,  // the other side is gone or the channel was closed
    Full,    // try_send: every place is taken
    Empty,   // try_receive: nothing is queued yet
};
std::string_view to_string(ChannelError error);

// Why a `Semaphore` handed out no permit.
enum class AcquireError : std::uint8_t {
    Closed,     // the semaphore was closed
    NoPermits,  // try_acquire: not enough permits free, or others wait first
};
std::string_view to_string(AcquireError error);

}  // namespace corvana_runtime

template <>
struct fmt::formatter<corvana_runtime::ChannelError> : fmt::formatter<std::string_view> {
    auto format(corvana_runtime::ChannelError e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(to_string(e), ctx);
    }
};

template <>
struct fmt::formatter<corvana_runtime::AcquireError> : fmt::formatter<std::string_view> {
    auto format(corvana_runtime::AcquireError e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(to_string(e), ctx);
    }
};

template <>
struct fmt::formatter<corvana_runtime::Error>
    : corvana_runtime::ErrorFormatter<corvana_runtime::Error> {};
