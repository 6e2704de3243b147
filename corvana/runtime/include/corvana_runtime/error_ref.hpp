#pragma once

// Error values of any type, seen through one small interface: their display text, their debug
// form and the error beneath them. Every error type of the libraries plugs in by offering
// `to_string()` (or a free `to_string(e)` for an enum), and where it has them `debug_string()`
// (or a free `debug_string(e)`) and `std::optional<ErrorRef> source() const`.

#include <algorithm>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <fmt/core.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_runtime {

class ErrorRef;
class AnyError;
class Error;

namespace detail {

template <class E>
concept MemberText = requires(const E& e) {
    std::string_view(e.to_string());
};
template <class E>
concept FreeText = requires(const E& e) {
    std::string_view(to_string(e));
};
template <class E>
concept MemberDebug = requires(const E& e) {
    std::string_view(e.debug_string());
};
template <class E>
concept FreeDebug = requires(const E& e) {
    std::string_view(debug_string(e));
};
template <class E>
concept MemberSource = requires(const E& e) {
    { e.source() } -> std::same_as<std::optional<ErrorRef>>;
};

struct ErrorOps {
    std::string (*display)(const void*);
    std::string (*debug)(const void*);
    std::optional<ErrorRef> (*source)(const void*);
    const std::type_info& (*type)();
};

}  // namespace detail

// A value that can stand as an error: it has a display text.
template <class E>
concept ErrorValue =
    !std::same_as<std::remove_cvref_t<E>, ErrorRef> &&
    !std::same_as<std::remove_cvref_t<E>, AnyError> &&
    (detail::MemberText<std::remove_cvref_t<E>> || detail::FreeText<std::remove_cvref_t<E>>);

// A view of an error value of any type; it must not outlive the error it views.
class ErrorRef {
public:
    template <ErrorValue E>
    ErrorRef(const E& error) noexcept;
    template <ErrorValue E>
    ErrorRef(const E&&) = delete;
    // The error held in the box, not the box.
    ErrorRef(const AnyError& error) noexcept;
    ErrorRef(const AnyError&&) = delete;
    // A general error that stands for a typed one is seen as that one.
    ErrorRef(const Error& error) noexcept;
    ErrorRef(const Error&&) = delete;

    std::string to_string() const { return ops_->display(object_); }
    // Variant name and payloads, for log lines; the display text where the type has no other.
    std::string debug_string() const { return ops_->debug(object_); }
    std::optional<ErrorRef> source() const { return ops_->source(object_); }
    // The display text, then the display text of each error beneath it after ": ".
    std::string to_chain_string() const;
    const std::type_info& type() const { return ops_->type(); }

    // The viewed error when it is a `T`.
    template <class T>
    const T* get() const {
        return type() == typeid(T) ? static_cast<const T*>(object_) : nullptr;
    }
    // The first error of type `T` in the chain that starts at this one.
    template <class T>
    const T* find() const {
        for (std::optional<ErrorRef> link = *this; link; link = link->source()) {
            if (const T* found = link->get<T>()) return found;
        }
        return nullptr;
    }

private:
    friend class AnyError;
    ErrorRef(const void* object, const detail::ErrorOps* ops) noexcept
        : object_(object), ops_(ops) {}

    const void* object_;
    const detail::ErrorOps* ops_;
};

namespace detail {

template <class E>
std::string display_of(const E& e) {
    if constexpr (MemberText<E>) {
        return std::string(e.to_string());
    } else {
        return std::string(to_string(e));
    }
}

template <class E>
std::string debug_of(const E& e) {
    if constexpr (MemberDebug<E>) {
        return std::string(e.debug_string());
    } else if constexpr (FreeDebug<E>) {
        return std::string(debug_string(e));
    } else {
        return display_of(e);
    }
}

template <class E>
std::optional<ErrorRef> source_of(const E& e) {
    if constexpr (MemberSource<E>) {
        return e.source();
    } else {
        return std::nullopt;
    }
}

template <class E>
inline constexpr ErrorOps ops_for{
    [](const void* p) { return display_of(*static_cast<const E*>(p)); },
    [](const void* p) { return debug_of(*static_cast<const E*>(p)); },
    [](const void* p) { return source_of(*static_cast<const E*>(p)); },
    []() -> const std::type_info& { return typeid(E); },
};

}  // namespace detail

