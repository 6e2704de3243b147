#pragma once

// What the protocol core's send and session code asks of the client it runs in: device lists,
// pre-key bundles, group information, address mapping, per-address locks and statistics. The
// client implements it over its own services.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_core/groups/group_info.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/prekey_bundle.hpp"

namespace corvana_core {

// The failure of a context operation: the client's own failure, kept whole.
using ContextError = corvana_runtime::Error;
template <class T>
using ContextResult = std::expected<T, ContextError>;
using PreKeyBundles = std::map<corvana_binary::Jid, corvana_signal::PreKeyBundle>;

// Kinds of `record_metric`; kinds 1 and 2, and 3 and 4, feed the same counter.
inline constexpr std::uint16_t metric_kind_count = 7;
// The counter (0 to 4) a metric kind adds to; none for an unknown kind.
std::optional<std::size_t> metric_counter(std::uint16_t kind);

class ClientContext {
public:
    virtual ~ClientContext() = default;

    // The devices of the users' accounts: from the registry, else by a user-sync query.
    virtual corvana_runtime::Task<ContextResult<std::vector<corvana_binary::Jid>>> get_user_devices(
        std::vector<corvana_binary::Jid> users) = 0;
    virtual corvana_runtime::Task<ContextResult<PreKeyBundles>> fetch_prekeys(
        std::vector<corvana_binary::Jid> devices) = 0;
    // The same fetch for an identity check; its failure is this interface's error.
    virtual corvana_runtime::Task<ContextResult<PreKeyBundles>> fetch_prekeys_for_identity_check(
        std::vector<corvana_binary::Jid> devices) = 0;
    virtual corvana_runtime::Task<ContextResult<GroupDetails>> resolve_group_info(
        corvana_binary::Jid group) = 0;
    // The LID user of a phone-number user, if known.
    virtual corvana_runtime::Task<std::optional<std::string>> get_lid_for_phone(
        std::string phone_user) = 0;
    // Starts the handling of a changed identity in the background; nothing once the client is gone.
    virtual void notify_identity_change(corvana_binary::Jid user) = 0;
    // Adds `count` to the counter of `kind`; 0 changes nothing.
    virtual void record_metric(std::uint16_t kind, std::uint64_t count) = 0;
    // Runs `step` holding the address's send lock.
    virtual corvana_runtime::Task<void> with_address_lock(
        std::string address, std::function<corvana_runtime::Task<void>()> step) = 0;
};

}  // namespace corvana_core
