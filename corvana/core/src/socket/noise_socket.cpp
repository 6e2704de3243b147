#include "corvana_core/socket/noise_socket.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "corvana_noise/framing.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana_core {

namespace {

using corvana_noise::CryptoError;
using corvana_runtime::ChannelError;
using corvana_runtime::Task;
using corvana_transport::Error;

constexpr std::size_t queue_capacity = 8;
constexpr std::size_t inline_seal_limit = 16 * 1024;  // larger frames are sealed off the task
constexpr std::size_t batch_frames = 16;
constexpr std::size_t batch_bytes = 64 * 1024;
constexpr std::size_t buffer_capacity = 4096;
constexpr std::size_t tag_size = corvana_signal::crypto::aes_256_gcm_tag_size;
constexpr std::uint32_t last_counter = std::numeric_limits<std::uint32_t>::max();

constexpr char closed_text[] = "sender task channel closed unexpectedly";
constexpr char disabled_text[] = "noise sender disabled after a transport failure; reconnect to rekey";

Error error_of(const CryptoError& e) { return Error{e.to_string(), {}}; }

// Records when the oldest send still waiting for any answer happened.
void mark_pending_send(ConnectionActivity& activity) {
    const std::uint64_t last_receive = activity.last_receive_mark.load();
    std::uint64_t pending = activity.pending_send_mark.load();
    if (pending != 0 && (last_receive == 0 || pending > last_receive)) return;
    const std::int64_t now = corvana_runtime::time::unix_millis_now();
    const std::uint64_t millis = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    const std::uint64_t mark = millis == std::numeric_limits<std::uint64_t>::max() ? millis : millis + 1;
    if (last_receive == 0) {
        std::uint64_t unset = 0;
        activity.pending_send_mark.compare_exchange_strong(unset, mark);
        return;
    }
    while (!(pending != 0 && pending > last_receive)) {
        if (activity.pending_send_mark.compare_exchange_weak(pending, mark)) return;
    }
}

// Appends frame `counter` sealed (ciphertext, then tag) to `out`; on failure what it appended
// is left behind for the caller to cut.
std::expected<void, CryptoError> seal_onto(Aes256GcmCipher& cipher, std::uint32_t counter,
                                           std::span<const std::uint8_t> plaintext,
                                           std::vector<std::uint8_t>& out) {
    const std::size_t body = out.size();
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    out.resize(out.size() + tag_size);
    const std::span<std::uint8_t> all = std::span<std::uint8_t>(out).subspan(body);
    auto sealed = cipher.seal(noise::frame_nonce(counter), {}, all.first(plaintext.size()),
                              all.subspan(plaintext.size()).first<tag_size>());
    if (!sealed) return std::unexpected(CryptoError{CryptoError::Encrypt{sealed.error()}});
    return {};
}

// Everything the sender task owns.
struct Sender {
    Sender(corvana_runtime::Runtime& runtime,
           std::shared_ptr<corvana_transport::Transport> transport,
           std::unique_ptr<Aes256GcmCipher> cipher, std::shared_ptr<SentFrameObserver> observer,
           std::shared_ptr<ConnectionActivity> activity,
           corvana_runtime::Channel<NoiseSocket::SendJob>::Receiver jobs)
        : runtime(runtime),
          transport(std::move(transport)),
          cipher(std::move(cipher)),
          observer(std::move(observer)),
          activity(std::move(activity)),
          jobs(std::move(jobs)) {}

    corvana_runtime::Runtime& runtime;
    std::shared_ptr<corvana_transport::Transport> transport;
    std::unique_ptr<Aes256GcmCipher> cipher;
    std::shared_ptr<SentFrameObserver> observer;
    std::shared_ptr<ConnectionActivity> activity;
    corvana_runtime::Channel<NoiseSocket::SendJob>::Receiver jobs;

    std::uint32_t counter = 0;
    std::vector<std::uint8_t> buffer;
    bool disabled = false;
    std::optional<NoiseSocket::SendJob> stashed;

    struct Written {
        corvana_runtime::OneShot<SendResult>::Sender reply;
        std::size_t size;
    };
    std::vector<Written> batch;
    std::size_t batch_size = 0;
    std::vector<SharedBytes> kept;

