#pragma once

// The server certificate chain a device keeps from its last full handshake, in the byte form the
// device record stores: the leaf key is the server static key a resumed handshake starts from.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "corvana_noise/cert.hpp"

namespace corvana_core::handshake {

struct CachedCertChain {
    corvana_noise::cert::ServerCertInfo info;
    bool usable = false;  // a resumed handshake is tried only with a usable chain
    friend bool operator==(const CachedCertChain&, const CachedCertChain&) = default;
};

// Field 1 the intermediate, field 2 the leaf (each: key as field 1, not-before and not-after as
// fields 2 and 3 when not 0), field 3 the usable flag when set.
std::vector<std::uint8_t> encode_cert_chain(const CachedCertChain& chain);
// None when the bytes are not such a chain; a chain that cannot be read is never resumed from.
std::optional<CachedCertChain> decode_cert_chain(std::span<const std::uint8_t> bytes);

}  // namespace corvana_core::handshake
