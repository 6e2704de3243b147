#include "corvana_core/devices/adv_identity.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"

namespace corvana_core::adv {

namespace {

using corvana_runtime::AnyError;

PairingCryptoError identity_error(std::uint16_t code, std::string_view text, AnyError source) {
    return PairingCryptoError{code, std::string(text), std::move(source)};
}

PairingCryptoError internal_error(AnyError source) {
    return identity_error(500, "internal-error", std::move(source));
}

PairingCryptoError internal_error(std::string_view why) {
    return internal_error(corvana_runtime::Error(std::string(why)));
}

// A message of up to 256 bytes stays on the stack; longer details spill to the heap.
class SignedMessage {
  public:
    void append(std::span<const std::uint8_t> bytes) {
        if (heap_.empty() && size_ + bytes.size() <= inline_.size()) {
            std::ranges::copy(bytes, inline_.begin() + static_cast<std::ptrdiff_t>(size_));
        } else {
            if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + size_);
            heap_.insert(heap_.end(), bytes.begin(), bytes.end());
        }
        size_ += bytes.size();
    }
    void append_prefix(std::uint8_t first, std::uint8_t second) {
        const std::array<std::uint8_t, 2> prefix{first, second};
        append(prefix);
    }
    std::span<const std::uint8_t> view() const {
        if (!heap_.empty()) return heap_;
        return std::span<const std::uint8_t>(inline_.data(), size_);
    }

  private:
    std::array<std::uint8_t, 256> inline_{};
    std::vector<std::uint8_t> heap_;
    std::size_t size_ = 0;
};

// Looks at every byte, so the time taken says nothing about where a forgery went wrong.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

bool hosted(const std::optional<corvana_proto::ADVIdentityType>& type) {
    return type == corvana_proto::ADVIdentityType::HOSTED;
}

}  // namespace

std::expected<SelfSignedIdentity, PairingCryptoError> verify_signed_device_identity(
    const PairingKeyMaterial& keys, std::span<const std::uint8_t> container) {
    return verify_signed_device_identity(keys, container, corvana_signal::system_rng());
}

std::expected<SelfSignedIdentity, PairingCryptoError> verify_signed_device_identity(
    const PairingKeyMaterial& keys, std::span<const std::uint8_t> container,
    corvana_signal::Rng& rng) {
    auto wrapper = corvana_proto::ADVSignedDeviceIdentityHmac::decode(container);
    if (!wrapper) return std::unexpected(internal_error(AnyError(wrapper.error())));
    if (!wrapper->details) return std::unexpected(internal_error("HMAC container missing details"));
    if (!wrapper->hmac) return std::unexpected(internal_error("HMAC container missing hmac"));

    corvana_signal::crypto::HmacSha256 mac(keys.adv_secret_key);
    if (hosted(wrapper->account_type)) {
        const std::array<std::uint8_t, 2> prefix{0x06, 0x05};
        mac.update(prefix);
    }
    mac.update(*wrapper->details);
    const auto expected_mac = mac.finalize();
    if (wrapper->hmac->size() != 32 || !equal_in_constant_time(*wrapper->hmac, expected_mac)) {
        return std::unexpected(identity_error(
            401, "hmac-mismatch",
            corvana_runtime::Error("ADV signed-device-identity HMAC verification failed")));
    }

    auto signed_identity = corvana_proto::ADVSignedDeviceIdentity::decode(*wrapper->details);
    if (!signed_identity) return std::unexpected(internal_error(AnyError(signed_identity.error())));
    if (!signed_identity->details)
        return std::unexpected(internal_error("ADVSignedDeviceIdentity missing details"));
    auto identity = corvana_proto::ADVDeviceIdentity::decode(*signed_identity->details);
    if (!identity) return std::unexpected(internal_error(AnyError(identity.error())));

    const auto& own_public = keys.identity_key.public_key.bytes();
    SignedMessage account_message;
    account_message.append_prefix(0x06, hosted(identity->device_type) ? 0x05 : 0x00);
    account_message.append(*signed_identity->details);
    account_message.append(own_public);

    const auto& account_key = signed_identity->account_signature_key;
    if (!account_key || account_key->size() != 32) {
        return std::unexpected(identity_error(
            401, "invalid-key",
            corvana_runtime::Error(fmt::format("account signature key has {} bytes, expected 32",
                                               account_key ? account_key->size() : 0))));
    }
    std::array<std::uint8_t, 32> account_key_bytes{};
    std::ranges::copy(*account_key, account_key_bytes.begin());
    const auto& account_signature = signed_identity->account_signature;
    if (!account_signature || account_signature->size() != 64 ||
        !corvana_signal::xeddsa::verify_signature(
            corvana_signal::PublicKey(account_key_bytes), account_message.view(),
            std::span<const std::uint8_t, 64>(account_signature->data(), 64))) {
        return std::unexpected(
            identity_error(401, "signature-mismatch",
                           corvana_runtime::Error("libsignal signature verification failed")));
    }
    if (!identity->key_index)
        return std::unexpected(internal_error("ADVDeviceIdentity missing key_index"));

    // The device signature's prefix is 06 01 whatever the device type.
    SignedMessage device_message;
    device_message.append_prefix(0x06, 0x01);
    device_message.append(*signed_identity->details);
    device_message.append(own_public);
    device_message.append(account_key_bytes);
    const auto signature =
        corvana_signal::xeddsa::sign(keys.identity_key.private_key, device_message.view(), rng);

    signed_identity->device_signature.emplace(signature.begin(), signature.end());
    auto encoded = corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(*signed_identity);
    if (!encoded) return std::unexpected(internal_error(AnyError(encoded.error())));
    return SelfSignedIdentity{std::move(*encoded), *identity->key_index};
}

}  // namespace corvana_core::adv
