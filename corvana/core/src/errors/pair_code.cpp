#include "corvana_core/errors/pair_code.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::Overloaded;
using S = std::string;

std::string PairCodeError::to_string() const {
    return std::visit(
        Overloaded{
            [](const PhoneNumberRequired&) { return S("phone number is required"); },
            [](const PhoneNumberTooShort&) {
                return S("phone number is too short (must be at least 7 digits)");
            },
            [](const PhoneNumberNotInternational&) {
                return S("phone number must not start with 0 (use international format)");
            },
            [](const InvalidCustomCode&) {
                return S(
                    "invalid custom code: must be 8 characters from Crockford Base32 "
                    "alphabet");
            },
            [](const CodeAlreadyOutstanding& e) {
                return fmt::format(
                    "a pair code is already outstanding ({} left of its validity window)",
                    corvana_runtime::debug_duration(e.remaining));
            },
            [](const InvalidWrappedData& e) {
                return fmt::format("invalid wrapped data: expected {} bytes, got {}", e.expected,
                                   e.got);
            },
            [](const InvalidPrimaryEphemeralKey&) {
                return S("primary device sent an invalid ephemeral public key");
            },
            [](const InvalidPrimaryIdentityKey&) {
                return S("primary device sent an invalid identity public key");
            },
            [](const EphemeralKeyAgreement&) { return S("ephemeral key agreement failed"); },
            [](const IdentityKeyAgreement&) { return S("identity key agreement failed"); },
            [](const AdvSecretKeyDerivation&) { return S("HKDF expand failed for adv_secret"); },
            [](const BundleKeyDerivation&) {
                return S("HKDF expand failed for bundle encryption key");
            },
            [](const BundleAead&) { return S("AES-GCM encryption of key bundle failed"); },
            [](const NotWaiting&) { return S("not in waiting state for pair code notification"); },
            [](const MissingPairingRef&) { return S("server response missing pairing ref"); },
            [](const Cancelled&) {
                return S("the pair-code flow was cancelled while it was being requested");
            },
        },
        kind);
}

std::string PairCodeError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const PhoneNumberRequired&) { return S("PhoneNumberRequired"); },
            [](const PhoneNumberTooShort&) { return S("PhoneNumberTooShort"); },
            [](const PhoneNumberNotInternational&) { return S("PhoneNumberNotInternational"); },
            [](const InvalidCustomCode&) { return S("InvalidCustomCode"); },
            [](const CodeAlreadyOutstanding& e) {
                return fmt::format("CodeAlreadyOutstanding {{ remaining: {} }}",
                                   corvana_runtime::debug_duration(e.remaining));
            },
            [](const InvalidWrappedData& e) {
                return fmt::format("InvalidWrappedData {{ expected: {}, got: {} }}", e.expected,
                                   e.got);
            },
            [](const InvalidPrimaryEphemeralKey& e) {
                return fmt::format("InvalidPrimaryEphemeralKey({})", e.error.debug_string());
            },
            [](const InvalidPrimaryIdentityKey& e) {
                return fmt::format("InvalidPrimaryIdentityKey({})", e.error.debug_string());
            },
            [](const EphemeralKeyAgreement& e) {
                return fmt::format("EphemeralKeyAgreement({})", e.error.debug_string());
            },
            [](const IdentityKeyAgreement& e) {
                return fmt::format("IdentityKeyAgreement({})", e.error.debug_string());
            },
            [](const AdvSecretKeyDerivation&) { return S("AdvSecretKeyDerivation"); },
            [](const BundleKeyDerivation&) { return S("BundleKeyDerivation"); },
            [](const BundleAead& e) {
                return fmt::format("BundleAead({})", corvana_signal::crypto::debug_string(e.kind));
            },
            [](const NotWaiting&) { return S("NotWaiting"); },
            [](const MissingPairingRef&) { return S("MissingPairingRef"); },
            [](const Cancelled&) { return S("Cancelled"); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> PairCodeError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const InvalidPrimaryEphemeralKey& e) -> R { return e.error; },
                          [](const InvalidPrimaryIdentityKey& e) -> R { return e.error; },
                          [](const EphemeralKeyAgreement& e) -> R { return e.error; },
                          [](const IdentityKeyAgreement& e) -> R { return e.error; },
                          [](const BundleAead& e) -> R { return e.kind; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

}  // namespace corvana_core
