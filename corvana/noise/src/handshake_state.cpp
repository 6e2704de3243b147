#include "corvana_noise/handshake_state.hpp"

#include <optional>
#include <string_view>
#include <type_traits>

#include "corvana_runtime/fatal.hpp"
#include "symmetric_state.hpp"

namespace corvana_noise::handshake {

using corvana_signal::KeyPair;
using corvana_signal::PrivateKey;
using corvana_signal::PublicKey;
using detail::SymmetricState;

namespace {

constexpr std::string_view xx_name = "Noise_XX_25519_AESGCM_SHA256";
constexpr std::string_view ik_name = "Noise_IK_25519_AESGCM_SHA256";
constexpr std::string_view xx_fallback_name = "Noise_XXfallback_25519_AESGCM_SHA256";

void wipe_private(PrivateKey& key) {
    static_assert(std::is_trivially_copyable_v<PrivateKey>);
    detail::wipe(std::span(reinterpret_cast<std::uint8_t*>(&key), sizeof key));
}

std::unexpected<HandshakeError> fail(auto kind) {
    return std::unexpected(HandshakeError{std::move(kind)});
}

std::unexpected<HandshakeError> noise_error(CryptoError error) {
    return fail(HandshakeError::Noise{std::move(error)});
}

// The server hello part of a reply, with an ephemeral key of 32 bytes when there is one.
std::expected<ServerHello, HandshakeError> parse_server_hello(
    std::span<const std::uint8_t> message) {
    auto decoded = HandshakeMessage::decode(message);
    if (!decoded) return fail(HandshakeError::ProtobufDecode{decoded.error()});
    if (!decoded->server_hello) return fail(HandshakeError::IncompleteResponse{});
    const auto& ephemeral = decoded->server_hello->ephemeral;
    if (ephemeral && ephemeral->size() != 32)
        return fail(
            HandshakeError::UnexpectedLength{32, ephemeral->size(), "server ephemeral key"});
    return std::move(*decoded->server_hello);
}

std::span<const std::uint8_t, 32> as_key(const Bytes& bytes) {
    return std::span<const std::uint8_t>(bytes).first<32>();
}

}  // namespace

enum class HandshakeState::Pattern : std::uint8_t { Xx, Ik, XxFallback };

struct HandshakeState::Impl {
    Pattern pattern;
    SymmetricState symmetric;
    KeyPair s;
    KeyPair e;
    Bytes payload;
    PublicKey root_key;
    PublicKey remote_static;                        // IK
    Bytes server_hello;                             // XXfallback
    std::optional<cert::ServerCertInfo> cert_info;  // once the server hello has been read

    Impl(Pattern p, std::string_view name, const KeyPair& static_keys, const KeyPair& ephemeral,
         Bytes login_payload)
        : pattern(p),
          symmetric(name),
          s(static_keys),
          e(ephemeral),
          payload(std::move(login_payload)) {}
    ~Impl() {
        wipe_private(s.private_key);
        wipe_private(e.private_key);
    }

    // XX message 2 (<- e, ee, s, es) and message 3 (-> s, se), shared by XX and XXfallback.
    std::expected<Bytes, HandshakeError> read_full_server_hello(
        std::span<const std::uint8_t> message) {
        auto parsed = parse_server_hello(message);
        if (parsed && (!parsed->ephemeral || !parsed->static_ || !parsed->payload))
            parsed = fail(HandshakeError::IncompleteResponse{});
        if (!parsed)
            return fail(HandshakeError::CertVerification{
                fmt::format("Error parsing server hello: {}", parsed.error())});
        const auto re = as_key(*parsed->ephemeral);

        symmetric.mix_hash(re);
        if (auto ok = symmetric.mix_key(e.private_key.bytes(), re); !ok)
            return std::unexpected(ok.error());
        auto rs = symmetric.decrypt_and_hash(*parsed->static_);
        if (!rs) return noise_error(rs.error());
        if (rs->size() != 32) return fail(HandshakeError::InvalidKeyLength{});
        if (auto ok = symmetric.mix_key(e.private_key.bytes(), as_key(*rs)); !ok)
            return std::unexpected(ok.error());
        auto chain = symmetric.decrypt_and_hash(*parsed->payload);
        if (!chain) return noise_error(chain.error());
        auto info = cert::verify_chain(*chain, as_key(*rs), root_key);
        if (!info)
            return fail(HandshakeError::CertVerification{
                fmt::format("Error verifying server cert: {}", info.error())});
        cert_info = *info;

        auto encrypted_static = symmetric.encrypt_and_hash(s.public_key.bytes());
        if (!encrypted_static) return noise_error(encrypted_static.error());
        if (auto ok = symmetric.mix_key(s.private_key.bytes(), re); !ok)
            return std::unexpected(ok.error());
        auto encrypted_payload = symmetric.encrypt_and_hash(payload);
        if (!encrypted_payload) return noise_error(encrypted_payload.error());

        HandshakeMessage finish;
        finish.client_finish.emplace();
        finish.client_finish->static_ = std::move(*encrypted_static);
        finish.client_finish->payload = std::move(*encrypted_payload);
        return encode(finish);
    }

