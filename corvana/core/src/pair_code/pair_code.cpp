#include "corvana_core/pair_code/pair_code.hpp"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "corvana_core/text.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core::pair_code {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;

namespace {

using corvana_core::text::bytes_of;

// Wipes the secrets it watches when the scope ends, on every path.
template <class... Buffers>
class Wipe {
  public:
    explicit Wipe(Buffers&... buffers) : buffers_(buffers...) {}
    ~Wipe() {
        std::apply([](auto&... b) { (OPENSSL_cleanse(b.data(), b.size()), ...); }, buffers_);
    }
    Wipe(const Wipe&) = delete;
    Wipe& operator=(const Wipe&) = delete;

  private:
    std::tuple<Buffers&...> buffers_;
};

Key32 code_key(std::string_view code, std::span<const std::uint8_t> salt) {
    Key32 key{};
    if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(pbkdf2_iterations),
                          EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
        corvana_runtime::fatal("PBKDF2 failed");
    }
    return key;
}

// AES-256-CTR with the whole block as a 128-bit big-endian counter.
void ctr_crypt(const Key32& key, std::span<const std::uint8_t, 16> counter,
               std::span<const std::uint8_t, 32> in, std::span<std::uint8_t, 32> out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), counter.data()) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) == 1 &&
        written == static_cast<int>(in.size());
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) corvana_runtime::fatal("AES-256-CTR failed");
}

bool all_zero(const Key32& bytes) {
    std::uint8_t any = 0;
    for (std::uint8_t b : bytes) any |= b;
    return any == 0;
}

// X25519 through the process-wide provider; a low-order peer key (all-zero result) is refused.
std::expected<Key32, corvana_signal::KeyError> agree(const corvana_signal::KeyPair& own,
                                                     std::span<const std::uint8_t, 32> peer) {
    using corvana_signal::KeyError;
    auto shared = corvana_signal::crypto::active_provider().x25519(own.private_key.bytes(), peer);
    if (!shared) return std::unexpected(KeyError{KeyError::AgreementFailed{shared.error()}});
    if (all_zero(*shared)) {
        return std::unexpected(
            KeyError{KeyError::AgreementFailed{corvana_signal::crypto::ProviderError::BadInput}});
    }
    return *shared;
}

Node iq_with(NodeBuilder reg, std::string_view request_id) {
    return NodeBuilder("iq")
        .attr("xmlns", "md")
        .attr("type", "set")
        .attr_jid("to", Jid("", JidServer::Pn))
        .attr("id", request_id)
        .child(reg.build())
        .build();
}

Node bytes_node(NodeBuilder builder, std::span<const std::uint8_t> bytes) {
    return builder.bytes({bytes.begin(), bytes.end()}).build();
}

}  // namespace

BundleKeys::~BundleKeys() { OPENSSL_cleanse(adv_secret.data(), adv_secret.size()); }

std::string generate_code() { return generate_code(corvana_signal::system_rng()); }

std::string generate_code(corvana_signal::Rng& rng) {
    std::array<std::uint8_t, 5> bytes{};
    rng.fill(bytes);
    return encode_code(bytes);
}

std::string encode_code(std::span<const std::uint8_t, 5> bytes) {
    std::uint64_t bits = 0;
    for (std::uint8_t b : bytes) bits = bits << 8 | b;
    std::string code(8, '1');
    for (int i = 0; i < 8; ++i) code[static_cast<std::size_t>(i)] = alphabet[(bits >> (35 - 5 * i)) & 31];
    return code;
}

bool validate_code(std::string_view code) {
    if (code.size() != 8) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return alphabet.find(c) != std::string_view::npos;
    });
}

WrappedKey wrap_ephemeral_key(std::span<const std::uint8_t, 32> public_key, std::string_view code) {
    return wrap_ephemeral_key(public_key, code, corvana_signal::system_rng());
}

