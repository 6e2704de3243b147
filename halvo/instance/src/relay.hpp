#pragma once

#include <chrono>
#include <ostream>

#include "zorvane_instance/instance.hpp"

namespace halvo::detail {

struct RelayOptions {
    bool activator = false;  // whether answers can still arrive
    std::chrono::milliseconds first_wait{10000};
    std::chrono::milliseconds later_wait{1000};
};

void relay_toast_activations(const zorvane_instance::Config& config, const RelayOptions& options,
                             std::ostream& err);

}  // namespace halvo::detail
