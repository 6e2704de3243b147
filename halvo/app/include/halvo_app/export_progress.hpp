#pragma once

// The chat export's progress reports on their way from the export thread to the interface.

#include <cstdint>
#include <functional>
#include <string>

#include "zorvane_shell/shell_handle.hpp"

namespace halvo {

// One report of a running chat export: the export it belongs to and the text to show.
struct ExportProgressEvent {
    std::uint64_t export_id = 0;
    std::string text;
};

// Hands an event to the interface's event channel; false when the channel is closed.
using ExportEventSink = std::function<bool(ExportProgressEvent)>;

// Called by the export with each progress text; safe from any thread.
using ExportProgressCallback = std::function<void(std::string)>;

namespace export_progress {

// The callback of the export `export_id`: each text goes to `sink` as that export's event (a
// closed channel drops it), then the window is woken so that the next frame shows it.
ExportProgressCallback make_callback(ExportEventSink sink, zorvane_shell::ShellHandle shell,
                                     std::uint64_t export_id);

}  // namespace export_progress
}  // namespace halvo
