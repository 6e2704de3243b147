#pragma once

// The member kinds generated records hold besides the standard ones: an owning box for nested
// records, the raw value of an open enum, and the declared-number check of every enum.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvana_proto {

// The heap work of a box: a copy, a record moved in, and the deletion. The generated code
// declares these for each of its records and defines them beside the record's passes, so that
// code copying, comparing or dropping a record calls them rather than expanding the whole tree of
// records it may hold inline, in every file that touches it. Any other type takes these.
template <class T>
T* box_clone(const T& value) {
    return new T(value);
}
template <class T>
    requires(!std::is_reference_v<T>)
T* box_adopt(T&& value) {
    return new T(std::move(value));
}
template <class T>
void box_destroy(T* record) noexcept {
    delete record;
}

// One nested record, or none. Owns it and copies it deeply, so records holding boxes stay plain
// values: copyable and comparable. The indirection lets a record hold its own type. A plain
// pointer rather than std::unique_ptr: building an empty box then needs nothing of T, so a record
// may hold a box of a record defined further down the same header.
template <class T>
class Box {
public:
    constexpr Box() noexcept = default;
    Box(const T& value) : ptr_(box_clone(value)) {}
    Box(T&& value) : ptr_(box_adopt(std::move(value))) {}
    Box(const Box& other) : ptr_(other.ptr_ ? box_clone(*other.ptr_) : nullptr) {}
    Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Box& operator=(const Box& other) {
        Box copy(other);
        std::swap(ptr_, copy.ptr_);
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        Box taken(std::move(other));
        std::swap(ptr_, taken.ptr_);
        return *this;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// g++ 12 takes the boxes of records in an array that is being built for unset when it undoes a
// half-built array; every constructor sets the member.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    ~Box() { box_destroy(ptr_); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    bool has_value() const { return ptr_ != nullptr; }
    // Non-zero when the box holds a record: the address itself, so that testing many boxes at
    // once is a run of ORs.
    std::uintptr_t presence_word() const { return reinterpret_cast<std::uintptr_t>(ptr_); }
    explicit operator bool() const { return has_value(); }

    // Callers check has_value() first.
    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_; }
    const T* operator->() const { return ptr_; }

    // A fresh default record in the slot, replacing what it held.
    T& emplace() {
        T* fresh = new T();
        box_destroy(std::exchange(ptr_, fresh));
        return *ptr_;
    }
    void reset() noexcept { box_destroy(std::exchange(ptr_, nullptr)); }

    // Two boxes are equal when both are empty or both hold equal records.
    friend bool operator==(const Box& a, const Box& b) {
        if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
        return *a.ptr_ == *b.ptr_;
    }

private:
    T* ptr_ = nullptr;
};

// Non-zero when an optional member holds something; the passes test groups of members at once
// with it.
template <class T>
std::uintptr_t presence_word(const Box<T>& member) {
    return member.presence_word();
}
template <class T>
constexpr std::uintptr_t presence_word(const std::optional<T>& member) {
    return member.has_value();
}

// Whether any of the members holds something, without a branch per member.
template <class... Members>
bool any_present(const Members&... members) {
    return (presence_word(members) | ...) != 0;
}

// Whether the enum E declares `value`; every generated enum specialises it.
template <class E>
constexpr bool is_declared(std::int32_t value) = delete;

// An enum member that keeps any number it receives; known() says whether E declares it.
template <class E>
struct OpenEnum {
    std::int32_t raw = 0;

    constexpr OpenEnum() = default;
    constexpr explicit OpenEnum(std::int32_t value) : raw(value) {}
    constexpr OpenEnum(E value) : raw(static_cast<std::int32_t>(value)) {}

    constexpr bool known() const { return is_declared<E>(raw); }
    // Meaningful when known().
    constexpr E value() const { return static_cast<E>(raw); }

    friend constexpr bool operator==(const OpenEnum&, const OpenEnum&) = default;
};

}  // namespace corvana_proto
