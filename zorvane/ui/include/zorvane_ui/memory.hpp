#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorvane_ui/id.hpp"
#include "zorvane_ui/viewport.hpp"

namespace zorvane_ui {

// How long a remembered value lives.
enum class Lifetime : std::uint8_t {
    // Until a frame passes without the value being used: the state of a widget that is no
    // longer drawn ages out by itself.
    Temporary,
    // Until removed or cleared: caches and settings that must outlive any one widget.
    Persistent,
};

// What can be remembered: any copyable object type.
template <class T>
concept Memorable = std::is_object_v<T> && !std::is_const_v<T> && !std::is_volatile_v<T> &&
                    !std::is_array_v<T> && std::copy_constructible<T>;

namespace memory_detail {

struct Slot {
    virtual ~Slot() = default;
};

template <class T>
struct SlotOf final : Slot {
    template <class... Args>
    explicit SlotOf(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
};

// One address per type, the same in every translation unit: the type half of a key.
template <class T>
struct TypeKey {
    static constexpr char tag = 0;
};

template <class T>
const void* type_key() {
    return &TypeKey<T>::tag;
}

}  // namespace memory_detail

// Values remembered per id across frames, typed: values of two types under one id are two
// entries, and asking for a type that is not stored finds nothing rather than another type's
// value.
//
// Every access through a non-const member counts as a use of the entry in the current frame.
// A temporary entry that was not used during a frame of the viewport that last used it is
// dropped when that frame ends; viewports run their frames independently, so a detached window
// that is not repainted does not lose its widgets' state. Frames may nest. Uses between frames
// count towards the next frame of the viewport that last used the entry (the root viewport for
// an entry made between frames).
//
// References and pointers handed out stay valid until the entry is removed, replaced by
// `insert` of a type that cannot be assigned, cleared or dropped at a frame's end.
//
// Not thread-safe: the owner (the context) keeps it behind its lock.
class IdMemory {
  public:
    IdMemory();
    ~IdMemory();
    IdMemory(IdMemory&&) noexcept;
    IdMemory& operator=(IdMemory&&) noexcept;
    IdMemory(const IdMemory&) = delete;
    IdMemory& operator=(const IdMemory&) = delete;

    // --- frames ---
    void begin_frame(ViewportId viewport = ViewportId::root());
    // Ends the innermost open frame, dropping the temporary entries its viewport did not use.
    void end_frame();
    // Drops the temporary entries last used by `viewport` and forgets its frames, as when its
    // window closes. Its persistent entries stay.
    void forget_viewport(ViewportId viewport);

    // --- values ---
    // A copy of the value, or none when no value of this type is stored under `id`.
    template <Memorable T>
    std::optional<T> get(Id id) {
        if (T* value = get_mut<T>(id)) return *value;
        return std::nullopt;
    }

    // The stored value in place, or null.
    template <Memorable T>
    T* get_mut(Id id) {
        Entry* entry = find(Key{id, memory_detail::type_key<T>()});
        if (!entry) return nullptr;
        touch(*entry);
        return &value_of<T>(*entry);
    }

    // A copy of the stored value, or a default one (which is not stored).
    template <Memorable T>
    requires std::default_initializable<T> T get_or_default(Id id) {
        if (T* value = get_mut<T>(id)) return *value;
        return T{};
    }

    // The stored value in place, storing `value` first when there is none.
    template <Memorable T>
    T& get_or_insert(Id id, T value, Lifetime lifetime = Lifetime::Temporary) {
        return get_or_insert_with<T>(
            id, [&] { return std::move(value); }, lifetime);
    }

    // As `get_or_insert`, making the value only when none is stored.
    template <Memorable T, std::invocable Make>
    T& get_or_insert_with(Id id, Make&& make, Lifetime lifetime = Lifetime::Temporary) {
        const Key key{id, memory_detail::type_key<T>()};
        Entry* entry = find(key);
        if (!entry) {
            entry = &emplace(key, std::make_unique<memory_detail::SlotOf<T>>(
                                      std::invoke(std::forward<Make>(make))));
        }
        use(*entry, lifetime);
        return value_of<T>(*entry);
    }

    // Stores `value`, replacing any value of this type under `id`.
    template <Memorable T>
    T& insert(Id id, T value, Lifetime lifetime = Lifetime::Temporary) {
        const Key key{id, memory_detail::type_key<T>()};
        Entry* entry = find(key);
        if (!entry) {
            entry = &emplace(key, std::make_unique<memory_detail::SlotOf<T>>(std::move(value)));
        } else if constexpr (std::is_move_assignable_v<T>) {
            value_of<T>(*entry) = std::move(value);
        } else {
            entry->slot = std::make_unique<memory_detail::SlotOf<T>>(std::move(value));
        }
        use(*entry, lifetime);
        return value_of<T>(*entry);
    }

    // Takes the value out; none when no value of this type is stored under `id`.
    template <Memorable T>
    std::optional<T> remove(Id id) {
        const Key key{id, memory_detail::type_key<T>()};
        Entry* entry = find(key);
        if (!entry) return std::nullopt;
        std::optional<T> taken(std::move(value_of<T>(*entry)));
        erase(key);
        return taken;
    }

    // Whether a value of this type is stored; does not count as a use.
    template <Memorable T>
    bool contains(Id id) const {
        return find(Key{id, memory_detail::type_key<T>()}) != nullptr;
    }

    // The stored value without counting as a use, or null.
    template <Memorable T>
    const T* peek(Id id) const {
        const Entry* entry = find(Key{id, memory_detail::type_key<T>()});
        return entry ? &value_of<T>(*entry) : nullptr;
    }

    void clear();  // every entry, of both lifetimes
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    struct Key {
        Id id;
        const void* type = nullptr;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        std::unique_ptr<memory_detail::Slot> slot;
        ViewportId owner;         // the viewport that used it last
        std::uint64_t frame = 0;  // that viewport's frame in which it was last used
        bool persistent = false;  // once persistent, it stays so until removed
    };
    struct Clock {
        ViewportId viewport;
        std::uint64_t frame = 0;  // the frame being built, or the next one between frames
    };

    template <class T>
    static T& value_of(Entry& entry) {
        return static_cast<memory_detail::SlotOf<T>&>(*entry.slot).value;
    }
    template <class T>
    static const T& value_of(const Entry& entry) {
        return static_cast<const memory_detail::SlotOf<T>&>(*entry.slot).value;
    }

    Entry* find(const Key& key);
    const Entry* find(const Key& key) const;
    Entry& emplace(const Key& key, std::unique_ptr<memory_detail::Slot> slot);
    void erase(const Key& key);
    void touch(Entry& entry) const {
        entry.owner = current_viewport_;
        entry.frame = current_frame_;
    }
    void use(Entry& entry, Lifetime lifetime) const {
        touch(entry);
        entry.persistent = entry.persistent || lifetime == Lifetime::Persistent;
    }
    Clock& clock_of(ViewportId viewport);
    void follow_innermost_frame();

    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::vector<Clock> clocks_;     // one per viewport that has had a frame
    std::vector<ViewportId> open_;  // frames begun and not yet ended, innermost last
    ViewportId current_viewport_ = ViewportId::root();
    std::uint64_t current_frame_ = 0;
};

}  // namespace zorvane_ui
