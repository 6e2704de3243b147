#pragma once

// Where the life cycle calls into subsystems that stand beside it: Signal state, the device
// registry, the receive pipeline, app-state sync and the feature handlers. Each default does the
// least harmless thing, so a client runs with none plugged in; tests plug in recording ones.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana/prekeys/prekeys.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_core/client/context.hpp"
#include "corvana_core/errors/app_state.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_binary {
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
    // --- h28f: key maintenance ---
    // Rotates the signed pre-key when it is due; success when it is not.
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> rotate_signed_prekey(
        Client& client);
    // --- end h28f ---
};

// The device registry, address mapping and the client operations built on them.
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
    // --- h28d: the router's handlers ---
    // A "notification", "chatstate" or "presence". Sets `acked` when it takes care of the
    // acknowledgement itself.
    virtual corvana_runtime::Task<void> handle_notification(
        std::shared_ptr<Client> client, std::shared_ptr<const corvana_binary::Node> node,
        std::shared_ptr<std::atomic<bool>> acked);
    virtual corvana_runtime::Task<void> handle_chatstate(
        std::shared_ptr<Client> client, std::shared_ptr<const corvana_binary::Node> node);
    virtual corvana_runtime::Task<void> handle_presence(
        std::shared_ptr<Client> client, std::shared_ptr<const corvana_binary::Node> node);
    // --- end h28d ---
    // --- h28f: key maintenance ---
    // Deletes the stored privacy tokens past their lifetime.
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::Error>>
    prune_expired_tc_tokens(Client& client);
    // --- end h28f ---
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
    // --- h28d: the router's handlers ---
    // A "call" stanza. Sets `acked` when it takes care of the acknowledgement itself.
    virtual corvana_runtime::Task<void> handle_call(std::shared_ptr<Client> client,
                                                    std::shared_ptr<const corvana_binary::Node> node,
                                                    std::shared_ptr<std::atomic<bool>> acked);
    // --- end h28d ---
    // --- h28f: client context ---
    // A group's information: the cached record, else the group query's answer.
    virtual corvana_runtime::Task<corvana_core::ContextResult<corvana_core::GroupDetails>>
    resolve_group_info(Client& client, corvana_binary::Jid group);
    // --- end h28f ---
};

// --- h28f: optional parts the builder installs ---
// Keeps decrypted inbound messages durable until their commit; needs the store's pending buffer.
class InboundDurabilityHook {
public:
    virtual ~InboundDurabilityHook() = default;
};

// The media side of calls.
class VoipMediaBackend {
public:
    virtual ~VoipMediaBackend() = default;
};
// --- end h28f ---

// --- h28e: the services the post-login tasks call ---
// What a batched app-state sync came to, by collection.
struct AppStateSyncSummary {
    std::vector<corvana_core::AppStateCollection> synced;
    std::vector<corvana_core::AppStateCollection> fatal;
    std::vector<corvana_core::AppStateCollection> retryable;
    std::vector<corvana_core::AppStateCollection> skipped;
};

// Pre-keys, app-state sync, presence and the offline backlog as the post-login tasks reach
// them. The defaults: nothing to wait for, nothing sent, every sync complete.
class PostLoginHooks {
public:
    virtual ~PostLoginHooks() = default;

    virtual corvana_runtime::Task<void> send_unified_session(Client&) { co_return; }
    virtual corvana_runtime::Task<std::expected<bool, corvana_runtime::Error>> has_session(
        Client&, corvana_binary::Jid) {
        co_return false;
    }
    // Generates, stores and uploads the wanted number of one-time pre-keys; sets the
    // server-has-prekeys flag on success. The default is the client's own upload.
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> upload_prekeys(
        Client& client, const prekeys::PrekeyLock::Guard& held);
    virtual bool has_app_state_key(Client&) { return true; }
    virtual corvana_runtime::Task<std::expected<AppStateSyncSummary, corvana_runtime::Error>>
    sync_collections_batched(Client&, std::vector<corvana_core::AppStateCollection> collections,
                             std::uint64_t /*deadline_ns*/, std::uint64_t /*generation*/) {
        co_return AppStateSyncSummary{std::move(collections), {}, {}, {}};
    }
    virtual void emit_app_state_sync_result(Client&, const AppStateSyncSummary&,
                                            bool /*connected_notice_given*/) {}
    // Starts the sync of the remaining collections as a task of its own.
    virtual void run_non_critical_app_state_sync(
        std::shared_ptr<Client>, std::uint64_t /*generation*/,
        std::vector<corvana_core::AppStateCollection> /*remaining*/, bool /*has_fatal*/) {}
    // Announces the account's presence (after a login and a new push name); true when a presence
    // went out.
    virtual corvana_runtime::Task<std::expected<bool, corvana_runtime::Error>> send_presence(
        Client&) {
        co_return false;
    }
    virtual corvana_runtime::Task<void> resubscribe_presences(Client&) { co_return; }
    // Logs an ended scope, an incomplete batch or an error under `task`, and emits the
    // sync-result event.
    virtual void report_app_state_sync_outcome(
        Client&, const std::expected<AppStateSyncSummary, corvana_runtime::Error>& /*outcome*/,
        bool /*scope_ended*/, std::string_view /*task*/) {}
};
// --- end h28e ---

struct ClientHooks {
    std::shared_ptr<SignalHooks> signal = std::make_shared<SignalHooks>();
    std::shared_ptr<InboundHooks> inbound = std::make_shared<InboundHooks>();
    std::shared_ptr<AppStateHooks> app_state = std::make_shared<AppStateHooks>();
    std::shared_ptr<FeatureHooks> features = std::make_shared<FeatureHooks>();
    // --- h28e
    std::shared_ptr<PostLoginHooks> post_login = std::make_shared<PostLoginHooks>();
};

}  // namespace corvana
