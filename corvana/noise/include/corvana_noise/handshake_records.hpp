#pragma once

// The protobuf records of the Noise handshake and of the server's certificate chain, generated
// from corvana/proto/schema/handshake.proto, under the names this library uses.

#include <cstdint>
#include <utility>
#include <vector>

#include "corvana_proto/schema/handshake.hpp"
#include "corvana_runtime/fatal.hpp"

namespace corvana_noise {

using Bytes = std::vector<std::uint8_t>;

using corvana_proto::CertChain;
using corvana_proto::CertDetails;
using corvana_proto::ChainCert;
using corvana_proto::ClientFinish;
using corvana_proto::ClientHello;
using corvana_proto::DecodeError;
using corvana_proto::HandshakeMessage;
using corvana_proto::HelloAuxKind;
using corvana_proto::ServerHello;

// The encoding of a handshake record. None comes near the 2 GiB limit of the wire format, so
// reaching it is a broken invariant, not an error for the caller.
template <class Record>
Bytes encode(const Record& record) {
    auto encoded = Record::encode_to_vec(record);
    if (!encoded) corvana_runtime::fatal(encoded.error().to_string());
    return std::move(*encoded);
}

}  // namespace corvana_noise