    std::expected<SplitResult, HandshakeError> split_full() {
        if (!cert_info) return fail(HandshakeError::IncompleteResponse{});
        auto ciphers = symmetric.split();
        if (!ciphers) return noise_error(ciphers.error());
        return SplitResult{*cert_info, std::move(ciphers->first), std::move(ciphers->second)};
    }
};

FallbackRecord::~FallbackRecord() {
    wipe_private(ephemeral.private_key);
    wipe_private(static_keys.private_key);
}

HandshakeState::HandshakeState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HandshakeState::HandshakeState(HandshakeState&&) noexcept = default;
HandshakeState& HandshakeState::operator=(HandshakeState&&) noexcept = default;
HandshakeState::~HandshakeState() = default;

HandshakeState::Impl& HandshakeState::expect(Pattern pattern, const char* operation) const {
    if (!impl_ || impl_->pattern != pattern)
        corvana_runtime::fatal(
            fmt::format("{} on a handshake state of another pattern", operation));
    return *impl_;
}

std::array<std::uint8_t, 32> HandshakeState::handshake_hash() const {
    return impl_ ? impl_->symmetric.h : std::array<std::uint8_t, 32>{};
}

HandshakeState HandshakeState::new_xx(const KeyPair& static_keys, Bytes payload,
                                      std::span<const std::uint8_t> prologue,
                                      const PublicKey& root_key) {
    KeyPair ephemeral = KeyPair::generate();
    auto impl =
        std::make_unique<Impl>(Pattern::Xx, xx_name, static_keys, ephemeral, std::move(payload));
    wipe_private(ephemeral.private_key);
    impl->root_key = root_key;
    impl->symmetric.mix_hash(prologue);
    impl->symmetric.mix_hash(impl->e.public_key.bytes());
    return HandshakeState(std::move(impl));
}

Bytes HandshakeState::write_client_hello() {
    Impl& state = expect(Pattern::Xx, "write_client_hello");
    HandshakeMessage hello;
    hello.client_hello.emplace();
    const auto& ephemeral = state.e.public_key.bytes();
    hello.client_hello->ephemeral.emplace(ephemeral.begin(), ephemeral.end());
    return encode(hello);
}

std::expected<Bytes, HandshakeError> HandshakeState::read_server_hello(
    std::span<const std::uint8_t> message) {
    return expect(Pattern::Xx, "read_server_hello").read_full_server_hello(message);
}

std::expected<SplitResult, HandshakeError> HandshakeState::split_xx() && {
    auto result = expect(Pattern::Xx, "split_xx").split_full();
    impl_.reset();
    return result;
}

HandshakeState HandshakeState::new_ik(const KeyPair& static_keys, const PublicKey& remote_static,
                                      Bytes payload, std::span<const std::uint8_t> prologue) {
    KeyPair ephemeral = KeyPair::generate();
    auto impl =
        std::make_unique<Impl>(Pattern::Ik, ik_name, static_keys, ephemeral, std::move(payload));
    wipe_private(ephemeral.private_key);
    impl->remote_static = remote_static;
    impl->symmetric.mix_hash(prologue);
    return HandshakeState(std::move(impl));
}

std::expected<Bytes, HandshakeError> HandshakeState::write_client_hello_ik() {
    Impl& state = expect(Pattern::Ik, "write_client_hello_ik");
    auto& symmetric = state.symmetric;
    const auto& rs = state.remote_static.bytes();
    symmetric.mix_hash(rs);
    symmetric.mix_hash(state.e.public_key.bytes());
    if (auto ok = symmetric.mix_key(state.e.private_key.bytes(), rs); !ok)
        return std::unexpected(ok.error());
    auto encrypted_static = symmetric.encrypt_and_hash(state.s.public_key.bytes());
    if (!encrypted_static) return noise_error(encrypted_static.error());
    if (auto ok = symmetric.mix_key(state.s.private_key.bytes(), rs); !ok)
        return std::unexpected(ok.error());
    auto encrypted_payload = symmetric.encrypt_and_hash(state.payload);
    if (!encrypted_payload) return noise_error(encrypted_payload.error());

    HandshakeMessage hello;
    hello.client_hello.emplace();
    const auto& ephemeral = state.e.public_key.bytes();
    hello.client_hello->ephemeral.emplace(ephemeral.begin(), ephemeral.end());
    hello.client_hello->static_ = std::move(*encrypted_static);
    hello.client_hello->payload = std::move(*encrypted_payload);
    return encode(hello);
}

std::expected<IkOutcome, HandshakeError> HandshakeState::read_server_hello_ik(
    std::span<const std::uint8_t> message) && {
    expect(Pattern::Ik, "read_server_hello_ik");
    const std::unique_ptr<Impl> state = std::move(impl_);
    auto parsed = parse_server_hello(message);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->static_) {
        // The server could not or would not use the key we hold for it.
        IkOutcome::Fallback fallback;
        fallback.record.payload = std::move(state->payload);
        fallback.record.server_hello.assign(message.begin(), message.end());
        fallback.record.ephemeral = state->e;
        fallback.record.static_keys = state->s;
        return IkOutcome{std::move(fallback)};
    }
    if (!parsed->ephemeral || !parsed->payload) return fail(HandshakeError::IncompleteResponse{});
    auto& symmetric = state->symmetric;
    const auto re = as_key(*parsed->ephemeral);
    symmetric.mix_hash(re);
    if (auto ok = symmetric.mix_key(state->e.private_key.bytes(), re); !ok)
        return std::unexpected(ok.error());
    if (auto ok = symmetric.mix_key(state->s.private_key.bytes(), re); !ok)
        return std::unexpected(ok.error());
    // The server is authenticated by the static key we already hold; the payload says nothing more.
    if (auto opened = symmetric.decrypt_and_hash(*parsed->payload); !opened)
        return noise_error(opened.error());
    auto ciphers = symmetric.split();
    if (!ciphers) return noise_error(ciphers.error());
    return IkOutcome{IkOutcome::Completed{std::move(ciphers->first), std::move(ciphers->second)}};
}

HandshakeState HandshakeState::new_xx_fallback(FallbackRecord record,
                                               std::span<const std::uint8_t> prologue,
                                               const PublicKey& root_key) {
    auto impl = std::make_unique<Impl>(Pattern::XxFallback, xx_fallback_name, record.static_keys,
                                       record.ephemeral, std::move(record.payload));
    impl->root_key = root_key;
    impl->server_hello = std::move(record.server_hello);
    impl->symmetric.mix_hash(prologue);
    impl->symmetric.mix_hash(impl->e.public_key.bytes());
    return HandshakeState(std::move(impl));
}

std::expected<Bytes, HandshakeError> HandshakeState::read_server_hello_fallback() {
    Impl& state = expect(Pattern::XxFallback, "read_server_hello_fallback");
    return state.read_full_server_hello(state.server_hello);
}

std::expected<SplitResult, HandshakeError> HandshakeState::split_fallback() && {
    auto result = expect(Pattern::XxFallback, "split_fallback").split_full();
    impl_.reset();
    return result;
}

}  // namespace corvana_noise::handshake
