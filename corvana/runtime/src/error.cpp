#include "corvana_runtime/error.hpp"

namespace corvana_runtime {

std::string_view to_string(ChannelError error) {
    switch (error) {
        case ChannelError::Closed:
            return "channel closed";
        case ChannelError::Full:
            return "channel full";
        case ChannelError::Empty:
            return "channel empty";
    }
    return "channel closed";
}

}  // namespace corvana_runtime
