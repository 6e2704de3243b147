#include "crypto/aes_gcm.hpp"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace corvana_signal::crypto::detail {

namespace {

// EVP counts lengths in int; longer inputs go through in pieces.
constexpr std::size_t max_piece = std::size_t{1} << 30;

bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in,
            std::size_t length) {
    while (length > 0) {
        const std::size_t n = std::min(length, max_piece);
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, static_cast<int>(n))
                               : EVP_DecryptUpdate(ctx, out, &written, in, static_cast<int>(n));
        if (ok != 1 || written != static_cast<int>(n)) return false;
        if (out != nullptr) out += n;
        in += n;
        length -= n;
    }
    return true;
}

bool feed_associated_data(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> aad) {
    return update(ctx, encrypt, nullptr, aad.data(), aad.size());
}

}  // namespace

std::expected<std::unique_ptr<OpenSslAes256Gcm>, ProviderError> OpenSslAes256Gcm::create(
    Aes256GcmKey key) {
    std::unique_ptr<OpenSslAes256Gcm> cipher(new OpenSslAes256Gcm());
    cipher->encrypt_ = EVP_CIPHER_CTX_new();
    cipher->decrypt_ = EVP_CIPHER_CTX_new();
    if (cipher->encrypt_ == nullptr || cipher->decrypt_ == nullptr ||
        EVP_EncryptInit_ex(cipher->encrypt_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(cipher->decrypt_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) !=
            1) {
        ERR_clear_error();
        return std::unexpected(ProviderError::BackendFailed);
    }
    return cipher;
}

OpenSslAes256Gcm::~OpenSslAes256Gcm() {
    // Freeing a context cleanses its key schedule.
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
}

std::expected<void, ProviderError> OpenSslAes256Gcm::seal(
    Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
    std::span<std::uint8_t> data, std::span<std::uint8_t, aes_256_gcm_tag_size> tag) {
    std::array<std::uint8_t, 16> unused{};
    int final_length = 0;
    if (EVP_EncryptInit_ex(encrypt_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !feed_associated_data(encrypt_, true, associated_data) ||
        !update(encrypt_, true, data.data(), data.data(), data.size()) ||
        EVP_EncryptFinal_ex(encrypt_, unused.data(), &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(encrypt_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                            tag.data()) != 1) {
        ERR_clear_error();
        return std::unexpected(ProviderError::BackendFailed);
    }
    return {};
}

std::expected<void, ProviderError> OpenSslAes256Gcm::open(
    Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
    std::span<std::uint8_t> data, std::span<const std::uint8_t, aes_256_gcm_tag_size> tag) {
    std::array<std::uint8_t, aes_256_gcm_tag_size> expected_tag{};
    std::copy(tag.begin(), tag.end(), expected_tag.begin());
    if (EVP_DecryptInit_ex(decrypt_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !feed_associated_data(decrypt_, false, associated_data) ||
        !update(decrypt_, false, data.data(), data.data(), data.size()) ||
        EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected_tag.size()),
                            expected_tag.data()) != 1) {
        ERR_clear_error();
        OPENSSL_cleanse(data.data(), data.size());
        return std::unexpected(ProviderError::BackendFailed);
    }
    std::array<std::uint8_t, 16> unused{};
    int final_length = 0;
    if (EVP_DecryptFinal_ex(decrypt_, unused.data(), &final_length) != 1) {
        ERR_clear_error();
        // Unauthenticated plaintext must not linger in the caller's buffer.
        OPENSSL_cleanse(data.data(), data.size());
        return std::unexpected(ProviderError::AuthFailed);
    }
    return {};
}

std::expected<void, ProviderError> OpenSslAes256Gcm::encrypt_in_place(
    Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
    std::vector<std::uint8_t>& buffer) {
    const std::size_t length = buffer.size();
    buffer.resize(length + aes_256_gcm_tag_size);
    const std::span<std::uint8_t> all(buffer);
    auto sealed = seal(nonce, associated_data, all.first(length),
                       all.subspan(length).first<aes_256_gcm_tag_size>());
    if (!sealed) buffer.resize(length);
    return sealed;
}

std::expected<void, ProviderError> OpenSslAes256Gcm::decrypt_in_place(
    Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
    std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < aes_256_gcm_tag_size) return std::unexpected(ProviderError::BadInput);
    const std::size_t length = buffer.size() - aes_256_gcm_tag_size;
    const std::span<std::uint8_t> all(buffer);
    auto opened = open(nonce, associated_data, all.first(length),
                       all.subspan(length).first<aes_256_gcm_tag_size>());
    if (opened) buffer.resize(length);
    return opened;
}

}  // namespace corvana_signal::crypto::detail
