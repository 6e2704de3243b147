#include "corvana_core/upload/media_encryptor.hpp"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core::sidecar {

namespace {

void remember(std::array<std::uint8_t, 16>& carry, std::span<const std::uint8_t> piece) {
    if (piece.size() >= carry.size()) {
        std::copy(piece.end() - 16, piece.end(), carry.begin());
        return;
    }
    std::copy(carry.begin() + static_cast<std::ptrdiff_t>(piece.size()), carry.end(),
              carry.begin());
    std::copy(piece.begin(), piece.end(), carry.end() - static_cast<std::ptrdiff_t>(piece.size()));
}

}  // namespace

void feed(SidecarState& state, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::uint64_t window_end = state.window_offset + window_size;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), window_end - state.total));
        const auto piece = data.first(n);
        state.mac.update(piece);
        remember(state.carry, piece);
        state.total += n;
        data = data.subspan(n);
        if (state.total == window_end) next_window(state);
    }
}

void next_window(SidecarState& state) {
    if (state.window_offset >= state.total) return;
    const auto mac = state.mac.finalize();
    state.output.insert(state.output.end(), mac.begin(), mac.begin() + 10);
    state.window_offset += window_step;
    if (state.window_offset < state.total) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(16, state.total - state.window_offset));
        state.mac.update(std::span<const std::uint8_t>(state.carry).last(n));
    }
}

}  // namespace corvana_core::sidecar

