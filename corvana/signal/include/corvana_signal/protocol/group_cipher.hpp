#pragma once

// Group messages under sender keys. Each operation loads the name's record, works on that copy
// and writes it back only when it succeeds, so a failure leaves the store as it was. They take no
// locks: callers must not run two of them on one name at the same time (the store's per-name
// locks serve that). Names, plaintexts and message bytes are borrowed until the task completes.

#include <cstdint>
#include <span>
#include <vector>

#include "corvana_signal/address.hpp"
#include "corvana_signal/protocol/sender_key_distribution_message.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_signal::group_cipher {

// The distribution message of the own chain, creating the chain (random 31-bit chain id, random
// chain key, new signing key pair) when the name has no record yet.
SignalTask<SenderKeyDistributionMessage> create_distribution_message(const SenderKeyName& name,
                                                                     SenderKeyStore& store,
                                                                     Rng& rng);

// Adds the sender's chain from its distribution message to the sender's record.
SignalTask<void> process_distribution_message(const SenderKeyName& name,
                                              const SenderKeyDistributionMessage& message,
                                              SenderKeyStore& store);

// Encrypts with the next key of the own newest chain and signs the message; moves the chain and,
// once an iteration reaches it, the record's reservation 64 further. The serialized message.
SignalTask<std::vector<std::uint8_t>> encrypt(const SenderKeyName& name,
                                              std::span<const std::uint8_t> plaintext,
                                              SenderKeyStore& store, Rng& rng);

// Checks the message's signature under the sender's chain of its key id, then decrypts it with
// the key of its iteration.
SignalTask<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> message,
                                              const SenderKeyName& name, SenderKeyStore& store);

}  // namespace corvana_signal::group_cipher