WrappedKey wrap_ephemeral_key(std::span<const std::uint8_t, 32> public_key, std::string_view code,
                              corvana_signal::Rng& rng) {
    WrappedKey wrapped{};
    const std::span<std::uint8_t> out(wrapped);
    rng.fill(out.first(32));
    rng.fill(out.subspan(32, 16));
    Key32 key = code_key(code, out.first(32));
    Wipe wipe(key);
    ctr_crypt(key, std::span<const std::uint8_t, 16>(wrapped.data() + 32, 16), public_key,
              std::span<std::uint8_t, 32>(wrapped.data() + 48, 32));
    return wrapped;
}

std::expected<Key32, PairCodeError> unwrap_ephemeral_key(std::span<const std::uint8_t> wrapped,
                                                         std::string_view code) {
    if (wrapped.size() != wrapped_key_size) {
        return std::unexpected(
            PairCodeError{PairCodeError::InvalidWrappedData{wrapped_key_size, wrapped.size()}});
    }
    Key32 key = code_key(code, wrapped.first(32));
    Wipe wipe(key);
    Key32 plain{};
    ctr_crypt(key, std::span<const std::uint8_t, 16>(wrapped.data() + 32, 16),
              std::span<const std::uint8_t, 32>(wrapped.data() + 48, 32), plain);
    return plain;
}

std::expected<BundleKeys, PairCodeError> derive_bundle_keys(
    const corvana_signal::KeyPair& companion_ephemeral,
    std::span<const std::uint8_t, 32> primary_ephemeral_public,
    std::span<const std::uint8_t, 32> primary_identity_public,
    const corvana_signal::KeyPair& companion_identity) {
    return derive_bundle_keys(companion_ephemeral, primary_ephemeral_public,
                              primary_identity_public, companion_identity,
                              corvana_signal::system_rng());
}

std::expected<BundleKeys, PairCodeError> derive_bundle_keys(
    const corvana_signal::KeyPair& companion_ephemeral,
    std::span<const std::uint8_t, 32> primary_ephemeral_public,
    std::span<const std::uint8_t, 32> primary_identity_public,
    const corvana_signal::KeyPair& companion_identity, corvana_signal::Rng& rng) {
    Key32 ephemeral_shared{};
    Key32 identity_shared{};
    std::array<std::uint8_t, 96> secret_input{};
    std::array<std::uint8_t, 96> bundle{};
    Key32 bundle_key{};
    Wipe wipe(ephemeral_shared, identity_shared, secret_input, bundle, bundle_key);

    auto ephemeral = agree(companion_ephemeral, primary_ephemeral_public);
    if (!ephemeral)
        return std::unexpected(PairCodeError{PairCodeError::EphemeralKeyAgreement{ephemeral.error()}});
    ephemeral_shared = *ephemeral;
    OPENSSL_cleanse(ephemeral->data(), ephemeral->size());
    auto identity = agree(companion_identity, primary_identity_public);
    if (!identity)
        return std::unexpected(PairCodeError{PairCodeError::IdentityKeyAgreement{identity.error()}});
    identity_shared = *identity;
    OPENSSL_cleanse(identity->data(), identity->size());

    const std::span<std::uint8_t> adv_random = std::span(bundle).subspan(64, 32);
    rng.fill(adv_random);
    std::copy(ephemeral_shared.begin(), ephemeral_shared.end(), secret_input.begin());
    std::copy(identity_shared.begin(), identity_shared.end(), secret_input.begin() + 32);
    std::copy(adv_random.begin(), adv_random.end(), secret_input.begin() + 64);

    BundleKeys result;
    if (!corvana_signal::crypto::hkdf_sha256(secret_input, std::nullopt, bytes_of("adv_secret"),
                                             result.adv_secret)) {
        return std::unexpected(PairCodeError{PairCodeError::AdvSecretKeyDerivation{}});
    }

    const auto& companion_public = companion_identity.public_key.bytes();
    std::copy(companion_public.begin(), companion_public.end(), bundle.begin());
    std::copy(primary_identity_public.begin(), primary_identity_public.end(), bundle.begin() + 32);

    const std::span<std::uint8_t> out(result.wrapped_bundle);
    rng.fill(out.first(32));
    if (!corvana_signal::crypto::hkdf_sha256(
            ephemeral_shared, std::span<const std::uint8_t>(out.first(32)),
            bytes_of("link_code_pairing_key_bundle_encryption_key"), bundle_key)) {
        return std::unexpected(PairCodeError{PairCodeError::BundleKeyDerivation{}});
    }
    rng.fill(out.subspan(32, 12));

    std::vector<std::uint8_t> sealed;
    sealed.reserve(bundle.size() + 16);
    auto ok = corvana_signal::crypto::active_provider().aes_256_gcm_encrypt(
        bundle_key, std::span<const std::uint8_t, 12>(result.wrapped_bundle.data() + 32, 12), {},
        bundle, sealed);
    if (!ok || sealed.size() != bundle.size() + 16) {
        return std::unexpected(PairCodeError{PairCodeError::BundleAead{
            ok ? corvana_signal::crypto::ProviderError::BackendFailed : ok.error()}});
    }
    std::copy(sealed.begin(), sealed.end(), result.wrapped_bundle.begin() + 44);
    return result;
}

