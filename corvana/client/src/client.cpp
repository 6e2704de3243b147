#include "corvana/client.hpp"

namespace corvana {

Client::Client(corvana_runtime::Runtime& runtime)
    : runtime_(runtime), event_bus_(std::make_shared<corvana_core::EventBus>()) {}

}  // namespace corvana
