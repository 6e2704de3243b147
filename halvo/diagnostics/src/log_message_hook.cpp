#include "halvo_diagnostics/diagnostics.hpp"

namespace halvo {

std::optional<std::string> log_message_hook(const zorvane_log::Record& record,
                                            std::string_view message) {
    if (diagnostics::is_protocol_target(record.target) ||
        (record.module_path && diagnostics::is_protocol_target(*record.module_path))) {
        return diagnostics::rewrite_protocol_message(message);
    }
    return diagnostics::redact(message);
}

}  // namespace halvo
