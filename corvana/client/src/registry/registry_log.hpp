#pragma once

// The log targets and the log form of user texts that the registry's sources share.

#include <string>
#include <string_view>

#include "corvana_core/appstate/mutation_labels.hpp"

namespace corvana::registry_log {

inline constexpr std::string_view usync_target = "corvana::usync";
inline constexpr std::string_view registry_target = "corvana::client::device_registry";

// Phone numbers and LIDs reach the log only as fingerprints.
inline std::string fp(std::string_view text) {
    return corvana_core::log_redact::log_fingerprint(text);
}

}  // namespace corvana::registry_log
