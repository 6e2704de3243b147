#pragma once

// A parsed Signal ciphertext of any kind, and the envelope that hands a received one over for
// decryption in place.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/protocol/protocol.hpp"

namespace corvana_signal {

// A message of the plaintext kind; this layer never reads its content.
class PlaintextContent {
  public:
    explicit PlaintextContent(SharedBuffer bytes) : bytes_(std::move(bytes)) {}
    std::span<const std::uint8_t> serialized() const;

  private:
    SharedBuffer bytes_;
};

// A parsed ciphertext of any kind: what encrypting for one device gives (a message, or a pre-key
// message while the session's first message is unacknowledged), or what was received.
struct CiphertextMessage {
    std::variant<SignalMessage, PreKeySignalMessage, SenderKeyMessage, PlaintextContent> message;

    CiphertextMessageType type() const;
    std::span<const std::uint8_t> serialized() const;
};

// A received ciphertext handed over for decryption together with the buffer of its bytes. The body
// of a one-to-one message is decrypted inside that buffer when nothing else holds it. The envelope
// is consumed the moment a body decryption starts, whether that succeeds or not; a consumed
// envelope holds no message and cannot be decrypted again.
class OwnedCiphertext {
  public:
    // Takes over received bytes and parses them as a message of `type`.
    static std::expected<OwnedCiphertext, SignalProtocolError> parse(CiphertextMessageType type,
                                                                     std::vector<std::uint8_t> bytes);
    // Holds a message parsed elsewhere; its bytes may be shared, so its body is decrypted into a
    // buffer of its own.
    explicit OwnedCiphertext(CiphertextMessage message) : message_(std::move(message)) {}

    bool consumed() const { return !message_; }
    // None once consumed.
    const CiphertextMessage* message() const { return message_ ? &*message_ : nullptr; }

    // The ciphertext of the one-to-one message, taken out and the envelope consumed. `in_place`
    // holds exactly the ciphertext when the received bytes were this envelope's alone; otherwise
    // `ciphertext` views bytes that `keep_alive` holds.
    struct Taken {
        std::optional<std::vector<std::uint8_t>> in_place;
        std::shared_ptr<const void> keep_alive;
        std::span<const std::uint8_t> ciphertext;
    };
    Taken take_ciphertext();

  private:
    std::optional<CiphertextMessage> message_;
    // The received bytes, writable, when this envelope parsed them.
    std::shared_ptr<std::vector<std::uint8_t>> received_;
};

}  // namespace corvana_signal
