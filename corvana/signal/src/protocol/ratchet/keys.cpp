#include "corvana_signal/protocol/ratchet/keys.hpp"

#include <algorithm>
#include <string_view>

#include <openssl/crypto.h>

#include "corvana_signal/crypto/digest.hpp"

namespace corvana_signal {

namespace {

std::span<const std::uint8_t> ascii(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void wipe(std::span<std::uint8_t> bytes) noexcept { OPENSSL_cleanse(bytes.data(), bytes.size()); }

MessageKeys MessageKeys::derive_keys(std::span<const std::uint8_t> input,
                                     std::optional<std::span<const std::uint8_t>> salt,
                                     std::uint32_t counter) {
    SecretBytes<80> okm;
    // 80 bytes is always a valid HKDF-SHA256 length.
    (void)crypto::hkdf_sha256(input, salt, ascii("WhisperMessageKeys"), okm.bytes);
    MessageKeys keys;
    std::copy_n(okm.bytes.begin(), 32, keys.cipher_key.bytes.begin());
    std::copy_n(okm.bytes.begin() + 32, 32, keys.mac_key.bytes.begin());
    std::copy_n(okm.bytes.begin() + 64, 16, keys.iv.bytes.begin());
    keys.counter = counter;
    return keys;
}

std::uint32_t MessageKeyGenerator::counter() const {
    return std::visit([](const auto& f) { return f.counter; }, form);
}

MessageKeys MessageKeyGenerator::generate_keys() const {
    if (const auto* seed = std::get_if<Seed>(&form))
        return MessageKeys::derive_keys(seed->seed.bytes, std::nullopt, seed->counter);
    return std::get<MessageKeys>(form);
}

std::expected<std::pair<MessageKeyGenerator, ChainKey>, SignalProtocolError>
ChainKey::step_with_message_keys() const {
    crypto::HmacSha256 hmac(key.bytes);
    const std::uint8_t seed_byte = 0x01;
    const std::uint8_t chain_byte = 0x02;
    hmac.update(std::span(&seed_byte, 1));
    SecretBytes<32> seed(hmac.finalize());
    hmac.update(std::span(&chain_byte, 1));
    SecretBytes<32> next(hmac.finalize());
    if (index == UINT32_MAX)
        return std::unexpected(SignalProtocolError{SignalProtocolError::InvalidState{
            "step_with_message_keys", "chain key index overflow (u32::MAX)"}});
    return std::pair{MessageKeyGenerator{MessageKeyGenerator::Seed{seed, index}},
                     ChainKey{next, index + 1}};
}

ChainKey ChainKey::next_chain_key() const {
    crypto::HmacSha256 hmac(key.bytes);
    const std::uint8_t chain_byte = 0x02;
    hmac.update(std::span(&chain_byte, 1));
    return ChainKey{SecretBytes<32>(hmac.finalize()), index + 1};
}

std::expected<std::pair<RootKey, ChainKey>, SignalProtocolError> RootKey::create_chain(
    const PublicKey& their_ratchet_key, const PrivateKey& our_ratchet_key) const {
    auto shared = our_ratchet_key.calculate_agreement(their_ratchet_key);
    if (!shared) {
        const auto* failed = std::get_if<KeyError::AgreementFailed>(&shared.error().kind);
        return std::unexpected(SignalProtocolError{SignalProtocolError::KeyAgreementFailed{
            failed ? failed->kind : crypto::ProviderError::BackendFailed}});
    }
    SecretBytes<32> secret(*shared);
    wipe(*shared);
    SecretBytes<64> okm;
    (void)crypto::hkdf_sha256(secret.bytes, std::span<const std::uint8_t>(key.bytes),
                              ascii("WhisperRatchet"), okm.bytes);
    RootKey root;
    ChainKey chain;
    std::copy_n(okm.bytes.begin(), 32, root.key.bytes.begin());
    std::copy_n(okm.bytes.begin() + 32, 32, chain.key.bytes.begin());
    chain.index = 0;
    return std::pair{root, chain};
}

}  // namespace corvana_signal
