#include "symmetric_state.hpp"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_noise::detail {

using corvana_runtime::fatal;

namespace {

Key32 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    static const std::uint8_t empty = 0;
    Key32 out{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             data.empty() ? &empty : data.data(), data.size(), out.data(), &length) == nullptr ||
        length != out.size())
        fatal("HMAC-SHA-256 failed");
    return out;
}

std::array<std::uint8_t, 12> nonce_for(std::uint32_t n) {
    return {0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(n >> 24),
            static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

}  // namespace

void wipe(std::span<std::uint8_t> bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

Key32 sha256(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
        fatal("SHA-256 context could not be created");
    for (auto piece : pieces) {
        if (!piece.empty() && EVP_DigestUpdate(ctx, piece.data(), piece.size()) != 1)
            fatal("SHA-256 update failed");
    }
    Key32 out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size())
        fatal("SHA-256 finalisation failed");
    EVP_MD_CTX_free(ctx);
    return out;
}

std::pair<Key32, Key32> hkdf(const Key32& chaining_key, std::span<const std::uint8_t> input) {
    Key32 temp = hmac_sha256(chaining_key, input);
    const std::uint8_t one = 0x01;
    Key32 out1 = hmac_sha256(temp, std::span(&one, 1));
    std::array<std::uint8_t, 33> second_input{};
    std::copy(out1.begin(), out1.end(), second_input.begin());
    second_input[32] = 0x02;
    Key32 out2 = hmac_sha256(temp, second_input);
    wipe(temp);
    wipe(second_input);
    return {out1, out2};
}

SymmetricState::SymmetricState(std::string_view protocol_name) {
    const auto name = std::span(reinterpret_cast<const std::uint8_t*>(protocol_name.data()),
                                protocol_name.size());
    if (name.size() <= h.size())
        std::copy(name.begin(), name.end(), h.begin());
    else
        h = sha256({name});
    ck = h;
    k = h;
}

SymmetricState::~SymmetricState() {
    wipe(h);
    wipe(ck);
    wipe(k);
}

void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
    h = sha256({h, data});
}

std::expected<void, HandshakeError> SymmetricState::mix_key(
    std::span<const std::uint8_t, 32> private_key, std::span<const std::uint8_t, 32> public_key) {
    Key32 scalar{};
    std::copy(private_key.begin(), private_key.end(), scalar.begin());
    scalar = corvana_signal::clamp(scalar);
    auto shared = corvana_signal::crypto::active_provider().x25519(scalar, public_key);
    wipe(scalar);
    using corvana_signal::KeyError;
    const auto kind = shared ? corvana_signal::crypto::ProviderError::BadInput : shared.error();
    const std::string refused = KeyError{KeyError::AgreementFailed{kind}}.to_string();
    if (!shared) return std::unexpected(HandshakeError{HandshakeError::Crypto{refused}});
    // A low-order peer key gives the all-zero secret, which would key the session with
    // nothing secret in it.
    std::uint8_t any = 0;
    for (std::uint8_t b : *shared) any |= b;
    if (any == 0) return std::unexpected(HandshakeError{HandshakeError::Crypto{refused}});
    n = 0;
    auto [out1, out2] = hkdf(ck, *shared);
    wipe(*shared);
    ck = out1;
    k = out2;
    wipe(out1);
    wipe(out2);
    return {};
}

std::expected<std::vector<std::uint8_t>, CryptoError> SymmetricState::encrypt_and_hash(
    std::span<const std::uint8_t> plaintext) {
    if (n == 0xFFFFFFFF) return std::unexpected(CryptoError{CryptoError::CounterExhausted{}});
    const auto nonce = nonce_for(n++);
    std::vector<std::uint8_t> ciphertext;
    ciphertext.reserve(plaintext.size() + corvana_signal::crypto::aes_256_gcm_tag_size);
    if (auto sealed = corvana_signal::crypto::active_provider().aes_256_gcm_encrypt(
            k, nonce, h, plaintext, ciphertext);
        !sealed)
        return std::unexpected(CryptoError{CryptoError::Encrypt{sealed.error()}});
    mix_hash(ciphertext);
    return ciphertext;
}

std::expected<std::vector<std::uint8_t>, CryptoError> SymmetricState::decrypt_and_hash(
    std::span<const std::uint8_t> ciphertext) {
    if (n == 0xFFFFFFFF) return std::unexpected(CryptoError{CryptoError::CounterExhausted{}});
    const auto nonce = nonce_for(n++);
    std::vector<std::uint8_t> plaintext;
    if (auto opened = corvana_signal::crypto::active_provider().aes_256_gcm_decrypt(
            k, nonce, h, ciphertext, plaintext);
        !opened)
        return std::unexpected(CryptoError{CryptoError::Decrypt{opened.error()}});
    mix_hash(ciphertext);
    return plaintext;
}

std::expected<CipherPair, CryptoError> SymmetricState::split() const {
    auto [k1, k2] = hkdf(ck, {});
    const auto& provider = corvana_signal::crypto::active_provider();
    auto first = provider.new_aes_256_gcm(k1);
    auto second = provider.new_aes_256_gcm(k2);
    wipe(k1);
    wipe(k2);
    if (!first) return std::unexpected(CryptoError{CryptoError::Encrypt{first.error()}});
    if (!second) return std::unexpected(CryptoError{CryptoError::Encrypt{second.error()}});
    return CipherPair{std::move(*first), std::move(*second)};
}

}  // namespace corvana_noise::detail
