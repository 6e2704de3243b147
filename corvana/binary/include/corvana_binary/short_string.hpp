#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace corvana_binary {

// An immutable text that keeps up to 24 bytes inside the object and longer texts on the heap.
// It can also view text it does not own: a literal or dictionary entry that lives for the whole
// program, or a slice of a decoded frame, which must outlive the view. Only `borrowed` makes one.
class ShortString {
public:
    static constexpr std::size_t inline_capacity = 24;

    ShortString() noexcept : size_(0), mode_(Mode::Inline) {}
    ShortString(std::string_view text);  // copies
    ShortString(const char* text) : ShortString(std::string_view(text)) {}
    ShortString(const std::string& text) : ShortString(std::string_view(text)) {}

    // A view of text that outlives this object; never copied, never freed.
    static ShortString borrowed(std::string_view text) noexcept {
        ShortString s;
        s.ptr_ = text.data();
        s.size_ = static_cast<std::uint32_t>(text.size());
        s.mode_ = Mode::Borrowed;
        return s;
    }

    ShortString(const ShortString& other) {
        if (other.mode_ == Mode::Heap) {
            copy_from(other.view());
        } else {
            take_representation(other);
        }
    }
    ShortString(ShortString&& other) noexcept {
        take_representation(other);
        other.disown();
    }
    ShortString& operator=(const ShortString& other) {
        if (this != &other) *this = ShortString(other);
        return *this;
    }
    ShortString& operator=(ShortString&& other) noexcept {
        if (this != &other) {
            release();
            take_representation(other);
            other.disown();
        }
        return *this;
    }
    ~ShortString() { release(); }

    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    const char* data() const noexcept { return mode_ == Mode::Inline ? inline_ : ptr_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool is_borrowed() const noexcept { return mode_ == Mode::Borrowed; }
    bool is_inline() const noexcept { return mode_ == Mode::Inline; }
    std::string str() const { return std::string(view()); }

    // The same text, owned by the result.
    ShortString to_owned() const { return is_borrowed() ? ShortString(view()) : *this; }

    friend bool operator==(const ShortString& a, const ShortString& b) noexcept {
        return a.view() == b.view();
    }
    template <class T>
        requires(std::is_convertible_v<const T&, std::string_view> &&
                 !std::is_same_v<T, ShortString>)
    friend bool operator==(const ShortString& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const ShortString& a, const ShortString& b) noexcept {
        return a.view() <=> b.view();
    }

private:
    enum class Mode : std::uint8_t { Inline, Heap, Borrowed };

    void release() noexcept {
        if (mode_ == Mode::Heap) delete[] ptr_;
    }
    // Copies the members as they are: a heap pointer is then shared, so one side must disown it.
    void take_representation(const ShortString& other) noexcept {
        if (other.mode_ == Mode::Inline) {
            std::memcpy(inline_, other.inline_, other.size_);
        } else {
            ptr_ = other.ptr_;
        }
        size_ = other.size_;
        mode_ = other.mode_;
    }
    void disown() noexcept {
        mode_ = Mode::Inline;
        size_ = 0;
    }
    void copy_from(std::string_view text);

    union {
        char inline_[inline_capacity];
        const char* ptr_;
    };
    std::uint32_t size_;
    Mode mode_;
};

}  // namespace corvana_binary

template <>
struct std::hash<corvana_binary::ShortString> {
    std::size_t operator()(const corvana_binary::ShortString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};

template <>
struct fmt::formatter<corvana_binary::ShortString> : fmt::formatter<std::string_view> {
    auto format(const corvana_binary::ShortString& s, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(s.view(), ctx);
    }
};
