#include "halvo_app/export_progress.hpp"

#include <utility>

namespace halvo::export_progress {

ExportProgressCallback make_callback(ExportEventSink sink, zorvane_shell::ShellHandle shell,
                                     std::uint64_t export_id) {
    return [sink = std::move(sink), shell = std::move(shell), export_id](std::string text) {
        // A closed channel means the interface is gone; the report has nobody to reach.
        (void)sink(ExportProgressEvent{export_id, std::move(text)});
        shell.wake();
    };
}

}  // namespace halvo::export_progress