namespace corvana_core::upload {

using corvana_runtime::Error;

namespace {

// Steps of at most this many bytes reach the sink, so a file sink sees a steady stream.
constexpr std::size_t step_size = 128;

}  // namespace

MediaEncryptor::MediaEncryptor(const media::MediaKeys& keys,
                               std::span<const std::uint8_t, 32> media_key, bool with_sidecar)
    : cipher_(EVP_CIPHER_CTX_new()), mac_(keys.mac_key) {
    if (cipher_ == nullptr ||
        EVP_EncryptInit_ex(cipher_, EVP_aes_256_cbc(), nullptr, keys.cipher_key.data(),
                           keys.iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher_, 0) != 1) {
        corvana_runtime::fatal("AES-256-CBC set-up failed");
    }
    mac_.update(keys.iv);
    std::copy(media_key.begin(), media_key.end(), media_key_.begin());
    if (with_sidecar) sidecar_.emplace(keys.mac_key);
}

std::expected<MediaEncryptor, Error> MediaEncryptor::create(
    std::span<const std::uint8_t, 32> media_key, media::MediaType type, bool with_sidecar) {
    auto keys = media::expand_media_key(media_key, type);
    if (!keys) return std::unexpected(std::move(keys.error()));
    return MediaEncryptor(*keys, media_key, with_sidecar);
}

std::expected<MediaEncryptor, Error> MediaEncryptor::create_random(media::MediaType type,
                                                                   bool with_sidecar) {
    std::array<std::uint8_t, 32> key{};
    corvana_signal::system_rng().fill(key);
    auto encryptor = create(key, type, with_sidecar);
    OPENSSL_cleanse(key.data(), key.size());
    return encryptor;
}

MediaEncryptor::MediaEncryptor(MediaEncryptor&& other) noexcept
    : cipher_(std::exchange(other.cipher_, nullptr)),
      mac_(std::move(other.mac_)),
      file_hash_(std::move(other.file_hash_)),
      enc_hash_(std::move(other.enc_hash_)),
      pending_(other.pending_),
      pending_length_(other.pending_length_),
      plain_length_(other.plain_length_),
      media_key_(other.media_key_),
      sidecar_(std::move(other.sidecar_)) {
    OPENSSL_cleanse(other.media_key_.data(), other.media_key_.size());
    OPENSSL_cleanse(other.pending_.data(), other.pending_.size());
}

MediaEncryptor& MediaEncryptor::operator=(MediaEncryptor&& other) noexcept {
    if (this != &other) {
        EVP_CIPHER_CTX_free(std::exchange(cipher_, std::exchange(other.cipher_, nullptr)));
        mac_ = std::move(other.mac_);
        file_hash_ = std::move(other.file_hash_);
        enc_hash_ = std::move(other.enc_hash_);
        pending_ = other.pending_;
        pending_length_ = other.pending_length_;
        plain_length_ = other.plain_length_;
        media_key_ = other.media_key_;
        sidecar_ = std::move(other.sidecar_);
        OPENSSL_cleanse(other.media_key_.data(), other.media_key_.size());
    }
    return *this;
}

MediaEncryptor::~MediaEncryptor() {
    EVP_CIPHER_CTX_free(cipher_);
    OPENSSL_cleanse(media_key_.data(), media_key_.size());
    OPENSSL_cleanse(pending_.data(), pending_.size());
}

std::expected<void, Error> MediaEncryptor::encrypt_blocks(std::span<const std::uint8_t> blocks,
                                                          std::vector<std::uint8_t>& output,
                                                          MediaSink& sink) {
    while (!blocks.empty()) {
        const std::size_t n = std::min(blocks.size(), step_size);
        const std::size_t offset = output.size();
        output.insert(output.end(), blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(n));
        std::uint8_t* step = output.data() + offset;
        int written = 0;
        if (EVP_EncryptUpdate(cipher_, step, &written, step, static_cast<int>(n)) != 1 ||
            written != static_cast<int>(n)) {
            corvana_runtime::fatal("AES-256-CBC encryption failed");
        }
        const std::span<const std::uint8_t> ciphertext(step, n);
        mac_.update(ciphertext);
        enc_hash_.update(ciphertext);
        if (sidecar_) sidecar::feed(*sidecar_, ciphertext);
        auto sunk = sink.write(output, offset);
        if (!sunk) return sunk;
        blocks = blocks.subspan(n);
    }
    return {};
}

std::expected<void, Error> MediaEncryptor::update(std::span<const std::uint8_t> plaintext,
                                                  std::vector<std::uint8_t>& output,
                                                  MediaSink& sink) {
    file_hash_.update(plaintext);
    plain_length_ += plaintext.size();
    if (pending_length_ > 0) {
        const std::size_t room = 16 - pending_length_;
        if (plaintext.size() < room) {
            std::copy(plaintext.begin(), plaintext.end(), pending_.begin() + pending_length_);
            pending_length_ += plaintext.size();
            return {};
        }
        std::copy_n(plaintext.begin(), room, pending_.begin() + pending_length_);
        pending_length_ = 0;
        plaintext = plaintext.subspan(room);
        auto done = encrypt_blocks(pending_, output, sink);
        if (!done) return done;
    }
    const std::size_t whole = plaintext.size() & ~std::size_t{15};
    auto done = encrypt_blocks(plaintext.first(whole), output, sink);
    if (!done) return done;
    const auto rest = plaintext.subspan(whole);
    std::copy(rest.begin(), rest.end(), pending_.begin());
    pending_length_ = rest.size();
    return {};
}

std::expected<void, Error> MediaEncryptor::encrypt_final_block(std::vector<std::uint8_t>& output,
                                                               MediaSink& sink) {
    const auto pad = static_cast<std::uint8_t>(16 - pending_length_);
    std::fill(pending_.begin() + pending_length_, pending_.end(), pad);
    pending_length_ = 0;
    return encrypt_blocks(pending_, output, sink);
}

corvana_signal::crypto::Sha256Digest MediaEncryptor::finish_mac() { return mac_.finalize(); }

std::expected<EncryptedMedia, Error> MediaEncryptor::finish_digests(
    MediaEncryptor encryptor, std::span<const std::uint8_t, 10> mac10) {
    encryptor.enc_hash_.update(mac10);
    EncryptedMedia result;
    if (encryptor.sidecar_) {
        sidecar::SidecarState& state = *encryptor.sidecar_;
        sidecar::feed(state, mac10);
        if (state.total > state.window_offset) sidecar::next_window(state);
        if (state.error) return std::unexpected(*state.error);
        result.streaming_sidecar = std::move(state.output);
    }
    result.media_key = encryptor.media_key_;
    result.file_sha256 = encryptor.file_hash_.finalize();
    result.file_enc_sha256 = encryptor.enc_hash_.finalize();
    result.file_length = encryptor.plain_length_;
    return result;
}

std::expected<EncryptedMedia, Error> finish_encrypted_stream(MediaEncryptor encryptor,
                                                             std::vector<std::uint8_t>& output) {
    VecSink sink;
    if (!encryptor.encrypt_final_block(output, sink))
        corvana_runtime::fatal("a Vec destination performs no I/O");
    const auto mac = encryptor.finish_mac();
    output.insert(output.end(), mac.begin(), mac.begin() + 10);
    return MediaEncryptor::finish_digests(std::move(encryptor),
                                          std::span<const std::uint8_t, 10>(mac.data(), 10));
}

std::expected<EncryptedUpload, Error> encrypt_media_to_vec(
    std::span<const std::uint8_t> plaintext, media::MediaType type,
    std::optional<std::span<const std::uint8_t, 32>> media_key, std::optional<bool> with_sidecar) {
    const bool sidecar = with_sidecar.value_or(type == media::MediaType::Video ||
                                               type == media::MediaType::Audio);
    auto encryptor = media_key ? MediaEncryptor::create(*media_key, type, sidecar)
                               : MediaEncryptor::create_random(type, sidecar);
    if (!encryptor) return std::unexpected(std::move(encryptor.error()));
    EncryptedUpload upload;
    // The padded ciphertext plus the MAC, exactly: no reallocation on the way.
    upload.data.reserve((plaintext.size() & ~std::size_t{15}) + 26);
    VecSink sink;
    if (!encryptor->update(plaintext, upload.data, sink))
        corvana_runtime::fatal("a Vec destination performs no I/O");
    auto finished = finish_encrypted_stream(std::move(*encryptor), upload.data);
    if (!finished) return std::unexpected(std::move(finished.error()));
    upload.media = std::move(*finished);
    return upload;
}

}  // namespace corvana_core::upload
