// Feeds arbitrary bytes to the sender-key code: the stored record's decoder, a group message
// against a chain, and a distribution message added to a full record. The first byte picks the
// reader (by its value modulo the number of readers), the rest is its input. Each gives a value
// or one error; what reads must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/sender_key_distribution_message.hpp"
#include "corvana_signal/protocol/sender_keys.hpp"

using namespace corvana_signal;

namespace {

constexpr WriterToken token{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const KeyPair& signing() {
    static const KeyPair pair = [] {
        std::array<std::uint8_t, 32> bytes{};
        bytes.fill(0x42);
        const PrivateKey key(clamp(bytes));
        return KeyPair{key.public_key(), key};
    }();
    return pair;
}

// A record read twice under the same token needs no fast-forward the second time, so it must
// come back equal.
void record(std::span<const std::uint8_t> input) {
    for (const auto& reader : {std::optional<WriterToken>{}, std::optional<WriterToken>{token}}) {
        auto read = SenderKeyRecord::deserialize(input, reader);
        if (!read) continue;
        if (read->states().size() > max_sender_key_states) __builtin_trap();
        const auto bytes = read->serialize(token);
        auto again = SenderKeyRecord::deserialize(bytes, token);
        if (!again || !(*again == *read)) __builtin_trap();
        (void)read->distribution_message();
    }
}

// A group message on a chain at iteration 5 with a few kept keys; the chain moves at most 2,000.
void message(std::span<const std::uint8_t> input) {
    auto parsed = SenderKeyMessage::deserialize(input);
    if (!parsed) return;
    std::array<std::uint8_t, 32> seed{};
    auto state =
        SenderKeyState::create(parsed->key_id(), 0, seed, signing().public_key, std::nullopt);
    if (!state || !state->get_sender_key(5)) __builtin_trap();
    (void)parsed->verify_signature(signing().public_key);
    const auto before = state->chain_key()->iteration;
    auto key = state->get_sender_key(parsed->iteration());
    if (!key) return;
    if (state->chain_key()->iteration > before + max_sender_key_jump + 1) __builtin_trap();
    if (state->message_keys().size() >= max_sender_message_keys) __builtin_trap();
    std::vector<std::uint8_t> plaintext;
    (void)crypto::active_provider().aes_256_cbc_decrypt(key->cipher_key.bytes, key->iv.bytes,
                                                        parsed->ciphertext(), plaintext);
}

// A distribution added to a record that already holds five chains.
void distribution(std::span<const std::uint8_t> input) {
    auto parsed = SenderKeyDistributionMessage::deserialize(input);
    if (!parsed) return;
    SenderKeyRecord record;
    std::array<std::uint8_t, 32> seed{};
    for (std::uint32_t id = 0; id < max_sender_key_states; ++id)
        if (!record.add_state(3, id, 0, seed, signing().public_key, std::nullopt)) __builtin_trap();
    if (!record.add_state(parsed->message_version(), parsed->key_id(), parsed->iteration(),
                          parsed->chain_key(), parsed->signing_key(), std::nullopt))
        __builtin_trap();
    if (record.states().size() > max_sender_key_states) __builtin_trap();
    auto again = record.distribution_message();
    if (!again || again->key_id() != parsed->key_id()) __builtin_trap();
}

using Reader = void (*)(std::span<const std::uint8_t>);
constexpr Reader readers[] = {record, message, distribution};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    readers[data[0] % std::size(readers)](input);
    return 0;
}
