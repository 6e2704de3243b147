#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "corvana_binary/bytes.hpp"
#include "corvana_noise/crypto_error.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/oneshot.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_signal/crypto/aes_gcm.hpp"
#include "corvana_transport/error.hpp"
#include "corvana_transport/transport.hpp"

namespace corvana_core {

using corvana_binary::SharedBytes;
using corvana_signal::crypto::Aes256GcmCipher;

// Counters of one connection, shared with the keepalive. Marks are milliseconds + 1, 0 = none.
struct ConnectionActivity {
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> frames_sent{0};
    std::atomic<std::uint64_t> last_receive_mark{0};  // kept by the connection's read loop
    std::atomic<std::uint64_t> pending_send_mark{0};  // oldest send not yet followed by data
};

// Told about every frame the socket has written, while it says it is active.
class SentFrameObserver {
public:
    virtual ~SentFrameObserver() = default;
    virtual bool is_active() const = 0;
    virtual void frame_sent(SharedBytes plaintext) = 0;
};

using SendResult = std::expected<void, corvana_transport::Error>;

// The sealed channel of one connection. Frames are sealed with AES-256-GCM under a per-direction
// counter nonce; outgoing ones go through one sender task that batches them into transport
// messages and answers every caller with the outcome of its own frame.
class NoiseSocket {
public:
    NoiseSocket(corvana_runtime::Runtime& runtime,
                std::shared_ptr<corvana_transport::Transport> transport,
                std::unique_ptr<Aes256GcmCipher> send_cipher,
                std::unique_ptr<Aes256GcmCipher> receive_cipher,
                std::shared_ptr<SentFrameObserver> observer = {},
                std::shared_ptr<ConnectionActivity> activity = {});
    // Closes the queue: the sender task sends what is queued, then ends.
    ~NoiseSocket();
    NoiseSocket(const NoiseSocket&) = delete;
    NoiseSocket& operator=(const NoiseSocket&) = delete;

    // Completes once the frame's transport message has been written, or has failed.
    corvana_runtime::Task<SendResult> send_frame(SharedBytes plaintext);

    // The two halves of `send_frame`, so that a burst of frames can be queued before any answer
    // is awaited and leave in one transport message. Queuing waits while the queue is full.
    using Reply = corvana_runtime::OneShot<SendResult>::Receiver;
    corvana_runtime::Task<std::expected<Reply, corvana_transport::Error>> enqueue_frame(
        SharedBytes plaintext);
    static corvana_runtime::Task<SendResult> await_frame_result(Reply reply);
    // Closes the queue: later frames fail at once, queued ones are still sent.
    void close();
    // Opens the next received frame; frames must come in arrival order.
    std::expected<std::vector<std::uint8_t>, corvana_noise::CryptoError> decrypt_frame(
        std::vector<std::uint8_t> frame);

    struct SendJob {
        SharedBytes plaintext;
        corvana_runtime::OneShot<SendResult>::Sender reply;
    };

private:
    std::unique_ptr<Aes256GcmCipher> receive_cipher_;
    std::mutex receive_mutex_;
    std::uint32_t receive_counter_ = 0;
    std::mutex jobs_mutex_;
    std::optional<corvana_runtime::Channel<SendJob>::Sender> jobs_;
};

namespace noise {
// The nonce of frame `counter`: eight zero bytes, then the counter big-endian.
std::array<std::uint8_t, 12> frame_nonce(std::uint32_t counter);
// Seals a frame outside the sender task (large frames, on the blocking pool).
std::expected<std::vector<std::uint8_t>, corvana_noise::CryptoError> aead_encrypt_counter(
    Aes256GcmCipher& cipher, std::uint32_t counter, std::span<const std::uint8_t> plaintext);
}  // namespace noise

}  // namespace corvana_core
