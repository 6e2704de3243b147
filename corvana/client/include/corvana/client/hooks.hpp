#pragma once

// Where the life cycle calls into subsystems that stand beside it: Signal state, the device
// registry, the receive pipeline, app-state sync and the feature handlers. Each default does the
// least harmless thing, so a client runs with none plugged in; tests plug in recording ones.

#include <memory>

#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

// Signal state: the cache's flushes, pre-keys and sessions.
class SignalHooks {
public:
    virtual ~SignalHooks() = default;
};

// The device registry, address mapping and the client operations built on them.
class RegistryHooks {
public:
    virtual ~RegistryHooks() = default;
};

// The receive pipeline: messages, receipts, notifications, presence, chat states.
class InboundHooks {
public:
    virtual ~InboundHooks() = default;
};

// App-state sync.
class AppStateHooks {
public:
    virtual ~AppStateHooks() = default;
};

// Calls, channels and the other feature handlers.
class FeatureHooks {
public:
    virtual ~FeatureHooks() = default;
};

struct ClientHooks {
    std::shared_ptr<SignalHooks> signal = std::make_shared<SignalHooks>();
    std::shared_ptr<RegistryHooks> registry = std::make_shared<RegistryHooks>();
    std::shared_ptr<InboundHooks> inbound = std::make_shared<InboundHooks>();
    std::shared_ptr<AppStateHooks> app_state = std::make_shared<AppStateHooks>();
    std::shared_ptr<FeatureHooks> features = std::make_shared<FeatureHooks>();
};

}  // namespace corvana
