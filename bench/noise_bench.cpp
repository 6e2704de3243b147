// Sealing and opening Noise frames through the cipher the socket uses, beside raw OpenSSL
// AES-256-GCM on the same bytes, so the cost of our layer shows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_signal/crypto/provider.hpp"

namespace {

using corvana_core::noise::frame_nonce;

constexpr std::array<std::uint8_t, 32> key = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                              7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

void seal(benchmark::State& state) {
    auto cipher = corvana_signal::crypto::active_provider().new_aes_256_gcm(key).value();
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::uint32_t counter = 0;
    for (auto _ : state) {
        auto sealed = corvana_core::noise::aead_encrypt_counter(*cipher, counter++, plain);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void open(benchmark::State& state) {
    auto cipher = corvana_signal::crypto::active_provider().new_aes_256_gcm(key).value();
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5A);
    const auto sealed = corvana_core::noise::aead_encrypt_counter(*cipher, 0, plain).value();
    for (auto _ : state) {
        std::vector<std::uint8_t> frame = sealed;
        auto opened = cipher->decrypt_in_place(frame_nonce(0), {}, frame);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same work straight on OpenSSL: one context, key set once, nonce per frame.
void openssl_seal(benchmark::State& state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::uint32_t counter = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> out(plain.size() + 16);
        const auto nonce = frame_nonce(counter++);
        int len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
        benchmark::DoNotOptimize(out);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(seal)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(open)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(openssl_seal)->Arg(1024)->Arg(64 * 1024);

}  // namespace
