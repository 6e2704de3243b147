#include "corvana_signal/prekey_bundle.hpp"

#include <algorithm>

namespace corvana_signal {

std::string PreKeyBundleError::to_string() const {
    return fmt::format("signed_pre_key_signature must be {} bytes", Signature{}.size());
}

std::expected<PreKeyBundle, PreKeyBundleError> PreKeyBundle::create(
    std::uint32_t registration_id, std::uint32_t device_id, std::optional<OneTimePreKey> pre_key,
    std::uint32_t signed_pre_key_id, const PublicKey& signed_pre_key_public,
    std::span<const std::uint8_t> signature, const IdentityKey& identity_key) {
    PreKeyBundle bundle;
    if (signature.size() != bundle.signed_pre_key_signature.size())
        return std::unexpected(PreKeyBundleError{signature.size()});
    bundle.registration_id = registration_id;
    bundle.device_id = device_id;
    bundle.pre_key = pre_key;
    bundle.signed_pre_key_id = signed_pre_key_id;
    bundle.signed_pre_key_public = signed_pre_key_public;
    std::copy(signature.begin(), signature.end(), bundle.signed_pre_key_signature.begin());
    bundle.identity_key = identity_key;
    return bundle;
}

}  // namespace corvana_signal
