// One-to-one Signal decryption of a message (MAC check, chain step or kept key, message keys, CBC)
// through the decrypt transaction, in order, out of order and with a ratchet step, each beside the
// raw OpenSSL work it cannot avoid. Transactions are dropped, not committed, so every iteration
// decrypts the same message against the same record.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <vector>

#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/ratchet/ratchet.hpp"
#include "corvana_signal/protocol/session_decrypt.hpp"
#include "corvana_signal/protocol/state/session.hpp"
#include "corvana_signal/rng.hpp"

namespace {

using namespace corvana_signal;
using Bytes = std::vector<std::uint8_t>;

// Two sessions of one X3DH agreement: the sender's and the receiver's.
struct SessionPair {
    KeyPair alice_identity = KeyPair::generate();
    KeyPair bob_identity = KeyPair::generate();
    SessionState alice;
    SessionRecord bob;
    ProtocolAddress address{"555@lid", DeviceId{}};

    SessionPair() {
        const auto base = KeyPair::generate();
        const auto signed_pre_key = KeyPair::generate();
        ratchet::AliceParameters a{alice_identity, base, bob_identity.public_key, signed_pre_key.public_key,
                                   std::nullopt, signed_pre_key.public_key};
        alice = *ratchet::initialize_alice_session(a, system_rng());
        ratchet::BobParameters b{bob_identity, signed_pre_key, std::nullopt, signed_pre_key,
                                 alice_identity.public_key, base.public_key};
        bob = SessionRecord(*ratchet::initialize_bob_session(b));
    }

    // The sender's next message on its current chain.
    SignalMessage send(const Bytes& plaintext) {
        auto chain = *alice.sender_chain_key();
        auto step = *chain.step_with_message_keys();
        const auto keys = step.first.generate_keys();
        Bytes ciphertext;
        (void)crypto::active_provider().aes_256_cbc_encrypt(keys.cipher_key.bytes, keys.iv.bytes, plaintext,
                                                            ciphertext);
        auto message = *SignalMessage::create(3, keys.mac_key.bytes, *alice.sender_ratchet_key(), chain.index, 0,
                                              ciphertext, alice_identity.public_key, bob_identity.public_key);
        (void)alice.set_sender_chain_key(step.second);
        return message;
    }

    void receive(const SignalMessage& message) {
        auto transaction = session_cipher::decrypt_from_record(address, bob, DecryptInput::borrowed(message),
                                                               CiphertextMessageType::Whisper, system_rng());
        std::move(*transaction).commit();
    }
};

void run(benchmark::State& state, SessionPair& pair, const SignalMessage& message, std::size_t size) {
    for (auto _ : state) {
        auto transaction = session_cipher::decrypt_from_record(pair.address, pair.bob, DecryptInput::borrowed(message),
                                                               CiphertextMessageType::Whisper, system_rng());
        benchmark::DoNotOptimize(transaction);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The next message of the receiving chain: no snapshot, the chain advance deferred to the commit.
void layer_decrypt_in_order(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    SessionPair pair;
    pair.receive(pair.send(plaintext));
    const auto message = pair.send(plaintext);
    run(state, pair, message, plaintext.size());
}

// One message skipped: its key is kept, the state changed under a snapshot and rolled back.
void layer_decrypt_out_of_order(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    SessionPair pair;
    pair.receive(pair.send(plaintext));
    (void)pair.send(plaintext);
    const auto message = pair.send(plaintext);
    run(state, pair, message, plaintext.size());
}

// A new ratchet key: a receiving chain, a fresh key pair and a new sending chain (two agreements).
void layer_decrypt_after_ratchet(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    SessionPair pair;
    const auto message = pair.send(plaintext);
    run(state, pair, message, plaintext.size());
}

void hmac(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* data, std::size_t length,
          std::uint8_t* out) {
    unsigned int out_length = 32;
    HMAC(EVP_sha256(), key, static_cast<int>(key_length), data, length, out, &out_length);
}

// The floor of an in-order message: the chain step, the 80-byte HKDF, the MAC over both identities
// and the message, and CBC into a fresh output.
void raw_decrypt(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    const std::array<std::uint8_t, 32> chain{};
    const std::array<std::uint8_t, 32> zero{};
    std::array<std::uint8_t, 96> okm{};
    {
        std::array<std::uint8_t, 64> block{};
        hmac(zero.data(), 32, block.data(), 32, okm.data());
    }
    Bytes ciphertext(plaintext.size() + 16);
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, tail = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, okm.data(), okm.data() + 64);
        EVP_EncryptUpdate(ctx, ciphertext.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
        EVP_EncryptFinal_ex(ctx, ciphertext.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        ciphertext.resize(static_cast<std::size_t>(n + tail));
    }
    Bytes mac_input(66 + ciphertext.size() + 45, 0x05);
    for (auto _ : state) {
        std::array<std::uint8_t, 32> seed{};
        std::array<std::uint8_t, 32> next{};
        const std::uint8_t one = 1, two = 2;
        hmac(chain.data(), 32, &one, 1, seed.data());
        hmac(chain.data(), 32, &two, 1, next.data());
        std::array<std::uint8_t, 32> prk{};
        hmac(zero.data(), 32, seed.data(), 32, prk.data());
        std::array<std::uint8_t, 64> block{};
        hmac(prk.data(), 32, block.data(), 19, okm.data());
        hmac(prk.data(), 32, okm.data(), 51, okm.data() + 32);
        hmac(prk.data(), 32, okm.data() + 32, 51, okm.data() + 64);
        std::array<std::uint8_t, 32> mac{};
        hmac(okm.data() + 32, 32, mac_input.data(), mac_input.size(), mac.data());
        Bytes out(ciphertext.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, tail = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, okm.data(), okm.data() + 64);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, out.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size()));
        EVP_DecryptFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(mac);
        benchmark::DoNotOptimize(next);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}

// The floor of a ratchet step on top: two agreements and a key pair's public key.
void raw_ratchet_agreements(benchmark::State& state) {
    const auto ours = KeyPair::generate().private_key.bytes();
    const auto theirs = KeyPair::generate().public_key.bytes();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            auto shared = crypto::active_provider().x25519(ours, theirs);
            benchmark::DoNotOptimize(shared);
        }
        auto fresh = KeyPair::generate();
        benchmark::DoNotOptimize(fresh);
    }
}

}  // namespace

BENCHMARK(layer_decrypt_in_order)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(layer_decrypt_out_of_order)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(layer_decrypt_after_ratchet)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(raw_decrypt)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(raw_ratchet_agreements);
