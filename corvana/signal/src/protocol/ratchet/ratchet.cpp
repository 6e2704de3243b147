#include "corvana_signal/protocol/ratchet/ratchet.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_signal::ratchet {

namespace {

using Error = SignalProtocolError;

// At most four agreements after the 32 bytes of 0xFF; wiped when it goes away.
struct SecretInput {
    SecretBytes<160> bytes;
    std::size_t length = 32;

    SecretInput() { std::fill_n(bytes.bytes.begin(), 32, std::uint8_t{0xFF}); }

    std::expected<void, Error> agree(const PrivateKey& ours, const PublicKey& theirs) {
        auto shared = ours.calculate_agreement(theirs);
        if (!shared) {
            const auto* failed = std::get_if<KeyError::AgreementFailed>(&shared.error().kind);
            return std::unexpected(Error{Error::KeyAgreementFailed{
                failed ? failed->kind : crypto::ProviderError::BackendFailed}});
        }
        std::copy(shared->begin(), shared->end(), bytes.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        wipe(*shared);
        length += 32;
        return {};
    }

    std::span<const std::uint8_t> span() const { return std::span(bytes.bytes).first(length); }
};

}  // namespace

std::pair<RootKey, ChainKey> derive_keys(std::span<const std::uint8_t> secret_input) {
    static constexpr std::string_view info = "WhisperText";
    SecretBytes<64> okm;
    (void)crypto::hkdf_sha256(secret_input, std::nullopt,
                              std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                              okm.bytes);
    RootKey root;
    ChainKey chain;
    std::copy_n(okm.bytes.begin(), 32, root.key.bytes.begin());
    std::copy_n(okm.bytes.begin() + 32, 32, chain.key.bytes.begin());
    return {root, chain};
}

std::expected<SessionState, SignalProtocolError> initialize_alice_session(
    const AliceParameters& p, Rng& rng) {
    const auto sending_ratchet = KeyPair::generate(rng);
    SecretInput secret;
    if (auto ok = secret.agree(p.our_identity_key_pair.private_key, p.their_signed_pre_key); !ok)
        return std::unexpected(ok.error());
    if (auto ok = secret.agree(p.our_base_key_pair.private_key, p.their_identity_key); !ok)
        return std::unexpected(ok.error());
    if (auto ok = secret.agree(p.our_base_key_pair.private_key, p.their_signed_pre_key); !ok)
        return std::unexpected(ok.error());
    if (p.their_one_time_pre_key) {
        if (auto ok = secret.agree(p.our_base_key_pair.private_key, *p.their_one_time_pre_key); !ok)
            return std::unexpected(ok.error());
    }
    const auto [root, chain] = derive_keys(secret.span());
    auto sending = root.create_chain(p.their_ratchet_key, sending_ratchet.private_key);
    if (!sending) return std::unexpected(sending.error());

    SessionState state(3, p.our_identity_key_pair.public_key, p.their_identity_key,
                       sending->first, p.our_base_key_pair.public_key);
    state.add_receiver_chain(p.their_ratchet_key, chain);
    state.set_sender_chain(sending_ratchet, sending->second);
    return state;
}

std::expected<SessionState, SignalProtocolError> initialize_bob_session(const BobParameters& p) {
    SecretInput secret;
    if (auto ok = secret.agree(p.our_signed_pre_key_pair.private_key, p.their_identity_key); !ok)
        return std::unexpected(ok.error());
    if (auto ok = secret.agree(p.our_identity_key_pair.private_key, p.their_base_key); !ok)
        return std::unexpected(ok.error());
    if (auto ok = secret.agree(p.our_signed_pre_key_pair.private_key, p.their_base_key); !ok)
        return std::unexpected(ok.error());
    if (p.our_one_time_pre_key_pair) {
        if (auto ok = secret.agree(p.our_one_time_pre_key_pair->private_key, p.their_base_key); !ok)
            return std::unexpected(ok.error());
    }
    const auto [root, chain] = derive_keys(secret.span());
    SessionState state(3, p.our_identity_key_pair.public_key, p.their_identity_key, root,
                       p.their_base_key);
    state.set_sender_chain(p.our_ratchet_key_pair, chain);
    return state;
}

}  // namespace corvana_signal::ratchet