    void fresh_buffer() {
        buffer = {};
        buffer.reserve(buffer_capacity);
    }

    // Seals one frame into the buffer; the frame's error, or none.
    Task<std::optional<Error>> seal(NoiseSocket::SendJob& job, bool& task_failed) {
        const auto plaintext = job.plaintext.span();
        std::optional<SharedBytes> copy;
        if (observer && observer->is_active()) copy = job.plaintext;
        if (counter == last_counter) co_return error_of(CryptoError{CryptoError::CounterExhausted{}});

        const std::size_t start = buffer.size();
        if (plaintext.size() <= inline_seal_limit) {
            if (auto header = corvana_noise::noise::write_frame_header(plaintext.size() + tag_size, buffer); !header)
                co_return Error{header.error().to_string(), {}};
            if (auto sealed = seal_onto(*cipher, counter, plaintext, buffer); !sealed) {
                buffer.resize(start);
                co_return error_of(sealed.error());
            }
        } else {
            std::optional<std::expected<std::vector<std::uint8_t>, CryptoError>> sealed;
            auto seal_job = [&] { sealed = noise::aead_encrypt_counter(*cipher, counter, plaintext); };
            co_await runtime.spawn_blocking(seal_job);
            if (!sealed) {
                task_failed = true;
                co_return std::nullopt;
            }
            if (!*sealed) co_return error_of(sealed->error());
            if (auto header = corvana_noise::noise::write_frame_header((*sealed)->size(), buffer); !header)
                co_return Error{header.error().to_string(), {}};
            buffer.insert(buffer.end(), (*sealed)->begin(), (*sealed)->end());
        }
        ++counter;
        const std::size_t written = buffer.size() - start;
        batch.push_back(Written{std::move(job.reply), written});
        batch_size += written;
        if (copy) kept.push_back(std::move(*copy));
        co_return std::nullopt;
    }

    Task<void> write_batch(std::optional<std::pair<NoiseSocket::SendJob, Error>>& failed) {
        if (!buffer.empty()) {
            // The transport takes the buffer itself, so a frame is copied once, into it; the
            // next batch starts a fresh buffer and none stays large on an idle connection.
            SharedBytes message(std::move(buffer));
            fresh_buffer();
            if (activity) mark_pending_send(*activity);
            auto sent = co_await transport->send(message);
            if (sent) {
                for (const auto& frame : batch) {
                    if (!activity) continue;
                    activity->bytes_sent += frame.size;
                    activity->frames_sent += 1;
                    mark_pending_send(*activity);
                }
                for (auto& frame : batch) frame.reply.set_value({});
                if (observer && observer->is_active())
                    for (auto& plaintext : kept) observer->frame_sent(std::move(plaintext));
            } else {
                disabled = true;
                co_await transport->disconnect();
                for (auto& frame : batch) frame.reply.set_value(std::unexpected(sent.error()));
            }
        }
        if (failed) failed->first.reply.set_value(std::unexpected(std::move(failed->second)));
        batch.clear();
        kept.clear();
        batch_size = 0;
    }

    Task<std::optional<NoiseSocket::SendJob>> next_job() {
        if (stashed) co_return std::exchange(stashed, std::nullopt);
        auto job = co_await jobs.receive();
        if (!job) co_return std::nullopt;
        co_return std::move(*job);
    }

    static Task<void> run(std::shared_ptr<Sender> self) {
        Sender& s = *self;
        s.fresh_buffer();
        while (auto job = co_await s.next_job()) {
            if (s.disabled) {
                job->reply.set_value(std::unexpected(Error{disabled_text, {}}));
                continue;
            }
            bool task_failed = false;
            std::optional<std::pair<NoiseSocket::SendJob, Error>> failed;
            auto error = co_await s.seal(*job, task_failed);
            if (task_failed) co_return;  // callers see their reply slots dropped
            if (error) failed.emplace(std::move(*job), std::move(*error));
            while (!failed && s.batch.size() < batch_frames && s.batch_size < batch_bytes) {
                auto next = s.jobs.try_receive();
                if (!next) break;
                if (next->plaintext.size() + s.batch_size + 19 > batch_bytes) {
                    s.stashed = std::move(*next);
                    break;
                }
                error = co_await s.seal(*next, task_failed);
                if (task_failed) co_return;
                if (error) failed.emplace(std::move(*next), std::move(*error));
            }
            co_await s.write_batch(failed);
        }
    }
};

}  // namespace

