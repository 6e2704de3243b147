#include "corvana_signal/crypto/provider.hpp"

#include <algorithm>
#include <atomic>

#include <memory>

#include <openssl/evp.h>

#include "crypto/aes_gcm.hpp"
#include "curve25519.hpp"

namespace corvana_signal::crypto {

std::string_view to_string(ProviderError error) {
    switch (error) {
        case ProviderError::BadInput:
            return "bad key/iv/nonce size or malformed input";
        case ProviderError::AuthFailed:
            return "authentication tag verification failed";
        case ProviderError::BackendFailed:
            return "provider backend reported failure";
    }
    return "";
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Raw CBC over whole blocks; padding is added and checked here, not by OpenSSL.
bool cbc_blocks(bool encrypt, Aes256CbcKey key, Aes256CbcIv iv, const std::uint8_t* in,
                std::size_t length, std::uint8_t* out) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    int written = 0;
    if (length > 0 &&
        EVP_CipherUpdate(ctx.get(), out, &written, in, static_cast<int>(length)) != 1)
        return false;
    int final_written = 0;
    return EVP_CipherFinal_ex(ctx.get(), out + written, &final_written) == 1;
}

}  // namespace

std::expected<void, ProviderError> DefaultCryptoProvider::aes_256_cbc_encrypt(
    Aes256CbcKey key, Aes256CbcIv iv, std::span<const std::uint8_t> plaintext,
    std::vector<std::uint8_t>& output) const {
    const std::size_t pad = 16 - plaintext.size() % 16;
    const std::size_t start = output.size();
    output.insert(output.end(), plaintext.begin(), plaintext.end());
    output.insert(output.end(), pad, static_cast<std::uint8_t>(pad));
    if (!cbc_blocks(true, key, iv, output.data() + start, output.size() - start,
                    output.data() + start)) {
        output.resize(start);
        return std::unexpected(ProviderError::BackendFailed);
    }
    return {};
}

std::expected<void, ProviderError> DefaultCryptoProvider::aes_256_cbc_decrypt(
    Aes256CbcKey key, Aes256CbcIv iv, std::span<const std::uint8_t> ciphertext,
    std::vector<std::uint8_t>& output) const {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0)
        return std::unexpected(ProviderError::BadInput);
    output.assign(ciphertext.begin(), ciphertext.end());
    return aes_256_cbc_decrypt_in_place(key, iv, output);
}

std::expected<void, ProviderError> DefaultCryptoProvider::aes_256_cbc_decrypt_in_place(
    Aes256CbcKey key, Aes256CbcIv iv, std::vector<std::uint8_t>& buffer) const {
    if (buffer.empty() || buffer.size() % 16 != 0) return std::unexpected(ProviderError::BadInput);
    if (!cbc_blocks(false, key, iv, buffer.data(), buffer.size(), buffer.data()))
        return std::unexpected(ProviderError::BadInput);
    const std::uint8_t pad = buffer.back();
    if (pad < 1 || pad > 16) return std::unexpected(ProviderError::BadInput);
    for (std::size_t i = buffer.size() - pad; i < buffer.size(); ++i)
        if (buffer[i] != pad) return std::unexpected(ProviderError::BadInput);
    buffer.resize(buffer.size() - pad);
    return {};
}

std::string_view debug_string(ProviderError error) {
    switch (error) {
        case ProviderError::BadInput: return "BadInput";
        case ProviderError::AuthFailed: return "AuthFailed";
        case ProviderError::BackendFailed: return "BackendFailed";
    }
    return "";
}

std::expected<void, ProviderError> DefaultCryptoProvider::aes_256_gcm_encrypt(
    Aes256GcmKey key, Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
    std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& output) const {
    auto cipher = detail::OpenSslAes256Gcm::create(key);
    if (!cipher) return std::unexpected(cipher.error());
    const std::size_t start = output.size();
    output.insert(output.end(), plaintext.begin(), plaintext.end());
    output.resize(output.size() + aes_256_gcm_tag_size);
    const std::span<std::uint8_t> added = std::span<std::uint8_t>(output).subspan(start);
    auto sealed = (*cipher)->seal(nonce, associated_data, added.first(plaintext.size()),
                                  added.subspan(plaintext.size()).first<aes_256_gcm_tag_size>());
    if (!sealed) output.resize(start);
    return sealed;
}

std::expected<void, ProviderError> DefaultCryptoProvider::aes_256_gcm_decrypt(
    Aes256GcmKey key, Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
    std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& output) const {
    if (ciphertext.size() < aes_256_gcm_tag_size) return std::unexpected(ProviderError::BadInput);
    auto cipher = detail::OpenSslAes256Gcm::create(key);
    if (!cipher) return std::unexpected(cipher.error());
    const std::size_t length = ciphertext.size() - aes_256_gcm_tag_size;
    const std::size_t start = output.size();
    output.insert(output.end(), ciphertext.begin(), ciphertext.begin() + length);
    auto opened =
        (*cipher)->open(nonce, associated_data, std::span<std::uint8_t>(output).subspan(start),
                        ciphertext.subspan(length).first<aes_256_gcm_tag_size>());
    if (!opened) output.resize(start);
    return opened;
}

std::expected<std::array<std::uint8_t, 32>, ProviderError> DefaultCryptoProvider::x25519(
    X25519Key private_key, X25519Key public_key) const {
    ::corvana_signal::detail::Bytes32 scalar{};
    ::corvana_signal::detail::Bytes32 u{};
    std::copy(private_key.begin(), private_key.end(), scalar.begin());
    std::copy(public_key.begin(), public_key.end(), u.begin());
    auto shared = ::corvana_signal::detail::x25519(scalar, u);
    ::corvana_signal::detail::wipe(scalar);
    return shared;
}

std::expected<std::unique_ptr<Aes256GcmCipher>, ProviderError>
DefaultCryptoProvider::new_aes_256_gcm(Aes256GcmKey key) const {
    auto cipher = detail::OpenSslAes256Gcm::create(key);
    if (!cipher) return std::unexpected(cipher.error());
    return std::unique_ptr<Aes256GcmCipher>(std::move(*cipher));
}

namespace {

std::atomic<const CryptoProvider*> active_slot{nullptr};

}  // namespace

const CryptoProvider& active_provider() {
    const CryptoProvider* provider = active_slot.load(std::memory_order_acquire);
    if (provider != nullptr) return *provider;
    static const DefaultCryptoProvider built_in;
    const CryptoProvider* expected = nullptr;
    // Whoever fills the slot first wins; a racing install or first use sees the winner.
    if (active_slot.compare_exchange_strong(expected, &built_in, std::memory_order_acq_rel))
        return built_in;
    return *expected;
}

bool install_provider(const CryptoProvider& provider) {
    const CryptoProvider* expected = nullptr;
    return active_slot.compare_exchange_strong(expected, &provider, std::memory_order_acq_rel);
}

}  // namespace corvana_signal::crypto
