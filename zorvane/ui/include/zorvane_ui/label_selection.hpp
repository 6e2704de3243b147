#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/text.hpp"
#include "zorvane_ui/ui.hpp"

// Text of labels that the pointer selects and the copy command copies. A press on a label's
// text starts a selection there (a double click selects a word, a triple click the whole
// label); dragging on selects up to the pointer, within the label or on over the labels drawn
// after or before it in the frame, which are then selected whole between the two ends. A primary
// press on anything else clears it. One selection per window; it lives in the context's memory.
namespace zorvane_ui {

// Rewrites the text a copy of selected labels gives before it goes out (the labels' selected
// parts in drawing order, joined by line feeds); none keeps it as it is. The application keeps
// what it needs to know of the rows it draws (speaker, time, the emoji its layout drew as
// pictures) and turns the copied text into its transcript here.
using CopyTranscript = std::function<std::optional<std::string>(std::string_view copied)>;

// Sets the copy transcript of the context; an empty function removes it.
void set_copy_transcript(Context& ctx, CopyTranscript transcript);

// Paints `galley` with its top-left corner at `pos`, with the selected part of it behind in the
// style's selection colour, as the selectable text of the widget of `response` (which must sense
// clicks and drags, and whose id must be the same every frame). `color`, when given, replaces the
// galley's own text colour. Call it every frame for every selectable text in the order they are
// drawn; while `label_selection_active`, also for text that is out of sight, so a selection
// across it stays whole and copies its text. A disabled response only paints.
void selectable_text(Ui& ui, const Response& response, Vec2 pos,
                     const std::shared_ptr<const Galley>& galley,
                     std::optional<Color32> color = std::nullopt);

// Whether the current window has selected label text, or a drag is selecting some.
bool label_selection_active(Context& ctx);
// Forgets the current window's selection.
void clear_label_selection(Context& ctx);

}  // namespace zorvane_ui
