#include "sender_keys.hpp"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace peer {

namespace {

using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BigNum big(BIGNUM* n) {
    return BigNum(n, BN_free);
}

BigNum from_hex(const char* hex) {
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, hex);
    return big(n);
}
BigNum from_le(std::span<const std::uint8_t> bytes) {
    return big(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}
Key32 to_le32(const BIGNUM* n) {
    Key32 out{};
    BN_bn2lebinpad(n, out.data(), 32);
    return out;
}

// The order of the Ed25519 base point, and the field prime.
const BIGNUM* group_order() {
    static const BigNum l =
        from_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    return l.get();
}
const BIGNUM* field_prime() {
    static const BigNum p =
        from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    return p.get();
}

std::array<std::uint8_t, 64> sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
    for (const auto& part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    std::array<std::uint8_t, 64> out{};
    unsigned int length = 64;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &length);
    return out;
}

BigNum mod_order(std::span<const std::uint8_t> little_endian, BN_CTX* ctx) {
    auto n = from_le(little_endian);
    auto r = big(BN_new());
    BN_nnmod(r.get(), n.get(), group_order(), ctx);
    return r;
}

void varint(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

bool read_varint(std::span<const std::uint8_t> in, std::size_t& pos, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size()) return false;
        const auto b = in[pos++];
        value |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Varint and bytes fields of a flat body by number; false on anything else.
struct Fields {
    std::optional<std::uint64_t> numbers[8];
    std::optional<Bytes> bytes[8];
};
bool read_fields(std::span<const std::uint8_t> body, Fields& fields) {
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::uint64_t key = 0;
        if (!read_varint(body, pos, key)) return false;
        const auto number = key >> 3;
        if (number == 0 || number > 7) return false;
        if ((key & 7) == 0) {
            std::uint64_t value = 0;
            if (!read_varint(body, pos, value)) return false;
            fields.numbers[number] = value;
        } else if ((key & 7) == 2) {
            std::uint64_t length = 0;
            if (!read_varint(body, pos, length) || length > body.size() - pos) return false;
            fields.bytes[number] = Bytes(body.begin() + static_cast<std::ptrdiff_t>(pos),
                                         body.begin() + static_cast<std::ptrdiff_t>(pos + length));
            pos += length;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

Signature64 xeddsa_sign(const Key32& private_key, std::span<const std::uint8_t> message,
                        const std::array<std::uint8_t, 64>& random) {
    if (sodium_init() < 0) return {};
    BnCtx ctx(BN_CTX_new(), BN_CTX_free);
    Key32 k = private_key;
    k[0] &= 248;
    k[31] = static_cast<std::uint8_t>((k[31] & 127) | 64);
    const auto a = mod_order(k, ctx.get());
    const Key32 a_bytes = to_le32(a.get());
    Key32 big_a{};
    crypto_scalarmult_ed25519_base_noclamp(big_a.data(), a_bytes.data());

    std::array<std::uint8_t, 32> prefix{};
    prefix.fill(0xFF);
    prefix[0] = 0xFE;
    const auto r_hash = sha512({prefix, k, message, random});
    const auto r = mod_order(r_hash, ctx.get());
    const Key32 r_bytes = to_le32(r.get());
    Key32 big_r{};
    crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r_bytes.data());

    const auto h = mod_order(sha512({big_r, big_a, message}), ctx.get());
    auto s = big(BN_new());
    BN_mod_mul(s.get(), h.get(), a.get(), group_order(), ctx.get());
    BN_mod_add(s.get(), s.get(), r.get(), group_order(), ctx.get());

    Signature64 signature{};
    std::copy(big_r.begin(), big_r.end(), signature.begin());
    const Key32 s_bytes = to_le32(s.get());
    std::copy(s_bytes.begin(), s_bytes.end(), signature.begin() + 32);
    signature[63] |= big_a[31] & 0x80;
    return signature;
}

bool xeddsa_verify(const Key32& public_key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature) {
    if (sodium_init() < 0) return false;
    BnCtx ctx(BN_CTX_new(), BN_CTX_free);
    // y = (u - 1) / (u + 1) mod p, with u taken as a field element.
    Key32 u_bytes = public_key;
    u_bytes[31] &= 0x7F;
    auto u = from_le(u_bytes);
    BN_nnmod(u.get(), u.get(), field_prime(), ctx.get());
    auto one = big(BN_new());
    BN_one(one.get());
    auto numerator = big(BN_new());
    auto denominator = big(BN_new());
    BN_mod_sub(numerator.get(), u.get(), one.get(), field_prime(), ctx.get());
    BN_mod_add(denominator.get(), u.get(), one.get(), field_prime(), ctx.get());
    if (BN_is_zero(denominator.get())) return false;
    auto inverse = big(BN_mod_inverse(nullptr, denominator.get(), field_prime(), ctx.get()));
    auto y = big(BN_new());
    BN_mod_mul(y.get(), numerator.get(), inverse.get(), field_prime(), ctx.get());
    Key32 edwards = to_le32(y.get());
    edwards[31] |= signature[63] & 0x80;

    std::array<std::uint8_t, 64> ed_signature{};
    std::copy(signature.begin(), signature.end(), ed_signature.begin());
    ed_signature[63] &= 0x7F;
    return crypto_sign_ed25519_verify_detached(ed_signature.data(), message.data(), message.size(),
                                               edwards.data()) == 0;
}

SenderMessageKey sender_message_key(std::span<const std::uint8_t> seed) {
    const auto okm = hkdf(seed, std::nullopt, "WhisperGroup", 48);
    return {Bytes(okm.begin(), okm.begin() + 16), Bytes(okm.begin() + 16, okm.end())};
}

Bytes sender_key_distribution(std::uint32_t id, std::uint32_t iteration,
                              std::span<const std::uint8_t> chain_key, const Key32& signing_key) {
    Bytes out{0x33, 0x08};
    varint(out, id);
    out.push_back(0x10);
    varint(out, iteration);
    out.push_back(0x1A);
    varint(out, chain_key.size());
    out.insert(out.end(), chain_key.begin(), chain_key.end());
    out.push_back(0x22);
    out.push_back(33);
    out.push_back(0x05);
    out.insert(out.end(), signing_key.begin(), signing_key.end());
    return out;
}

std::optional<ParsedDistribution> parse_sender_key_distribution(
    std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes[0] != 0x33) return std::nullopt;
    Fields fields;
    if (!read_fields(bytes.subspan(1), fields)) return std::nullopt;
    if (!fields.numbers[1] || !fields.numbers[2] || !fields.bytes[3] || !fields.bytes[4] ||
        fields.bytes[4]->size() != 33 || (*fields.bytes[4])[0] != 0x05)
        return std::nullopt;
    ParsedDistribution parsed;
    parsed.id = static_cast<std::uint32_t>(*fields.numbers[1]);
    parsed.iteration = static_cast<std::uint32_t>(*fields.numbers[2]);
    parsed.chain_key = *fields.bytes[3];
    std::copy(fields.bytes[4]->begin() + 1, fields.bytes[4]->end(), parsed.signing_key.begin());
    return parsed;
}

Bytes sender_key_message(std::uint32_t key_id, std::uint32_t iteration,
                         std::span<const std::uint8_t> ciphertext, const Key32& signing_private,
                         const std::array<std::uint8_t, 64>& random) {
    Bytes out{0x33, 0x08};
    varint(out, key_id);
    out.push_back(0x10);
    varint(out, iteration);
    out.push_back(0x1A);
    varint(out, ciphertext.size());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    const auto signature = xeddsa_sign(signing_private, out, random);
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

std::optional<ParsedSenderKeyMessage> parse_sender_key_message(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 64 || bytes[0] != 0x33) return std::nullopt;
    Fields fields;
    if (!read_fields(bytes.subspan(1, bytes.size() - 65), fields)) return std::nullopt;
    if (!fields.numbers[1] || !fields.numbers[2] || !fields.bytes[3]) return std::nullopt;
    ParsedSenderKeyMessage parsed;
    parsed.key_id = static_cast<std::uint32_t>(*fields.numbers[1]);
    parsed.iteration = static_cast<std::uint32_t>(*fields.numbers[2]);
    parsed.ciphertext = *fields.bytes[3];
    parsed.signed_part.assign(bytes.begin(), bytes.end() - 64);
    std::copy(bytes.end() - 64, bytes.end(), parsed.signature.begin());
    return parsed;
}

Bytes SenderChain::message_seed(std::uint32_t iteration) const {
    Bytes chain_key = start_chain_key;
    for (std::uint32_t i = start_iteration; i < iteration; ++i)
        chain_key = chain_step(chain_key).next_chain_key;
    return chain_step(chain_key).seed;
}

Bytes SenderChain::distribution() const {
    return sender_key_distribution(chain_id, start_iteration, start_chain_key, signing_public);
}

Bytes SenderChain::encrypt(std::uint32_t iteration, std::span<const std::uint8_t> plaintext,
                           const std::array<std::uint8_t, 64>& random) const {
    const auto key = sender_message_key(message_seed(iteration));
    const auto ciphertext = cbc_encrypt(key.cipher_key, key.iv, plaintext);
    return sender_key_message(chain_id, iteration, ciphertext, *signing_private, random);
}

std::optional<Bytes> SenderChain::decrypt(std::span<const std::uint8_t> message) const {
    const auto parsed = parse_sender_key_message(message);
    if (!parsed || parsed->key_id != chain_id || parsed->iteration < start_iteration)
        return std::nullopt;
    if (!xeddsa_verify(signing_public, parsed->signed_part, parsed->signature)) return std::nullopt;
    const auto key = sender_message_key(message_seed(parsed->iteration));
    return cbc_decrypt(key.cipher_key, key.iv, parsed->ciphertext);
}

}  // namespace peer
