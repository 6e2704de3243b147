#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {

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

    // Reads the standard encoding; the input is copied as the serialized form. Refuses with
    // `CiphertextMessageTooShort`, `LegacyCiphertextVersion`, `UnrecognizedCiphertextVersion`,
    // `InvalidProtobufEncoding` or `BadKeyType`.
    static std::expected<SenderKeyDistributionMessage, SignalProtocolError> deserialize(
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
