#include "curve25519.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/core.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace corvana_signal::detail {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Pkey x25519_private(const Bytes32& scalar) {
    Bytes32 clamped = scalar;
    clamped[0] &= 0xF8;
    clamped[31] = static_cast<std::uint8_t>((clamped[31] & 0x3F) | 0x40);
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, clamped.data(), 32));
    wipe(clamped);
    if (!key) fatal("X25519 private key could not be created");
    return key;
}

// The data pointer OpenSSL gets for an empty message must still be valid.
const std::uint8_t* data_or_empty(std::span<const std::uint8_t> bytes) {
    static const std::uint8_t empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

}  // namespace

void fatal(std::string_view what) {
    fmt::print(stderr, "corvana_signal: fatal: {}\n", what);
    std::fflush(stderr);
    std::abort();
}

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) fatal("libsodium failed to initialise");
}

void wipe(std::span<std::uint8_t> bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

Bytes32 x25519(const Bytes32& scalar, const Bytes32& u) {
    Pkey own = x25519_private(scalar);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32));
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!peer || !ctx) fatal("X25519 context could not be created");
    Bytes32 out{};
    std::size_t len = out.size();
    // OpenSSL refuses to hand out an all-zero shared secret, which is what every small-order
    // point gives; the primitive here returns that value like RFC 7748 does. The refusal's
    // entries are taken off the thread's error queue so that later TLS calls do not see them.
    ERR_set_mark();
    if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
        out.fill(0);
    }
    ERR_pop_to_mark();
    return out;
}

Bytes32 x25519_base(const Bytes32& scalar) {
    Pkey own = x25519_private(scalar);
    Bytes32 out{};
    std::size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(own.get(), out.data(), &len) != 1 || len != out.size())
        fatal("X25519 public key could not be computed");
    return out;
}

std::optional<Bytes32> edwards_from_montgomery(const Bytes32& u_bytes, unsigned sign) {
    Bytes32 masked = u_bytes;
    masked[31] &= 0x7F;
    BnCtx ctx(BN_CTX_new());
    if (!ctx) fatal("BN_CTX could not be created");
    BN_CTX_start(ctx.get());
    BIGNUM* p = BN_CTX_get(ctx.get());
    BIGNUM* u = BN_CTX_get(ctx.get());
    BIGNUM* num = BN_CTX_get(ctx.get());
    BIGNUM* den = BN_CTX_get(ctx.get());
    BIGNUM* y = BN_CTX_get(ctx.get());
    bool ok = y != nullptr && BN_set_bit(p, 255) == 1 && BN_sub_word(p, 19) == 1 &&
              BN_lebin2bn(masked.data(), 32, u) != nullptr && BN_nnmod(u, u, p, ctx.get()) == 1 &&
              BN_mod_sub(num, u, BN_value_one(), p, ctx.get()) == 1 &&
              BN_mod_add(den, u, BN_value_one(), p, ctx.get()) == 1;
    if (!ok) fatal("field arithmetic failed");
    std::optional<Bytes32> result;
    if (!BN_is_zero(den)) {
        if (BN_mod_inverse(den, den, p, ctx.get()) == nullptr ||
            BN_mod_mul(y, num, den, p, ctx.get()) != 1)
            fatal("field arithmetic failed");
        Bytes32 a{};
        if (BN_bn2lebinpad(y, a.data(), 32) != 32) fatal("field arithmetic failed");
        // u = 0 maps to y = -1, x = 0; compressing that point gives sign 0 whatever sign was
        // asked for, and the hash must see the compressed form.
        if (!BN_is_zero(u)) a[31] |= static_cast<std::uint8_t>((sign & 1) << 7);
        result = a;
    }
    BN_CTX_end(ctx.get());
    return result;
}

bool ed25519_verify(const Bytes32& a, std::span<const std::uint8_t> message, const Bytes64& sig) {
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, a.data(), a.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) fatal("Ed25519 context could not be created");
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        fatal("Ed25519 verification could not start");
    ERR_set_mark();
    const bool valid = EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data_or_empty(message),
                                        message.size()) == 1;
    ERR_pop_to_mark();
    return valid;
}

Bytes64 sha512(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
        fatal("SHA-512 context could not be created");
    for (auto piece : pieces) {
        if (EVP_DigestUpdate(ctx.get(), data_or_empty(piece), piece.size()) != 1)
            fatal("SHA-512 update failed");
    }
    Bytes64 out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
        fatal("SHA-512 finalisation failed");
    return out;
}

}  // namespace corvana_signal::detail
