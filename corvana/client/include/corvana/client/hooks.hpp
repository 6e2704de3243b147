#pragma once

// Where the life cycle calls into subsystems that stand beside it: Signal state, the device
// registry, the receive pipeline, app-state sync and the feature handlers. Each default does the
// least harmless thing, so a client runs with none plugged in; tests plug in recording ones.

#include <atomic>
#include <cstdint>
#include <memory>

#include "corvana_runtime/runtime.hpp"

namespace corvana_binary {
struct Jid;
struct Node;
}  // namespace corvana_binary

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

    // --- h28c: acknowledgements, offline resume ---
    // An <ack refresh_lid="true"> from `from`: refresh that user's LID mapping. Starts the work
    // and returns at once.
    virtual void refresh_lid(std::shared_ptr<Client> client, const corvana_binary::Jid& from);
    // Ends the offline phase of connection `generation` after `count` stanzas.
    virtual corvana_runtime::Task<void> complete_offline_sync(std::shared_ptr<Client> client,
                                                              std::uint64_t generation,
                                                              std::int32_t count);
};

// The receive pipeline: messages, receipts, notifications, presence, chat states.
class InboundHooks {
public:
    virtual ~InboundHooks() = default;

    // --- h28c: dispatch ---
    // A "message" stanza, or a "status" from the status broadcast. Sets `acked` when it takes
    // care of the acknowledgement itself.
    virtual corvana_runtime::Task<void> handle_message_stanza(
        std::shared_ptr<Client> client, std::shared_ptr<const corvana_binary::Node> node,
        std::shared_ptr<std::atomic<bool>> acked);
    // A "receipt": starts its processing and returns at once; the dispatch acknowledges it.
    virtual void handle_receipt(std::shared_ptr<Client> client,
                                std::shared_ptr<const corvana_binary::Node> node);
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

    // --- h28c: dispatch ---
    // An answer handed to its waiter: the pending call-link join it settles, if any.
    virtual void note_response(const corvana_binary::Node& node);
};

struct ClientHooks {
    std::shared_ptr<SignalHooks> signal = std::make_shared<SignalHooks>();
    std::shared_ptr<RegistryHooks> registry = std::make_shared<RegistryHooks>();
    std::shared_ptr<InboundHooks> inbound = std::make_shared<InboundHooks>();
    std::shared_ptr<AppStateHooks> app_state = std::make_shared<AppStateHooks>();
    std::shared_ptr<FeatureHooks> features = std::make_shared<FeatureHooks>();
};

}  // namespace corvana
