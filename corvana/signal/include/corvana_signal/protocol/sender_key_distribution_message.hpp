#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "corvana_signal/keys.hpp"

namespace corvana_signal {

// Why a serialized sender-key distribution message was refused. Holds the kinds this parser
// raises, with the texts the Signal layer's protocol error gives them; that error type takes its
// place once it exists.
struct SenderKeyDistributionError {
    struct CiphertextMessageTooShort {
        std::size_t length;
        friend bool operator==(const CiphertextMessageTooShort&,
                               const CiphertextMessageTooShort&) = default;
    };
    struct LegacyCiphertextVersion {
        std::uint8_t version;
        friend bool operator==(const LegacyCiphertextVersion&,
                               const LegacyCiphertextVersion&) = default;
    };
    struct UnrecognizedCiphertextVersion {
        std::uint8_t version;
        friend bool operator==(const UnrecognizedCiphertextVersion&,
                               const UnrecognizedCiphertextVersion&) = default;
    };
    struct InvalidProtobufEncoding {
        friend bool operator==(const InvalidProtobufEncoding&,
                               const InvalidProtobufEncoding&) = default;
    };
    struct BadKeyType {
        std::uint8_t type;
        friend bool operator==(const BadKeyType&, const BadKeyType&) = default;
    };
    std::variant<CiphertextMessageTooShort, LegacyCiphertextVersion, UnrecognizedCiphertextVersion,
                 InvalidProtobufEncoding, BadKeyType>
        kind;

    // "ciphertext serialized bytes were too short <{length}>", "ciphertext version was too old
    // <{version}>", "ciphertext version was unrecognized <{version}>", "protobuf encoding was
    // invalid", "bad key type <0x06>".
    std::string to_string() const;
    friend bool operator==(const SenderKeyDistributionError&,
                           const SenderKeyDistributionError&) = default;
};

// The message by which a group member hands its sender key to the other members: a version byte
// (message version in the high four bits, 3 in the low four), then the protobuf body of key id,
// iteration, 32-byte chain key and the signing key in its 33-byte serialized form.
class SenderKeyDistributionMessage {
  public:
    static constexpr std::uint8_t current_version = 3;

    // Fails with `BadKeyLength` when the signing key is not 32 bytes.
    static std::expected<SenderKeyDistributionMessage, KeyError> build(
        std::uint8_t message_version, std::uint32_t key_id, std::uint32_t iteration,
        std::span<const std::uint8_t, 32> chain_key, std::span<const std::uint8_t> signing_key);

    // Reads the standard encoding; the input is copied as the serialized form.
    static std::expected<SenderKeyDistributionMessage, SenderKeyDistributionError> deserialize(
        std::span<const std::uint8_t> bytes);

    std::uint8_t message_version() const { return message_version_; }
    std::uint32_t key_id() const { return key_id_; }
    std::uint32_t iteration() const { return iteration_; }
    const std::array<std::uint8_t, 32>& chain_key() const { return chain_key_; }
    const PublicKey& signing_key() const { return signing_key_; }
    const std::vector<std::uint8_t>& serialized() const { return serialized_; }

    friend bool operator==(const SenderKeyDistributionMessage&,
                           const SenderKeyDistributionMessage&) = default;

  private:
    SenderKeyDistributionMessage() = default;

    std::uint8_t message_version_ = current_version;
    std::uint32_t key_id_ = 0;
    std::uint32_t iteration_ = 0;
    std::array<std::uint8_t, 32> chain_key_{};
    PublicKey signing_key_;
    std::vector<std::uint8_t> serialized_;
};

}  // namespace corvana_signal

template <>
struct fmt::formatter<corvana_signal::SenderKeyDistributionError>
    : fmt::formatter<std::string_view> {
    auto format(const corvana_signal::SenderKeyDistributionError& e,
                fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
