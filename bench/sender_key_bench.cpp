// Group messages under sender keys: decrypting one (parse, signature check, chain step, key
// derivation, AES-CBC) beside the raw Ed25519 verification and AES-CBC decryption it cannot avoid,
// and encrypting one, so the cost of our layer shows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/sender_keys.hpp"

namespace {

using namespace corvana_signal;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t prepared = 256;

struct Chain {
    KeyPair signing = KeyPair::generate();
    SenderKeyState start;
    std::vector<Bytes> messages;

    explicit Chain(std::size_t size) {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(0x11);
        start = *SenderKeyState::create(7, 0, seed, signing.public_key, signing.private_key);
        const Bytes plaintext(size, 0x5A);
        SenderKeyState sender = start;
        for (std::uint32_t i = 0; i < prepared; ++i) {
            const auto key = *sender.get_sender_key(i);
            Bytes ciphertext;
            (void)crypto::active_provider().aes_256_cbc_encrypt(key.cipher_key.bytes, key.iv.bytes,
                                                                plaintext, ciphertext);
            const auto message = SenderKeyMessage::create(7, i, ciphertext, signing.private_key);
            messages.emplace_back(message.serialized().begin(), message.serialized().end());
        }
    }
};

// What group_cipher::decrypt does to a loaded state and the bytes, in order, without the store.
void layer_decrypt(benchmark::State& state) {
    Chain chain(static_cast<std::size_t>(state.range(0)));
    SenderKeyState receiver = chain.start;
    std::uint32_t i = 0;
    for (auto _ : state) {
        if (i == prepared) {
            state.PauseTiming();
            receiver = chain.start;
            i = 0;
            state.ResumeTiming();
        }
        auto message = *SenderKeyMessage::deserialize(chain.messages[i]);
        const auto whole = message.serialized();
        if (!receiver.verify_signature(whole.first(whole.size() - 64), whole.last<64>()))
            state.SkipWithError("signature");
        const auto keys = *receiver.get_sender_key(message.iteration());
        Bytes plaintext;
        (void)crypto::active_provider().aes_256_cbc_decrypt(keys.cipher_key.bytes, keys.iv.bytes,
                                                            message.ciphertext(), plaintext);
        benchmark::DoNotOptimize(plaintext);
        ++i;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

// The unavoidable work: one Ed25519 verification over the same bytes and one AES-256-CBC pass.
// `sodium` verifies with libsodium; otherwise with OpenSSL's Ed25519, the primitive the XEdDSA
// check runs on, so the difference between the two is the primitive's and not our layer's.
void raw_verify_and_cbc(benchmark::State& state, bool sodium) {
    Chain chain(static_cast<std::size_t>(state.range(0)));
    std::array<std::uint8_t, 32> ed_public{};
    std::array<std::uint8_t, 64> ed_secret{};
    crypto_sign_ed25519_keypair(ed_public.data(), ed_secret.data());
    const Bytes& message = chain.messages[0];
    const std::size_t signed_length = message.size() - 64;
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), signed_length,
                                 ed_secret.data());
    const auto parsed = *SenderKeyMessage::deserialize(message);
    const auto ciphertext = parsed.ciphertext();
    SenderKeyState copy = chain.start;
    const auto keys = *copy.get_sender_key(0);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes plaintext(ciphertext.size() + 16);
    for (auto _ : state) {
        bool valid = false;
        if (sodium) {
            valid = crypto_sign_ed25519_verify_detached(signature.data(), message.data(),
                                                        signed_length, ed_public.data()) == 0;
        } else {
            EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, ed_public.data(),
                                                        ed_public.size());
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            valid = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(md, signature.data(), signature.size(), message.data(),
                                     signed_length) == 1;
            EVP_MD_CTX_free(md);
            EVP_PKEY_free(key);
        }
        if (!valid) state.SkipWithError("signature");
        int length = 0;
        int final_length = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.cipher_key.bytes.data(),
                           keys.iv.bytes.data());
        EVP_DecryptUpdate(ctx, plaintext.data(), &length, ciphertext.data(),
                          static_cast<int>(ciphertext.size()));
        EVP_DecryptFinal_ex(ctx, plaintext.data() + length, &final_length);
        benchmark::DoNotOptimize(plaintext);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
void raw_openssl_verify_and_cbc(benchmark::State& state) {
    raw_verify_and_cbc(state, false);
}
void raw_sodium_verify_and_cbc(benchmark::State& state) {
    raw_verify_and_cbc(state, true);
}

// A message after a gap of 100: the skipped keys are kept.
void layer_decrypt_after_gap(benchmark::State& state) {
    Chain chain(1024);
    for (auto _ : state) {
        state.PauseTiming();
        SenderKeyState receiver = chain.start;
        state.ResumeTiming();
        auto message = *SenderKeyMessage::deserialize(chain.messages[100]);
        const auto whole = message.serialized();
        if (!receiver.verify_signature(whole.first(whole.size() - 64), whole.last<64>()))
            state.SkipWithError("signature");
        const auto keys = *receiver.get_sender_key(message.iteration());
        Bytes plaintext;
        (void)crypto::active_provider().aes_256_cbc_decrypt(keys.cipher_key.bytes, keys.iv.bytes,
                                                            message.ciphertext(), plaintext);
        benchmark::DoNotOptimize(plaintext);
    }
}

// What group_cipher::encrypt does to the own state and the bytes, without the store.
void layer_encrypt(benchmark::State& state) {
    Chain chain(16);
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    SenderKeyState sender = chain.start;
    const auto signing = *sender.signing_key_private();
    Bytes ciphertext;
    for (auto _ : state) {
        const auto iteration = sender.chain_key()->iteration;
        auto step = *sender_chain_key_step(*sender.chain_key());
        const auto key = sender.chain_key()->sender_message_key(iteration, step.message_seed);
        ciphertext.clear();
        (void)crypto::active_provider().aes_256_cbc_encrypt(key.cipher_key.bytes, key.iv.bytes,
                                                            plaintext, ciphertext);
        auto message = SenderKeyMessage::create(7, iteration, ciphertext, signing);
        benchmark::DoNotOptimize(message);
        sender.set_chain_key(std::move(step.next));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}

// A stored record of five chains with 2,000 kept keys, read and written back.
void record_round_trip(benchmark::State& state) {
    SenderKeyRecord record;
    std::array<std::uint8_t, 32> seed{};
    for (std::uint32_t id = 0; id < 5; ++id)
        (void)record.add_state(3, id, 0, seed, KeyPair::generate().public_key, std::nullopt);
    (void)record.states().front().get_sender_key(2000);
    const auto bytes = record.serialize();
    for (auto _ : state) {
        auto read = SenderKeyRecord::deserialize(bytes);
        benchmark::DoNotOptimize(read->serialize());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(layer_decrypt)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(raw_openssl_verify_and_cbc)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(raw_sodium_verify_and_cbc)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(layer_decrypt_after_gap);
BENCHMARK(layer_encrypt)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(record_round_trip);
