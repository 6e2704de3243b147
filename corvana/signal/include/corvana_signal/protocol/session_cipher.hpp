#pragma once

// Encryption of one-to-one messages with the current session of a device address.

#include <memory>
#include <span>

#include "corvana_signal/address.hpp"
#include "corvana_signal/protocol/ciphertext_message.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal {

namespace session_cipher {

// Checks trust, encrypts with the next key of the sending chain, saves the remote identity, then
// advances the chain and the record's reservation. The checkout is committed whatever happened
// after it was opened; a failed commit wins over the result. The plaintext, the address and the
// identity store are borrowed until the task completes.
SignalTask<CiphertextMessage> message_encrypt(std::span<const std::uint8_t> plaintext,
                                              const ProtocolAddress& remote_address,
                                              std::shared_ptr<SessionStore> session_store,
                                              IdentityStore& identity_store);

}  // namespace session_cipher
}  // namespace corvana_signal
