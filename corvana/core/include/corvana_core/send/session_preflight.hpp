#pragma once

// What the send path asks of a device's session before it encrypts: whether the next message
// would be a pre-key message (which must carry the device identity), and whether a session exists
// at all when the batched lookup failed.

#include <cstdint>
#include <expected>
#include <memory>

#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/address.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_core {

namespace dm {

// True when the address has no session, its record has no current session, or that session still
// waits for its first answer. The record is put back unchanged. The address is borrowed until the
// task completes.
corvana_runtime::Task<std::expected<bool, corvana_runtime::Error>> needs_prekey_message(
    std::shared_ptr<corvana_signal::SessionStore> session_store, const corvana_signal::ProtocolAddress& address);

}  // namespace dm

namespace send::encrypt {

// Told about a failed session lookup before the failure goes back to the caller.
class SessionLookupFailureHook {
  public:
    virtual ~SessionLookupFailureHook() = default;
    virtual void on_failure(std::uint8_t code) = 0;
};

// The store's answer, from memory when it has one at once. A failure is passed to the hook with
// the code 2 and returned as a general error. Both references are borrowed until the task completes.
corvana_runtime::Task<std::expected<bool, corvana_runtime::Error>> device_has_session(
    corvana_signal::SessionStore& session_store, const corvana_signal::ProtocolAddress& address,
    SessionLookupFailureHook& on_failure);

}  // namespace send::encrypt

}  // namespace corvana_core