namespace noise {

std::array<std::uint8_t, 12> frame_nonce(std::uint32_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    nonce[8] = static_cast<std::uint8_t>(counter >> 24);
    nonce[9] = static_cast<std::uint8_t>(counter >> 16);
    nonce[10] = static_cast<std::uint8_t>(counter >> 8);
    nonce[11] = static_cast<std::uint8_t>(counter);
    return nonce;
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_encrypt_counter(
    Aes256GcmCipher& cipher, std::uint32_t counter, std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> out;
    out.reserve(plaintext.size() + tag_size);
    if (auto sealed = seal_onto(cipher, counter, plaintext, out); !sealed)
        return std::unexpected(std::move(sealed.error()));
    return out;
}

}  // namespace noise

NoiseSocket::NoiseSocket(corvana_runtime::Runtime& runtime,
                         std::shared_ptr<corvana_transport::Transport> transport,
                         std::unique_ptr<Aes256GcmCipher> send_cipher,
                         std::unique_ptr<Aes256GcmCipher> receive_cipher,
                         std::shared_ptr<SentFrameObserver> observer,
                         std::shared_ptr<ConnectionActivity> activity)
    : receive_cipher_(std::move(receive_cipher)) {
    auto [sender, receiver] = corvana_runtime::Channel<SendJob>::make(queue_capacity);
    jobs_.emplace(std::move(sender));
    auto state = std::make_shared<Sender>(runtime, std::move(transport), std::move(send_cipher),
                                          std::move(observer), std::move(activity),
                                          std::move(receiver));
    runtime.spawn_detached(Sender::run(std::move(state)));
}

NoiseSocket::~NoiseSocket() = default;

corvana_runtime::Task<SendResult> NoiseSocket::send_frame(SharedBytes plaintext) {
    auto queued = co_await enqueue_frame(std::move(plaintext));
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    auto result = co_await await_frame_result(std::move(*queued));
    co_return result;
}

corvana_runtime::Task<std::expected<NoiseSocket::Reply, Error>> NoiseSocket::enqueue_frame(
    SharedBytes plaintext) {
    auto [reply, answer] = corvana_runtime::OneShot<SendResult>::make();
    // Named before the co_await: g++ 12 mishandles temporaries that need destruction there.
    SendJob job{std::move(plaintext), std::move(reply)};
    std::optional<corvana_runtime::Channel<SendJob>::Sender> jobs;
    {
        std::lock_guard lock(jobs_mutex_);
        jobs = jobs_;
    }
    if (!jobs) co_return std::unexpected(Error{closed_text, {}});
    auto queued = co_await jobs->send(std::move(job));
    if (!queued) co_return std::unexpected(Error{closed_text, {}});
    co_return std::move(answer);
}

corvana_runtime::Task<SendResult> NoiseSocket::await_frame_result(Reply reply) {
    auto result = co_await reply.receive();
    if (!result) co_return std::unexpected(Error{closed_text, {}});
    co_return std::move(*result);
}

void NoiseSocket::close() {
    std::optional<corvana_runtime::Channel<SendJob>::Sender> jobs;
    {
        std::lock_guard lock(jobs_mutex_);
        jobs.swap(jobs_);
    }
    if (jobs) jobs->close();
}

std::expected<std::vector<std::uint8_t>, CryptoError> NoiseSocket::decrypt_frame(
    std::vector<std::uint8_t> frame) {
    std::lock_guard lock(receive_mutex_);
    if (receive_counter_ == last_counter) return std::unexpected(CryptoError{CryptoError::CounterExhausted{}});
    auto opened = receive_cipher_->decrypt_in_place(noise::frame_nonce(receive_counter_), {}, frame);
    if (!opened) return std::unexpected(CryptoError{CryptoError::Decrypt{opened.error()}});
    ++receive_counter_;
    return frame;
}

}  // namespace corvana_core
