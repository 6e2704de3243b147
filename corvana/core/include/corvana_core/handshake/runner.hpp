#pragma once

// Drives the Noise handshake of one connection over a freshly opened transport: chooses a resumed
// handshake (IK, with the server key cached from an earlier full one) or a full one (XX), falls
// back to XXfallback when the server refuses the resumed attempt, carries the login payload, and
// keeps the cached server certificate chain and the IK failure count up to date.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvana_core/device/device.hpp"
#include "corvana_core/errors/handshake.hpp"
#include "corvana_noise/cert.hpp"
#include "corvana_noise/frame_decoder.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/crypto/aes_gcm.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana_core::handshake {

using HandshakeRunError = ClientHandshakeError;
using corvana_runtime::Task;

// The longest wait for the server's handshake frame.
inline constexpr std::chrono::seconds response_timeout{20};

enum class HandshakePattern : std::uint8_t { Xx, Ik, XxFallback };

// Applies a change of the device record; the client hands its persistence manager's update.
using DeviceUpdater = std::function<Task<void>(DeviceChange)>;

// What the handshake reads and maintains besides the device and the transport. Borrowed for the
// length of one handshake.
struct HandshakeContext {
    corvana_runtime::Runtime& runtime;
    corvana_transport::EventReceiver& events;  // the transport's events; the server frame comes here
    std::atomic<std::uint32_t>& ik_failures;   // raised by a crypto-fatal IK failure, 0 on success
    const corvana_runtime::TimeProvider& clock;
    DeviceUpdater update_device;
    corvana_signal::PublicKey root_key;  // the service's certificate root
    bool full_handshake = false;         // never resume
};

struct HandshakeOutcome {
    HandshakePattern pattern = HandshakePattern::Xx;
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> send;
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> receive;
    // The chain verified by a full handshake (XX, XXfallback); none after IK.
    std::optional<corvana_noise::cert::ServerCertInfo> cert_chain;
};

// The server static key to resume with, or none for a full handshake: a linked device, no IK
// failure since the last success, and a usable cached chain whose two certificates are valid at
// `now_ms` (not-before inclusive, not-after exclusive, in whole seconds).
std::optional<corvana_signal::PublicKey> resume_key(const Device& device,
                                                    std::uint32_t ik_failures,
                                                    bool full_handshake, std::int64_t now_ms);

// Whether a failure of a resumed attempt (before any fallback) means the cached chain is bad.
bool is_crypto_fatal(const HandshakeRunError& error);

// Runs the handshake on `transport`; the transport's first frame is the first thing sent.
// `context` and `device` must stay alive until it completes.
Task<std::expected<HandshakeOutcome, HandshakeRunError>> run_handshake(
    HandshakeContext& context, const Device& device,
    std::shared_ptr<corvana_transport::Transport> transport);

// Sends the connection's first frame: the edge-routing pre-intro when there is routing data that
// fits, the connection intro, then `message` as a frame.
Task<std::expected<void, HandshakeRunError>> send_edge_routing_preintro(
    std::span<const std::uint8_t> message,
    std::optional<std::span<const std::uint8_t>> edge_routing_info,
    corvana_transport::Transport& transport);

// The next complete frame of the server, within `response_timeout`. Bytes after it stay in
// `decoder`.
Task<std::expected<std::vector<std::uint8_t>, HandshakeRunError>> run_noise(
    corvana_noise::framing::FrameDecoder& decoder, corvana_transport::EventReceiver& events,
    corvana_runtime::Runtime& runtime);

}  // namespace corvana_core::handshake
