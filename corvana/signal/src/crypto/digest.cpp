#include "corvana_signal/crypto/digest.hpp"

#include <utility>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "corvana_runtime/fatal.hpp"

namespace corvana_signal::crypto {

namespace {

// Only allocation failure or a broken library makes these fail.
void check(int ok, std::string_view what) {
    if (ok != 1) corvana_runtime::fatal(what);
}

EVP_MD_CTX* new_digest(const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) corvana_runtime::fatal("digest context allocation failed");
    check(EVP_DigestInit_ex(ctx, md, nullptr), "digest initialisation failed");
    return ctx;
}

template <std::size_t N>
std::array<std::uint8_t, N> finish_digest(EVP_MD_CTX* ctx, const EVP_MD* md) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(ctx, out.data(), &length), "digest finalisation failed");
    check(EVP_DigestInit_ex(ctx, md, nullptr), "digest initialisation failed");
    return out;
}

// Fetched once: a fetch per call costs more than a short HMAC.
EVP_MAC* hmac_algorithm() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) corvana_runtime::fatal("HMAC is not available");
    return mac;
}

EVP_KDF* hkdf_algorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) corvana_runtime::fatal("HKDF is not available");
    return kdf;
}

}  // namespace

Sha256Digest sha256_digest(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int length = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr),
          "SHA-256 failed");
    return out;
}

Sha256Digest sha256_concat(std::span<const std::uint8_t> data) { return sha256_digest(data); }

std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message) {
    HmacSha256 mac(key);
    mac.update(message);
    const Sha256Digest digest = mac.finalize();
    return {digest.begin(), digest.end()};
}

std::expected<void, InvalidHkdfLength> hkdf_sha256(
    std::span<const std::uint8_t> ikm, std::optional<std::span<const std::uint8_t>> salt,
    std::span<const std::uint8_t> info, std::span<std::uint8_t> output) {
    if (output.empty() || output.size() > hkdf_sha256_max_length)
        return std::unexpected(InvalidHkdfLength{});
    static constexpr std::array<std::uint8_t, 32> zero_salt{};
    const std::span<const std::uint8_t> salt_bytes = salt ? *salt : zero_salt;

    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdf_algorithm());
    if (ctx == nullptr) corvana_runtime::fatal("HKDF context allocation failed");
    // OpenSSL takes the parameters as non-const pointers but does not write through them.
    auto octets = [](const char* name, std::span<const std::uint8_t> bytes) {
        return OSSL_PARAM_construct_octet_string(
            name, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    };
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        octets(OSSL_KDF_PARAM_KEY, ikm),
        octets(OSSL_KDF_PARAM_SALT, salt_bytes),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, output.data(), output.size(), params);
    EVP_KDF_CTX_free(ctx);
    check(ok, "HKDF derivation failed");
    return {};
}

Md5State::Md5State() : ctx_(new_digest(EVP_md5())) {}
Md5State::Md5State(Md5State&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
Md5State& Md5State::operator=(Md5State&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    return *this;
}
Md5State::~Md5State() { EVP_MD_CTX_free(ctx_); }

void md5_update(Md5State& state, std::span<const std::uint8_t> data) {
    check(EVP_DigestUpdate(state.ctx_, data.data(), data.size()), "MD5 update failed");
}

Md5Digest md5_finalize(Md5State& state) { return finish_digest<16>(state.ctx_, EVP_md5()); }

Sha256::Sha256() : ctx_(new_digest(EVP_sha256())) {}
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
Sha256& Sha256::operator=(Sha256&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    return *this;
}
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::span<const std::uint8_t> data) {
    check(EVP_DigestUpdate(ctx_, data.data(), data.size()), "SHA-256 update failed");
}

Sha256Digest Sha256::finalize() { return finish_digest<32>(ctx_, EVP_sha256()); }

HmacSha256::HmacSha256(std::span<const std::uint8_t> key)
    : ctx_(EVP_MAC_CTX_new(hmac_algorithm())) {
    if (ctx_ == nullptr) corvana_runtime::fatal("HMAC context allocation failed");
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static constexpr std::uint8_t empty = 0;
    check(EVP_MAC_init(ctx_, key.empty() ? &empty : key.data(), key.size(), params),
          "HMAC initialisation failed");
}
HmacSha256::HmacSha256(HmacSha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
HmacSha256& HmacSha256::operator=(HmacSha256&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    return *this;
}
HmacSha256::~HmacSha256() { EVP_MAC_CTX_free(ctx_); }

void HmacSha256::update(std::span<const std::uint8_t> data) {
    check(EVP_MAC_update(ctx_, data.data(), data.size()), "HMAC update failed");
}

Sha256Digest HmacSha256::finalize() {
    Sha256Digest out{};
    std::size_t length = 0;
    check(EVP_MAC_final(ctx_, out.data(), &length, out.size()), "HMAC finalisation failed");
    // A null key restarts the MAC under the key it already holds.
    check(EVP_MAC_init(ctx_, nullptr, 0, nullptr), "HMAC restart failed");
    return out;
}

}  // namespace corvana_signal::crypto
