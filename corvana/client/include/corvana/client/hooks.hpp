#pragma once

// Where the life cycle calls into subsystems that stand beside it: Signal state, the device
// registry, the receive pipeline, app-state sync and the feature handlers. Each default does the
// least harmless thing, so a client runs with none plugged in; tests plug in recording ones.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <atomic>
#include <cstdint>
#include <memory>

#include "corvana_runtime/error.hpp"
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

    // --- h28a: connection teardown ---
    // An offline resume of connection `generation` that it left unfinished is reported.
    virtual void offline_sync_progress(Client&, std::uint64_t /*generation*/) {}
    // The receipts held back during the offline phase are dropped.
    virtual void drop_buffered_offline_receipts(Client&) {}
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

    // --- h28a: the inbound drain at the end of a connection ---
    // Takes every decrypted but uncommitted message out of the drain buffer and commits them as
    // one batch (Signal state, rows, acknowledgements); the number taken, or the failure.
    virtual corvana_runtime::Task<std::expected<std::size_t, corvana_runtime::Error>> commit_drain(
        Client&) {
        co_return std::size_t{0};
    }
    // Whether messages arrived in the drain buffer since it was last taken.
    virtual bool drain_has_entries(Client&) { return false; }
    // Drops what is left in the drain buffer; the number dropped.
    virtual std::size_t drop_drain_rest(Client&) { return 0; }
    // The count of inbound work in flight goes to 0 and its waiters wake.
    virtual void reset_work_gauge(Client&) {}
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

    // --- h28a: connection teardown ---
    // Forgets the sync requests of the connection and releases the collection waiters.
    virtual corvana_runtime::Task<void> reset_sync_requests(Client&) { co_return; }
};

// Calls, channels and the other feature handlers.
class FeatureHooks {
public:
    virtual ~FeatureHooks() = default;

    // --- h28a: connection teardown ---
    // The call-signalling state of the connection is emptied.
    virtual void clear_call_state(Client&) {}
    // The cached media connection is forgotten.
    virtual void clear_media_connection(Client&) {}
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
