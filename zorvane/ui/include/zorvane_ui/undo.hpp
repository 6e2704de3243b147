#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane_ui/text_cursor.hpp"

namespace zorvane_ui {

// What kind of edit is about to happen; runs of typing, and runs of deleting, join into one
// undo step.
enum class EditKind : std::uint8_t {
    Typing,
    Deleting,
    Other,  // paste, cut, a whole new value: always a step of its own
};

// The undo and redo history of an edited text.
//
// The editor calls `will_edit` before every change with the text and cursor as they are, and
// `edited` after it with the new cursor. An edit joins the step of the one before when both
// are typing (or both deleting), it comes within `join_seconds` of it on the frame's input time,
// and the cursor has not been moved in between; otherwise the text before it becomes a new step.
//
// Copies are cheap: they share the history until one of them changes it.
class TextUndo {
  public:
    static constexpr std::size_t max_steps = 100;
    static constexpr double join_seconds = 1.0;

    struct Step {
        std::string text;
        CursorRange cursor;

        friend bool operator==(const Step&, const Step&) = default;
    };

    void will_edit(const std::string& text, CursorRange cursor, EditKind kind, double time);
    void edited(CursorRange cursor, double time);

    bool can_undo() const { return steps_ && !steps_->undo.empty(); }
    bool can_redo() const { return steps_ && !steps_->redo.empty(); }
    // The step to go back to, given the present one (which becomes redoable); none when there
    // is nothing to undo.
    std::optional<Step> undo(const std::string& text, CursorRange cursor);
    // The step undone last, given the present one (which becomes undoable again).
    std::optional<Step> redo(const std::string& text, CursorRange cursor);
    std::size_t undo_count() const { return steps_ ? steps_->undo.size() : 0; }

  private:
    struct Steps {
        std::vector<Step> undo;  // oldest first
        std::vector<Step> redo;  // the one to redo next last
    };
    Steps& steps();

    std::shared_ptr<Steps> steps_;
    bool open_ = false;  // an edit may still join the last step
    EditKind kind_ = EditKind::Other;
    double last_time_ = 0.0;
    CursorRange last_cursor_;
};

}  // namespace zorvane_ui
