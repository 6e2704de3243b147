#include "peer.hpp"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace peer {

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

namespace {

std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Bytes out(32);
    unsigned int length = 32;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &length);
    return out;
}

Bytes hkdf(std::span<const std::uint8_t> ikm, std::optional<std::span<const std::uint8_t>> salt,
           std::string_view info, std::size_t length) {
    const Bytes zero(32, 0);
    const auto prk = hmac_sha256(salt ? *salt : std::span<const std::uint8_t>(zero), ikm);
    Bytes out;
    Bytes t;
    for (std::uint8_t i = 1; out.size() < length; ++i) {
        Bytes block = t;
        const auto info_bytes = text_bytes(info);
        block.insert(block.end(), info_bytes.begin(), info_bytes.end());
        block.push_back(i);
        t = hmac_sha256(prk, block);
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(length);
    return out;
}

Key32 x25519(const Key32& private_key, const Key32& public_key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ours(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> theirs(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), 32),
        EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(ours.get(), nullptr), EVP_PKEY_CTX_free);
    Key32 out{};
    std::size_t length = 32;
    EVP_PKEY_derive_init(ctx.get());
    EVP_PKEY_derive_set_peer(ctx.get(), theirs.get());
    EVP_PKEY_derive(ctx.get(), out.data(), &length);
    return out;
}

Key32 x25519_base(const Key32& private_key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ours(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32),
        EVP_PKEY_free);
    Key32 out{};
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(ours.get(), out.data(), &length);
    return out;
}

ChainStep chain_step(std::span<const std::uint8_t> chain_key) {
    const std::uint8_t one = 1;
    const std::uint8_t two = 2;
    return {hmac_sha256(chain_key, std::span(&one, 1)), hmac_sha256(chain_key, std::span(&two, 1))};
}

MessageKeys message_keys(std::span<const std::uint8_t> seed) {
    const auto okm = hkdf(seed, std::nullopt, "WhisperMessageKeys", 80);
    return {Bytes(okm.begin(), okm.begin() + 32), Bytes(okm.begin() + 32, okm.begin() + 64),
            Bytes(okm.begin() + 64, okm.end())};
}

RootStep root_step(std::span<const std::uint8_t> root_key, const Key32& our_private,
                   const Key32& their_public) {
    const auto shared = x25519(our_private, their_public);
    const auto okm = hkdf(shared, root_key, "WhisperRatchet", 64);
    return {Bytes(okm.begin(), okm.begin() + 32), Bytes(okm.begin() + 32, okm.end())};
}

namespace {

RootStep x3dh_secrets(const std::vector<Key32>& agreements) {
    Bytes secret(32, 0xFF);
    for (const auto& a : agreements) secret.insert(secret.end(), a.begin(), a.end());
    const auto okm = hkdf(secret, std::nullopt, "WhisperText", 64);
    return {Bytes(okm.begin(), okm.begin() + 32), Bytes(okm.begin() + 32, okm.end())};
}

}  // namespace

RootStep x3dh_alice(const Key32& our_identity_private, const Key32& our_base_private,
                    const Key32& their_identity, const Key32& their_signed_pre_key,
                    const std::optional<Key32>& their_one_time_pre_key) {
    std::vector<Key32> agreements{x25519(our_identity_private, their_signed_pre_key),
                                  x25519(our_base_private, their_identity),
                                  x25519(our_base_private, their_signed_pre_key)};
    if (their_one_time_pre_key) agreements.push_back(x25519(our_base_private, *their_one_time_pre_key));
    return x3dh_secrets(agreements);
}

RootStep x3dh_bob(const Key32& our_identity_private, const Key32& our_signed_pre_key_private,
                  const std::optional<Key32>& our_one_time_pre_key_private,
                  const Key32& their_identity, const Key32& their_base_key) {
    std::vector<Key32> agreements{x25519(our_signed_pre_key_private, their_identity),
                                  x25519(our_identity_private, their_base_key),
                                  x25519(our_signed_pre_key_private, their_base_key)};
    if (our_one_time_pre_key_private)
        agreements.push_back(x25519(*our_one_time_pre_key_private, their_base_key));
    return x3dh_secrets(agreements);
}

Bytes cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                  std::span<const std::uint8_t> plaintext) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free);
    Bytes out(plaintext.size() + 16);
    int a = 0;
    int b = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx.get(), out.data(), &a, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b);
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

std::optional<Bytes> cbc_decrypt(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> iv,
                                 std::span<const std::uint8_t> ciphertext) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free);
    Bytes out(ciphertext.size() + 16);
    int a = 0;
    int b = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &a, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + a, &b) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

Bytes signal_message(std::span<const std::uint8_t> mac_key, const Key32& ratchet_key,
                     std::uint32_t counter, std::uint32_t previous_counter,
                     std::span<const std::uint8_t> ciphertext, const Key32& sender_identity,
                     const Key32& receiver_identity) {
    Bytes out{0x33, 0x0A, 33, 0x05};
    out.insert(out.end(), ratchet_key.begin(), ratchet_key.end());
    out.push_back(0x10);
    varint(out, counter);
    out.push_back(0x18);
    varint(out, previous_counter);
    out.push_back(0x22);
    varint(out, ciphertext.size());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    Bytes mac_input{0x05};
    mac_input.insert(mac_input.end(), sender_identity.begin(), sender_identity.end());
    mac_input.push_back(0x05);
    mac_input.insert(mac_input.end(), receiver_identity.begin(), receiver_identity.end());
    mac_input.insert(mac_input.end(), out.begin(), out.end());
    const auto mac = hmac_sha256(mac_key, mac_input);
    out.insert(out.end(), mac.begin(), mac.begin() + 8);
    return out;
}

std::optional<ParsedSignalMessage> parse_signal_message(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 9 || bytes[0] != 0x33) return std::nullopt;
    const auto body = bytes.subspan(1, bytes.size() - 9);
    ParsedSignalMessage parsed;
    std::size_t pos = 0;
    bool have_key = false;
    while (pos < body.size()) {
        std::uint64_t tag = 0;
        if (!read_varint(body, pos, tag)) return std::nullopt;
        std::uint64_t value = 0;
        if ((tag & 7) == 0) {
            if (!read_varint(body, pos, value)) return std::nullopt;
            if (tag >> 3 == 2) parsed.counter = static_cast<std::uint32_t>(value);
            if (tag >> 3 == 3) parsed.previous_counter = static_cast<std::uint32_t>(value);
        } else if ((tag & 7) == 2) {
            if (!read_varint(body, pos, value) || value > body.size() - pos) return std::nullopt;
            const auto field = body.subspan(pos, value);
            pos += value;
            if (tag >> 3 == 1 && field.size() == 33 && field[0] == 5) {
                std::copy(field.begin() + 1, field.end(), parsed.ratchet_key.begin());
                have_key = true;
            }
            if (tag >> 3 == 4) parsed.ciphertext.assign(field.begin(), field.end());
        } else {
            return std::nullopt;
        }
    }
    if (!have_key) return std::nullopt;
    parsed.mac.assign(bytes.end() - 8, bytes.end());
    return parsed;
}

}  // namespace peer
