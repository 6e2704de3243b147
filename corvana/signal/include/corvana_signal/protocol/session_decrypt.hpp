#pragma once

// Decryption of one-to-one messages with the sessions a device's record holds: the current state
// first, then the archived ones, newest first. Each decryption is staged in a `DecryptTransaction`
// and runs under a checkout of the record, so the store ends with the committed change or with
// the record as it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "corvana_signal/address.hpp"
#include "corvana_signal/protocol/ciphertext_message.hpp"
#include "corvana_signal/protocol/decrypt_transaction.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal {

class Rng;

// The summary lines of one candidate state of a failed decryption: `state` is the state, or the
// text of why it could not be read; `error` is what its attempt failed with, when it was tried.
void append_session_summary(std::vector<std::string>& lines, std::size_t candidate,
                            const std::variant<const SessionState*, std::string_view>& state,
                            const SignalProtocolError* error);

namespace session_cipher {

// What the lookup of the message's receiving chain found: none, an open chain's key, or only the
// index of a closed chain.
using ReceiverChainLookup = std::optional<ReceiverChainKey>;

struct ChainKeyOutcome {
    ChainKey chain_key;
    // A receiving chain was added; the ratchet step then sets `root_key` and `previous_counter`.
    bool created = false;
    std::optional<RootKey> root_key;
    std::uint32_t previous_counter = 0;
};

// Tries the record's current state, then its archived states; a successful attempt gives a live
// transaction on `record`. Every failure leaves the record as it was, except that an archived
// entry that cannot be decoded is dropped.
SignalResult<DecryptTransaction> decrypt_from_record(const ProtocolAddress& address,
                                                     SessionRecord& record, DecryptInput input,
                                                     CiphertextMessageType type, Rng& rng);

// One state's attempt; after a failure the state is as before the call.
SignalResult<StateDecryptOutcome> decrypt_with_state(CurrentOrPrevious which, SessionState& state,
                                                     DecryptInput input, CiphertextMessageType type,
                                                     const ProtocolAddress& address, Rng& rng);

SignalResult<ChainKeyOutcome> get_or_create_chain_key(SessionState& state,
                                                      const PublicKey& their_ratchet_key,
                                                      const ProtocolAddress& address,
                                                      const ReceiverChainLookup& lookup);

// The message key of `counter`: a kept one below the chain's index, else derived after keeping the
// skipped ones, up to 2,000 ahead (25,000 in a session with oneself).
SignalResult<MessageKeyGenerator> get_or_create_message_key(SessionState& state,
                                                            const PublicKey& their_ratchet_key,
                                                            const ProtocolAddress& address,
                                                            CiphertextMessageType type,
                                                            const ChainKey& chain_key,
                                                            std::uint32_t counter);

// Checks the MAC with the state's identities, then decrypts the body; an owned input is consumed
// once its MAC has been verified.
SignalResult<Plaintext> decrypt_with_message_keys(CurrentOrPrevious which, const SessionState& state,
                                                  DecryptInput input, CiphertextMessageType type,
                                                  const ProtocolAddress& address,
                                                  const MessageKeyGenerator& keys);

// AES-256-CBC of a borrowed message's body into the thread's reusable buffer, which becomes the
// plaintext. A failure carries the text "failed to decrypt" when the ciphertext was rejected, and
// no text when the key or IV has the wrong length.
std::expected<Plaintext, std::optional<std::string_view>> decrypt_message_body(
    const SignalMessage& message, std::span<const std::uint8_t> cipher_key,
    std::span<const std::uint8_t> iv);

// The multi-line description of why no state decrypted a message.
std::string describe_decrypt_failure(const ProtocolAddress& address,
                                     std::span<const SignalProtocolError> failures,
                                     const SessionRecord& record, const SignalMessage& message);

// One line about a failed attempt: debug for a duplicate, warning otherwise.
void log_state_failure(CiphertextMessageType type, const ProtocolAddress& address,
                       const SignalMessage& message, const SessionState& state,
                       const SignalProtocolError& error);

// A `Whisper` message under a checkout of the sender's record: decrypt, check trust (not for an
// archived state), save the identity, commit. Borrowed arguments live until the task completes.
SignalTask<Plaintext> decrypt_whisper_message(DecryptInput input, const ProtocolAddress& address,
                                              std::shared_ptr<SessionStore> session_store,
                                              IdentityStore& identity_store, Rng& rng);

struct PreKeyDecryptResult {
    Plaintext plaintext;
    // The one-time pre-key the message used; the caller deletes it once the session is stored.
    std::optional<std::uint32_t> pre_key_id;
};

// A pre-key message: build (or find) its session, decrypt the inner message, save the identity,
// commit. Any failure leaves the store as it was, also without a record.
SignalTask<PreKeyDecryptResult> decrypt_prekey_message(const PreKeySignalMessage& message,
                                                       const ProtocolAddress& address,
                                                       std::shared_ptr<SessionStore> session_store,
                                                       IdentityStore& identity_store,
                                                       PreKeyStore& pre_key_store,
                                                       SignedPreKeyStore& signed_pre_key_store,
                                                       Rng& rng);
// As above for an envelope holding a pre-key message, decrypted in place.
SignalTask<PreKeyDecryptResult> decrypt_prekey_message(OwnedCiphertext& envelope,
                                                       const ProtocolAddress& address,
                                                       std::shared_ptr<SessionStore> session_store,
                                                       IdentityStore& identity_store,
                                                       PreKeyStore& pre_key_store,
                                                       SignedPreKeyStore& signed_pre_key_store,
                                                       Rng& rng);

// The plaintext and, for a pre-key message, the one-time pre-key it used.
struct DecryptedMessage {
    Plaintext plaintext;
    std::optional<std::uint32_t> pre_key_id;
};

// Decrypts a `Whisper` or `PreKey` message from `address`; any other kind fails with
// `InvalidArgument` before a store is touched.
SignalTask<DecryptedMessage> message_decrypt(const CiphertextMessage& message,
                                             const ProtocolAddress& address,
                                             std::shared_ptr<SessionStore> session_store,
                                             IdentityStore& identity_store,
                                             PreKeyStore& pre_key_store,
                                             SignedPreKeyStore& signed_pre_key_store, Rng& rng);
// As above, decrypting the envelope in place; a consumed envelope fails with `InvalidArgument`.
SignalTask<DecryptedMessage> message_decrypt_owned(OwnedCiphertext& envelope,
                                                   const ProtocolAddress& address,
                                                   std::shared_ptr<SessionStore> session_store,
                                                   IdentityStore& identity_store,
                                                   PreKeyStore& pre_key_store,
                                                   SignedPreKeyStore& signed_pre_key_store,
                                                   Rng& rng);

}  // namespace session_cipher
}  // namespace corvana_signal
