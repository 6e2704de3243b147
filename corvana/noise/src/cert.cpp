#include "corvana_noise/cert.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <openssl/crypto.h>

#include "corvana_signal/xeddsa.hpp"

namespace corvana_noise::cert {

namespace {

std::unexpected<HandshakeError> refuse(std::string text) {
    return std::unexpected(HandshakeError{HandshakeError::CertVerification{std::move(text)}});
}

std::unexpected<HandshakeError> undecodable(DecodeError error) {
    return std::unexpected(HandshakeError{HandshakeError::ProtobufDecode{std::move(error)}});
}

std::string optional_text(const std::optional<std::uint32_t>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::optional<std::span<const std::uint8_t>> view(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return std::span<const std::uint8_t>(*bytes);
}

corvana_signal::PublicKey key_from(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> key{};
    std::copy_n(bytes.begin(), key.size(), key.begin());
    return corvana_signal::PublicKey(key);
}

}  // namespace

std::expected<void, HandshakeError> verify_signature(
    std::string_view name, const corvana_signal::PublicKey& key,
    std::span<const std::uint8_t> details, std::optional<std::span<const std::uint8_t>> signature) {
    if (!signature) return refuse(fmt::format("Missing {} signature", name));
    if (signature->size() != 64 ||
        !corvana_signal::xeddsa::verify_signature(key, details, signature->first<64>()))
        return refuse(fmt::format("{} signature failed XEdDSA verify", name));
    return {};
}

std::expected<ServerCertInfo, HandshakeError> verify_chain(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t, 32> server_static_key,
    const corvana_signal::PublicKey& root_key) {
    auto chain = CertChain::decode(payload);
    if (!chain) return undecodable(chain.error());
    if (!chain->intermediate) return refuse("Missing intermediate cert");
    if (!chain->leaf) return refuse("Missing leaf cert");
    const ChainCert& intermediate = *chain->intermediate;
    const ChainCert& leaf = *chain->leaf;

    if (!intermediate.details) return refuse("Missing intermediate details");
    auto intermediate_details = CertDetails::decode(*intermediate.details);
    if (!intermediate_details) return undecodable(intermediate_details.error());
    const std::uint32_t issuer = intermediate_details->issuer_serial.value_or(0);
    if (issuer != 0)
        return refuse(
            fmt::format("Unexpected intermediate issuer serial: got {}, expected 0", issuer));
    const auto& intermediate_key = intermediate_details->key;
    if (!intermediate_key || intermediate_key->empty())
        return refuse("Intermediate details missing key");
    if (intermediate_key->size() != 32) return refuse("Intermediate details key is not 32 bytes");
    if (auto ok = verify_signature("intermediate", root_key, *intermediate.details,
                                   view(intermediate.signature));
        !ok)
        return std::unexpected(ok.error());

    if (!leaf.details) return refuse("Missing leaf details");
    auto leaf_details = CertDetails::decode(*leaf.details);
    if (!leaf_details) return undecodable(leaf_details.error());
    if (leaf_details->issuer_serial != intermediate_details->serial)
        return refuse(fmt::format("Leaf issuer serial mismatch: got {}, expected {}",
                                  optional_text(leaf_details->issuer_serial),
                                  optional_text(intermediate_details->serial)));
    const auto& leaf_key = leaf_details->key;
    if (!leaf_key || leaf_key->size() != 32 ||
        CRYPTO_memcmp(leaf_key->data(), server_static_key.data(), 32) != 0)
        return refuse("Cert key does not match decrypted static key");
    const corvana_signal::PublicKey intermediate_public = key_from(*intermediate_key);
    if (auto ok =
            verify_signature("leaf", intermediate_public, *leaf.details, view(leaf.signature));
        !ok)
        return std::unexpected(ok.error());

    return ServerCertInfo{
        .intermediate_key = intermediate_public,
        .leaf_key = key_from(*leaf_key),
        .intermediate_valid_from = intermediate_details->valid_from.value_or(0),
        .intermediate_valid_until = intermediate_details->valid_until.value_or(0),
        .leaf_valid_from = leaf_details->valid_from.value_or(0),
        .leaf_valid_until = leaf_details->valid_until.value_or(0),
    };
}

}  // namespace corvana_noise::cert
