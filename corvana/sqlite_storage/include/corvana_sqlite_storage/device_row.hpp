#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_core/device/device.hpp"

namespace corvana_sqlite_storage {

// One certificate of the server's cached chain: its 32-byte key and two numbers.
struct StoredCert {
    std::array<std::uint8_t, 32> key{};
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const StoredCert&, const StoredCert&) = default;
};

// The server's certificate chain as the device row keeps it.
struct StoredCertChain {
    StoredCert intermediate;
    StoredCert leaf;
    bool flag = false;
    friend bool operator==(const StoredCertChain&, const StoredCertChain&) = default;
};

// Why a stored chain did not decode; the text is the one logged when the chain is dropped.
struct CertChainError {
    std::string text;
    std::string to_string() const { return text; }
    friend bool operator==(const CertChainError&, const CertChainError&) = default;
};

// Field 1 the intermediate, field 2 the leaf, field 3 the flag when set; each certificate with
// its key as field 1 and its numbers as fields 2 and 3 when not 0.
std::vector<std::uint8_t> encode_cert_chain(const StoredCertChain& chain);
std::expected<StoredCertChain, CertChainError> decode_cert_chain(std::span<const std::uint8_t> bytes);

using corvana_core::ServerClientExpiration;

// {"expires_at":-5,"version":[2,3000,1]}
std::string encode_client_expiration(const ServerClientExpiration& value);
// Either key order, white space, other keys skipped; the two-element array form too.
std::optional<ServerClientExpiration> decode_client_expiration(std::string_view text);

}  // namespace corvana_sqlite_storage
