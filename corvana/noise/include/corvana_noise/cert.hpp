#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "corvana_noise/handshake_error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_noise::cert {

// What a verified server certificate chain tells the client; kept for later resumed handshakes.
// Validity values are 0 where the certificate left them out.
struct ServerCertInfo {
    corvana_signal::PublicKey intermediate_key{};
    corvana_signal::PublicKey leaf_key{};  // equal to the server's static key
    std::uint64_t intermediate_valid_from = 0;
    std::uint64_t intermediate_valid_until = 0;
    std::uint64_t leaf_valid_from = 0;
    std::uint64_t leaf_valid_until = 0;

    friend bool operator==(const ServerCertInfo&, const ServerCertInfo&) = default;
};

// Checks the chain in a decrypted server hello payload: an intermediate signed by `root_key`
// and a leaf signed by the intermediate whose key is `server_static_key`. The validity windows
// are returned, not compared with the clock. Failures are ProtobufDecode or CertVerification.
std::expected<ServerCertInfo, HandshakeError> verify_chain(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t, 32> server_static_key,
    const corvana_signal::PublicKey& root_key);

// Checks an XEdDSA signature over the details bytes exactly as received; `name` ("intermediate"
// or "leaf") goes into the failure texts.
std::expected<void, HandshakeError> verify_signature(
    std::string_view name, const corvana_signal::PublicKey& key,
    std::span<const std::uint8_t> details, std::optional<std::span<const std::uint8_t>> signature);

}  // namespace corvana_noise::cert
