#pragma once

// The protobuf records of the Noise handshake and of the server's certificate chain, with their
// decoders and encoders. Every field has explicit presence: absent differs from empty or 0.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace corvana_noise {

using Bytes = std::vector<std::uint8_t>;

// Why bytes did not decode as one of these records.
struct DecodeError {
    struct UnexpectedEof {
        friend bool operator==(const UnexpectedEof&, const UnexpectedEof&) = default;
    };
    struct VarintTooLong {
        friend bool operator==(const VarintTooLong&, const VarintTooLong&) = default;
    };
    struct InvalidWireType {
        std::uint32_t wire_type;
        friend bool operator==(const InvalidWireType&, const InvalidWireType&) = default;
    };
    struct InvalidFieldNumber {
        friend bool operator==(const InvalidFieldNumber&, const InvalidFieldNumber&) = default;
    };
    struct MessageTooLarge {
        friend bool operator==(const MessageTooLarge&, const MessageTooLarge&) = default;
    };
    struct WireTypeMismatch {
        std::uint32_t field_number;
        std::uint8_t expected;
        std::uint8_t actual;
        friend bool operator==(const WireTypeMismatch&, const WireTypeMismatch&) = default;
    };
    struct RecursionLimitExceeded {
        friend bool operator==(const RecursionLimitExceeded&,
                               const RecursionLimitExceeded&) = default;
    };
    struct InvalidEndGroup {
        std::uint32_t field_number;
        friend bool operator==(const InvalidEndGroup&, const InvalidEndGroup&) = default;
    };
    std::variant<UnexpectedEof, VarintTooLong, InvalidWireType, InvalidFieldNumber, MessageTooLarge,
                 WireTypeMismatch, RecursionLimitExceeded, InvalidEndGroup>
        kind;

    std::string to_string() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Ten values, 0 to 9, that the system carries and never interprets.
enum class HelloAuxKind : std::uint8_t {};
inline constexpr std::uint32_t hello_aux_kind_count = 10;

struct ClientHello {
    std::optional<Bytes> ephemeral{};
    std::optional<Bytes> static_{};  // encrypted static key
    std::optional<Bytes> payload{};  // encrypted login payload
    std::optional<bool> aux_flag_a{};
    std::optional<Bytes> aux_bytes_a{};
    std::optional<Bytes> aux_bytes_b{};
    std::optional<bool> aux_flag_b{};
    std::optional<bool> aux_flag_c{};
    std::optional<HelloAuxKind> aux_kind{};
    std::optional<Bytes> aux_bytes_c{};
    friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

struct ServerHello {
    std::optional<Bytes> ephemeral{};
    std::optional<Bytes> static_{};  // encrypted static key
    std::optional<Bytes> payload{};  // encrypted; an encoded CertChain once decrypted
    std::optional<Bytes> aux_bytes_a{};
    std::optional<Bytes> aux_bytes_b{};
    std::optional<Bytes> aux_bytes_c{};
    friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

struct ClientFinish {
    std::optional<Bytes> static_{};  // encrypted static key
    std::optional<Bytes> payload{};  // encrypted login payload
    std::optional<Bytes> aux_bytes_a{};
    std::optional<Bytes> aux_bytes_b{};
    std::optional<bool> aux_flag_a{};
    friend bool operator==(const ClientFinish&, const ClientFinish&) = default;
};

struct HandshakeMessage {
    std::optional<ClientHello> client_hello{};
    std::optional<ServerHello> server_hello{};
    std::optional<ClientFinish> client_finish{};

    static std::expected<HandshakeMessage, DecodeError> decode(std::span<const std::uint8_t> bytes);
    // The encoded size, saturating at 2^32 - 1.
    std::uint32_t compute_size() const;
    Bytes encode_to_vec() const;
    friend bool operator==(const HandshakeMessage&, const HandshakeMessage&) = default;
};

struct ChainCert {
    std::optional<Bytes> details{};    // an encoded CertDetails: the signed bytes
    std::optional<Bytes> signature{};  // XEdDSA over `details`
    friend bool operator==(const ChainCert&, const ChainCert&) = default;
};

struct CertChain {
    std::optional<ChainCert> intermediate{};
    std::optional<ChainCert> leaf{};

    static std::expected<CertChain, DecodeError> decode(std::span<const std::uint8_t> bytes);
    Bytes encode_to_vec() const;
    friend bool operator==(const CertChain&, const CertChain&) = default;
};

struct CertDetails {
    std::optional<std::uint32_t> serial{};
    std::optional<std::uint32_t> issuer_serial{};
    std::optional<Bytes> key{};
    std::optional<std::uint64_t> valid_from{};
    std::optional<std::uint64_t> valid_until{};

    static std::expected<CertDetails, DecodeError> decode(std::span<const std::uint8_t> bytes);
    Bytes encode_to_vec() const;
    friend bool operator==(const CertDetails&, const CertDetails&) = default;
};

}  // namespace corvana_noise

template <>
struct fmt::formatter<corvana_noise::DecodeError> : fmt::formatter<std::string_view> {
    auto format(const corvana_noise::DecodeError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
