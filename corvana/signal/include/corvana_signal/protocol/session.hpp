#pragma once

// Building the first session with a remote device: from its fetched pre-key bundle (the
// initiator) or from its incoming pre-key message (the responder).

#include <cstdint>
#include <memory>
#include <optional>

#include "corvana_signal/address.hpp"
#include "corvana_signal/prekey_bundle.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal {

class Rng;

namespace session {

// Checks the identity and the signed pre-key's signature, runs X3DH, stores the new session as
// current with its pending pre-key message. True when saving the bundle's identity replaced a
// different key stored for the address. Borrowed arguments must live until the task completes.
SignalTask<bool> process_prekey_bundle(const ProtocolAddress& address,
                                       std::shared_ptr<SessionStore> session_store,
                                       IdentityStore& identity_store, const PreKeyBundle& bundle,
                                       Rng& rng);

// Installs the session a pre-key message starts in `record` (the caller's checkout) and gives
// the one-time pre-key it used, for the caller to delete once the message is decrypted. A message
// whose session is already known changes nothing and gives none.
SignalTask<std::optional<std::uint32_t>> process_prekey(const PreKeySignalMessage& message,
                                                        const ProtocolAddress& address,
                                                        SessionRecord& record,
                                                        IdentityStore& identity_store,
                                                        PreKeyStore& pre_key_store,
                                                        SignedPreKeyStore& signed_pre_key_store);

}  // namespace session
}  // namespace corvana_signal
