// One-to-one Signal encryption (chain step, message keys, CBC, message and MAC), session set-up
// and the session record's stored form, each beside the raw OpenSSL work it cannot avoid, so the
// cost of our layer shows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <vector>

#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/ratchet/ratchet.hpp"
#include "corvana_signal/protocol/state/session.hpp"
#include "corvana_signal/rng.hpp"

namespace {

using namespace corvana_signal;
using Bytes = std::vector<std::uint8_t>;

const KeyPair& identity_a() {
    static const KeyPair pair = KeyPair::generate();
    return pair;
}
const KeyPair& identity_b() {
    static const KeyPair pair = KeyPair::generate();
    return pair;
}

SessionState make_state() {
    ratchet::AliceParameters parameters{identity_a(), KeyPair::generate(), identity_b().public_key,
                                        KeyPair::generate().public_key, std::nullopt,
                                        KeyPair::generate().public_key};
    return *ratchet::initialize_alice_session(parameters, system_rng());
}

// What message_encrypt does to the state and the bytes, without the stores.
void layer_encrypt(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    auto session = make_state();
    for (auto _ : state) {
        auto chain = *session.sender_chain_key();
        auto step = *chain.step_with_message_keys();
        const auto keys = step.first.generate_keys();
        Bytes ciphertext;
        ciphertext.reserve((plaintext.size() / 16 + 1) * 16);
        (void)crypto::active_provider().aes_256_cbc_encrypt(keys.cipher_key.bytes, keys.iv.bytes,
                                                            plaintext, ciphertext);
        auto message = SignalMessage::create(3, keys.mac_key.bytes, *session.sender_ratchet_key(),
                                             chain.index, 0, ciphertext, identity_a().public_key,
                                             identity_b().public_key);
        benchmark::DoNotOptimize(message);
        (void)session.set_sender_chain_key(step.second);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}

void hmac(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* data,
          std::size_t length, std::uint8_t* out) {
    unsigned int out_length = 32;
    HMAC(EVP_sha256(), key, static_cast<int>(key_length), data, length, out, &out_length);
}

// The floor: two HMACs for the chain step, three for the 80-byte HKDF, CBC, one HMAC for the MAC.
void raw_encrypt(benchmark::State& state) {
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::array<std::uint8_t, 32> chain{};
    const std::array<std::uint8_t, 32> zero{};
    for (auto _ : state) {
        std::array<std::uint8_t, 32> seed{};
        std::array<std::uint8_t, 32> next{};
        const std::uint8_t one = 1, two = 2;
        hmac(chain.data(), 32, &one, 1, seed.data());
        hmac(chain.data(), 32, &two, 1, next.data());
        std::array<std::uint8_t, 32> prk{};
        hmac(zero.data(), 32, seed.data(), 32, prk.data());
        std::array<std::uint8_t, 96> okm{};
        std::array<std::uint8_t, 64> block{};
        hmac(prk.data(), 32, block.data(), 19, okm.data());
        hmac(prk.data(), 32, okm.data(), 51, okm.data() + 32);
        hmac(prk.data(), 32, okm.data() + 32, 51, okm.data() + 64);
        Bytes out(plaintext.size() + 16 + 80);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, tail = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, okm.data(), okm.data() + 64);
        EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        std::array<std::uint8_t, 32> mac{};
        hmac(okm.data() + 32, 32, out.data(), static_cast<std::size_t>(n + tail), mac.data());
        benchmark::DoNotOptimize(mac);
        chain = next;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plaintext.size()));
}

void layer_session_setup(benchmark::State& state) {
    const auto base = KeyPair::generate();
    const auto signed_pre_key = KeyPair::generate().public_key;
    const auto one_time = KeyPair::generate().public_key;
    for (auto _ : state) {
        ratchet::AliceParameters parameters{identity_a(), base, identity_b().public_key,
                                            signed_pre_key, one_time, signed_pre_key};
        auto session = ratchet::initialize_alice_session(parameters, system_rng());
        benchmark::DoNotOptimize(session);
    }
}

// The floor: the four agreements of X3DH (one more for the first sending chain is in the layer).
void raw_four_agreements(benchmark::State& state) {
    const auto ours = KeyPair::generate().private_key.bytes();
    const auto theirs = KeyPair::generate().public_key.bytes();
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            auto shared = crypto::active_provider().x25519(ours, theirs);
            benchmark::DoNotOptimize(shared);
        }
    }
}

Bytes stored_record() {
    SessionRecord record(make_state());
    for (int i = 0; i < 40; ++i) record.restore_previous_state(99, make_state());
    return record.serialize();
}

void record_decode(benchmark::State& state) {
    const auto bytes = stored_record();
    for (auto _ : state) {
        auto record = SessionRecord::deserialize(bytes);
        benchmark::DoNotOptimize(record);
    }
}

// The generated decoder alone over the same bytes.
void generated_record_decode(benchmark::State& state) {
    const auto bytes = stored_record();
    for (auto _ : state) {
        corvana_proto::DecodeBudget budget;
        auto view = corvana_proto::signal_proto::RecordStructure::decode_view(
            bytes, corvana_proto::DecodeContext::top_level(budget));
        benchmark::DoNotOptimize(view);
    }
}

void record_encode(benchmark::State& state) {
    const auto record = *SessionRecord::deserialize(stored_record());
    Bytes out;
    for (auto _ : state) {
        record.serialize(out);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(layer_encrypt)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(raw_encrypt)->Arg(100)->Arg(1024)->Arg(65536);
BENCHMARK(layer_session_setup);
BENCHMARK(raw_four_agreements);
BENCHMARK(record_decode);
BENCHMARK(generated_record_decode);
BENCHMARK(record_encode);
