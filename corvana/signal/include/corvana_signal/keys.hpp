#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/crypto/provider_error.hpp"

namespace corvana_signal {

class Rng;

// The byte that prefixes a serialized public key.
enum class KeyType : std::uint8_t { Djb = 0x05 };

std::string_view to_string(KeyType type);  // "Djb"
inline std::string_view debug_string(KeyType type) { return to_string(type); }
using SignalKeyType = KeyType;

// Why a key could not be parsed or used, where no protocol error is wanted.
struct KeyError {
    struct NoKeyTypeIdentifier {
        friend bool operator==(const NoKeyTypeIdentifier&, const NoKeyTypeIdentifier&) = default;
    };
    struct BadKeyType {
        std::uint8_t type;
        friend bool operator==(const BadKeyType&, const BadKeyType&) = default;
    };
    struct BadKeyLength {
        KeyType type;
        std::size_t length;
        friend bool operator==(const BadKeyLength&, const BadKeyLength&) = default;
    };
    struct AgreementFailed {
        crypto::CryptoErrorKind kind;
        friend bool operator==(const AgreementFailed&, const AgreementFailed&) = default;
    };
    std::variant<NoKeyTypeIdentifier, BadKeyType, BadKeyLength, AgreementFailed> kind;

    // "no key type identifier", "bad key type <0x07>", "bad key length <32> for key with type
    // <Djb>", "the active crypto provider failed the key agreement".
    std::string to_string() const;
    std::string debug_string() const;  // e.g. BadKeyLength(Djb, 32), AgreementFailed(BadInput)
    // The provider's kind of a failed agreement; none otherwise.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const KeyError&, const KeyError&) = default;
};

using Signature = std::array<std::uint8_t, 64>;

// The Montgomery u-coordinate of a Curve25519 point.
class PublicKey {
  public:
    static constexpr std::size_t size = 32;
    static constexpr std::size_t serialized_size = 33;

    PublicKey() = default;
    explicit PublicKey(const std::array<std::uint8_t, size>& bytes) : bytes_(bytes) {}

    // The type byte 0x05, then the key. Bytes after the 33rd are ignored.
    static std::expected<PublicKey, KeyError> deserialize(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, serialized_size> serialize() const;

    const std::array<std::uint8_t, size>& bytes() const { return bytes_; }

    // XEdDSA verification; every defect gives false.
    bool verify_signature(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t, 64> signature) const;

    // Compares in constant time.
    friend bool operator==(const PublicKey& a, const PublicKey& b);

  private:
    std::array<std::uint8_t, size> bytes_{};
};

using IdentityKey = PublicKey;

// A Curve25519 private key; clamped wherever it is used as a scalar.
class PrivateKey {
  public:
    static constexpr std::size_t size = 32;

    PrivateKey() = default;
    explicit PrivateKey(const std::array<std::uint8_t, size>& bytes) : bytes_(bytes) {}

    const std::array<std::uint8_t, size>& bytes() const { return bytes_; }

    // The X25519 base-point multiple of the clamped key.
    PublicKey public_key() const;

    // X25519 with their key. The built-in primitive never fails; the result is not checked
    // for the all-zero value.
    std::expected<std::array<std::uint8_t, 32>, KeyError> calculate_agreement(
        const PublicKey& their_key) const;

    // XEdDSA signature with fresh randomness from the system generator.
    Signature calculate_signature(std::span<const std::uint8_t> message) const;

  private:
    std::array<std::uint8_t, size> bytes_{};
};

struct KeyPair {
    PublicKey public_key;
    PrivateKey private_key;

    // 32 random bytes, clamped, become the private key; the stored bytes are the clamped ones.
    static KeyPair generate();
    static KeyPair generate(Rng& rng);
};

// Byte 0 &= 0xF8, byte 31 = (byte 31 & 0x3F) | 0x40.
constexpr std::array<std::uint8_t, 32> clamp(std::array<std::uint8_t, 32> key) {
    key[0] &= 0xF8;
    key[31] = static_cast<std::uint8_t>((key[31] & 0x3F) | 0x40);
    return key;
}

}  // namespace corvana_signal

template <>
struct fmt::formatter<corvana_signal::KeyType> : fmt::formatter<std::string_view> {
    auto format(corvana_signal::KeyType type, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(corvana_signal::to_string(type), ctx);
    }
};
template <>
struct fmt::formatter<corvana_signal::KeyError>
    : corvana_runtime::ErrorFormatter<corvana_signal::KeyError> {};
