#pragma once

// The client side of the service's Noise handshakes (X25519, AES-256-GCM, SHA-256): XX for a
// full handshake, IK for a resumed one that already knows the server's static key, and
// XXfallback when the server refuses an IK attempt.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>

#include "corvana_noise/cert.hpp"
#include "corvana_noise/handshake_error.hpp"
#include "corvana_noise/handshake_records.hpp"
#include "corvana_signal/crypto/aes_gcm.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_noise::handshake {

using corvana_signal::crypto::Aes256GcmCipher;

// What XXfallback needs from a refused IK attempt. Private keys are wiped when it is dropped.
struct FallbackRecord {
    Bytes payload;       // the login payload
    Bytes server_hello;  // the raw reply to the IK hello
    corvana_signal::KeyPair ephemeral;
    corvana_signal::KeyPair static_keys;

    FallbackRecord() = default;
    FallbackRecord(FallbackRecord&&) = default;
    FallbackRecord& operator=(FallbackRecord&&) = default;
    ~FallbackRecord();
};

// The end of a full handshake: the verified certificate facts and the transport ciphers.
struct SplitResult {
    cert::ServerCertInfo cert_info;
    std::unique_ptr<Aes256GcmCipher> send;
    std::unique_ptr<Aes256GcmCipher> receive;
};

// The server's reply to an IK hello.
struct IkOutcome {
    struct Completed {
        std::unique_ptr<Aes256GcmCipher> send;
        std::unique_ptr<Aes256GcmCipher> receive;
    };
    struct Fallback {
        FallbackRecord record;
    };
    std::variant<Completed, Fallback> kind;
};

// One handshake attempt. Each operation belongs to the pattern the state was made for; calling
// another pattern's operation is a defect and ends the process. Key material is wiped when the
// state is dropped or consumed.
class HandshakeState {
  public:
    // XX. `root_key` is the service's certificate root.
    static HandshakeState new_xx(const corvana_signal::KeyPair& static_keys, Bytes payload,
                                 std::span<const std::uint8_t> prologue,
                                 const corvana_signal::PublicKey& root_key);
    Bytes write_client_hello();
    // Reads the server hello, checks its certificate chain and gives the client finish.
    std::expected<Bytes, HandshakeError> read_server_hello(std::span<const std::uint8_t> message);
    std::expected<SplitResult, HandshakeError> split_xx() &&;

    // IK with the server static key of an earlier full handshake.
    static HandshakeState new_ik(const corvana_signal::KeyPair& static_keys,
                                 const corvana_signal::PublicKey& remote_static, Bytes payload,
                                 std::span<const std::uint8_t> prologue);
    std::expected<Bytes, HandshakeError> write_client_hello_ik();
    std::expected<IkOutcome, HandshakeError> read_server_hello_ik(
        std::span<const std::uint8_t> message) &&;

    // XXfallback, continuing a refused IK attempt with its ephemeral key.
    static HandshakeState new_xx_fallback(FallbackRecord record,
                                          std::span<const std::uint8_t> prologue,
                                          const corvana_signal::PublicKey& root_key);
    // Reads the server hello kept in the record and gives the client finish.
    std::expected<Bytes, HandshakeError> read_server_hello_fallback();
    std::expected<SplitResult, HandshakeError> split_fallback() &&;

    // The handshake hash h so far.
    std::array<std::uint8_t, 32> handshake_hash() const;

    HandshakeState(HandshakeState&&) noexcept;
    HandshakeState& operator=(HandshakeState&&) noexcept;
    ~HandshakeState();

  private:
    struct Impl;
    enum class Pattern : std::uint8_t;
    explicit HandshakeState(std::unique_ptr<Impl> impl);
    Impl& expect(Pattern pattern, const char* operation) const;

    std::unique_ptr<Impl> impl_;
};

}  // namespace corvana_noise::handshake
