#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace corvana_core {

// Which users' state was rewritten, and when. A task that snapshots the tracker before slow work
// can later ask whether any user it depends on was written since. Every operation holds the
// tracker's mutex for a few steps only.
class WriteTracker {
public:
    static constexpr std::size_t capacity = 1024;

    // Announces a write of `user_text`'s state; the caller ends it with `end_write`.
    void begin_write(std::string_view user_text);
    // One write touching several users: one sequence, one record per user, one `end_write`.
    void begin_write(std::span<const std::string_view> user_texts);
    void end_write();
    // Announces a write of everybody's state: every earlier snapshot counts as changed. Ended
    // with `end_write`.
    void invalidate_all();
    // The point from which later records are new; none once the sequence is used up.
    std::optional<std::uint64_t> snapshot() const;
    // Whether a write of one of the users (their key hashes) was recorded after `since`;
    // true also when the records that could tell are gone.
    bool changed_since(std::uint64_t since, std::initializer_list<std::uint64_t> users) const;

    struct State {
        std::deque<std::pair<std::uint64_t, std::uint64_t>> records;  // (sequence, key hash)
        std::uint64_t next_sequence = 0;
        std::uint64_t oldest_covered = 0;
        std::uint64_t writes_in_progress = 0;
        std::uint64_t run_start = 0;
    };
    State state() const;

private:
    // Raises the sequence; false once it is used up and nothing more may be recorded.
    bool advance_locked();

    mutable std::mutex mutex_;
    State state_;
};

}  // namespace corvana_core