Node build_companion_hello_iq(std::string_view phone_digits,
                              std::span<const std::uint8_t, 80> wrapped_key,
                              std::span<const std::uint8_t, 32> noise_public,
                              std::string_view platform_id, std::string_view platform_display,
                              bool show_push_notification, std::string_view request_id) {
    static constexpr std::uint8_t nonce = 0;
    NodeBuilder reg("link_code_companion_reg");
    reg.attr_jid("jid", Jid(phone_digits, JidServer::Pn))
        .attr("stage", "companion_hello")
        .attr("should_show_push_notification", show_push_notification ? "true" : "false")
        .children({
            bytes_node(NodeBuilder("link_code_pairing_wrapped_companion_ephemeral_pub"), wrapped_key),
            bytes_node(NodeBuilder("companion_server_auth_key_pub"), noise_public),
            bytes_node(NodeBuilder("companion_platform_id"), bytes_of(platform_id)),
            bytes_node(NodeBuilder("companion_platform_display"), bytes_of(platform_display)),
            bytes_node(NodeBuilder("link_code_pairing_nonce"), std::span(&nonce, 1)),
        });
    return iq_with(std::move(reg), request_id);
}

Node build_companion_finish_iq(std::string_view phone_digits,
                               std::span<const std::uint8_t, 156> wrapped_bundle,
                               std::span<const std::uint8_t, 32> identity_public,
                               std::span<const std::uint8_t> pairing_ref,
                               std::string_view request_id) {
    NodeBuilder reg("link_code_companion_reg");
    reg.attr_jid("jid", Jid(phone_digits, JidServer::Pn))
        .attr("stage", "companion_finish")
        .children({
            bytes_node(NodeBuilder("link_code_pairing_wrapped_key_bundle"), wrapped_bundle),
            bytes_node(NodeBuilder("companion_identity_public"), identity_public),
            bytes_node(NodeBuilder("link_code_pairing_ref"), pairing_ref),
        });
    return iq_with(std::move(reg), request_id);
}

std::optional<std::vector<std::uint8_t>> extract_pairing_ref(const Node& answer) {
    const Node* reg = answer.child_by_tag("link_code_companion_reg");
    if (reg == nullptr) return std::nullopt;
    const Node* ref = reg->child_by_tag("link_code_pairing_ref");
    if (ref == nullptr || !ref->content) return std::nullopt;
    const auto* bytes = ref->content->bytes();
    if (bytes == nullptr) return std::nullopt;
    return *bytes;
}

}  // namespace corvana_core::pair_code