template <ErrorValue E>
ErrorRef::ErrorRef(const E& error) noexcept : object_(&error), ops_(&detail::ops_for<E>) {}

// An error value of any type, kept whole: the "boxed error" that a variant carries when the
// failure beneath it may be of any kind. It shows as the error it holds, and its source is that
// error's source. Copies share the held error.
class AnyError {
public:
    template <ErrorValue E>
    AnyError(E error)
        : object_(std::make_shared<const std::remove_cvref_t<E>>(std::move(error))),
          ops_(&detail::ops_for<std::remove_cvref_t<E>>) {}

    ErrorRef ref() const noexcept { return ErrorRef(object_.get(), ops_); }
    std::string to_string() const { return ref().to_string(); }
    std::string debug_string() const { return ref().debug_string(); }
    std::optional<ErrorRef> source() const { return ref().source(); }
    std::string to_chain_string() const { return ref().to_chain_string(); }
    template <class T>
    const T* get() const {
        return ref().get<T>();
    }
    template <class T>
    const T* find() const {
        return ref().find<T>();
    }

    // Same type and same debug form.
    friend bool operator==(const AnyError& a, const AnyError& b);

private:
    std::shared_ptr<const void> object_;
    const detail::ErrorOps* ops_;
};

inline ErrorRef::ErrorRef(const AnyError& error) noexcept : ErrorRef(error.ref()) {}

namespace detail {

// The format specs the error formatters take: "", "?", "#" and "#?".
enum class FormatMode : char { Display, Debug, Chain, PrettyDebug };

constexpr auto parse_format_mode(fmt::format_parse_context& ctx, FormatMode& mode)
    -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    const auto end = ctx.end();
    if (it != end && *it == '#') {
        ++it;
        mode = FormatMode::Chain;
        if (it != end && *it == '?') {
            ++it;
            mode = FormatMode::PrettyDebug;
        }
    } else if (it != end && *it == '?') {
        ++it;
        mode = FormatMode::Debug;
    }
    return it;
}

}  // namespace detail

// fmt support for an error type: "{}" writes the display text, "{:?}" the debug form, "{:#?}"
// the debug form spread over indented lines and "{:#}" the display texts of the whole chain.
template <class E>
struct ErrorFormatter {
    detail::FormatMode mode = detail::FormatMode::Display;

    constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
        auto it = detail::parse_format_mode(ctx, mode);
        if (it != ctx.end() && *it != '}') ctx.on_error("invalid format for an error");
        return it;
    }

    auto format(const E& error, fmt::format_context& ctx) const -> decltype(ctx.out()) {
        const std::string text = render(ErrorRef(error));
        return std::copy(text.begin(), text.end(), ctx.out());
    }

private:
    std::string render(ErrorRef ref) const {
        switch (mode) {
            case detail::FormatMode::Debug:
                return ref.debug_string();
            case detail::FormatMode::PrettyDebug:
                return debug_pretty(ref.debug_string());
            case detail::FormatMode::Chain:
                return ref.to_chain_string();
            case detail::FormatMode::Display:
                break;
        }
        return ref.to_string();
    }
};

// fmt support for a value that has a debug form only (a kind logged by name, an error without a
// display text): "{}" and "{:?}" both write the debug form, "{:#?}" its pretty layout.
template <class T>
struct DebugFormatter {
    detail::FormatMode mode = detail::FormatMode::Debug;

    constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
        auto it = detail::parse_format_mode(ctx, mode);
        if (mode == detail::FormatMode::Chain || (it != ctx.end() && *it != '}'))
            ctx.on_error("invalid format for a debug form");
        if (mode == detail::FormatMode::Display) mode = detail::FormatMode::Debug;
        return it;
    }

    auto format(const T& value, fmt::format_context& ctx) const -> decltype(ctx.out()) {
        const std::string text = mode == detail::FormatMode::PrettyDebug
                                     ? debug_pretty(detail::debug_of(value))
                                     : detail::debug_of(value);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace corvana_runtime

template <>
struct fmt::formatter<corvana_runtime::AnyError>
    : corvana_runtime::ErrorFormatter<corvana_runtime::AnyError> {};
