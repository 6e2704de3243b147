#include "zorvane_ui/undo.hpp"

#include <utility>

namespace zorvane_ui {

TextUndo::Steps& TextUndo::steps() {
    // The history is shared by copies (a widget's output, a saved state); change a copy of it.
    if (!steps_)
        steps_ = std::make_shared<Steps>();
    else if (steps_.use_count() > 1)
        steps_ = std::make_shared<Steps>(*steps_);
    return *steps_;
}

void TextUndo::will_edit(const std::string& text, CursorRange cursor, EditKind kind, double time) {
    const bool joins = open_ && kind != EditKind::Other && kind == kind_ &&
                       time - last_time_ <= join_seconds && cursor == last_cursor_;
    if (!joins) {
        Steps& s = steps();
        s.undo.push_back({text, cursor});
        if (s.undo.size() > max_steps) s.undo.erase(s.undo.begin());
        s.redo.clear();
    }
    open_ = kind != EditKind::Other;
    kind_ = kind;
}

void TextUndo::edited(CursorRange cursor, double time) {
    last_cursor_ = cursor;
    last_time_ = time;
}

std::optional<TextUndo::Step> TextUndo::undo(const std::string& text, CursorRange cursor) {
    if (!can_undo()) return std::nullopt;
    Steps& s = steps();
    Step step = std::move(s.undo.back());
    s.undo.pop_back();
    s.redo.push_back({text, cursor});
    open_ = false;
    return step;
}

std::optional<TextUndo::Step> TextUndo::redo(const std::string& text, CursorRange cursor) {
    if (!can_redo()) return std::nullopt;
    Steps& s = steps();
    Step step = std::move(s.redo.back());
    s.redo.pop_back();
    s.undo.push_back({text, cursor});
    open_ = false;
    return step;
}

}  // namespace zorvane_ui
