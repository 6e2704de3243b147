#include "corvana_core/errors/crypto.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::Overloaded;
using S = std::string;

std::string SecretCryptoError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const InvalidSecretLength& e) {
                return fmt::format("InvalidSecretLength {{ expected: {}, got: {} }}", e.expected,
                                   e.got);
            },
            [](const InvalidIvLength& e) {
                return fmt::format("InvalidIvLength {{ expected: {}, got: {} }}", e.expected,
                                   e.got);
            },
            [](const PayloadTooShort& e) {
                return fmt::format("PayloadTooShort {{ need: {}, got: {} }}", e.need, e.got);
            },
            [](const KeyDerivation& e) {
                return fmt::format("KeyDerivation({})", corvana_runtime::debug_quoted(e.text));
            },
            [](const AuthenticationFailed&) { return S("AuthenticationFailed"); },
        },
        kind);
}

std::string_view debug_string(RetryReason reason) {
    switch (reason) {
        case RetryReason::UnknownError:
            return "UnknownError";
        case RetryReason::NoSession:
            return "NoSession";
        case RetryReason::InvalidKey:
            return "InvalidKey";
        case RetryReason::InvalidKeyId:
            return "InvalidKeyId";
        case RetryReason::InvalidMessage:
            return "InvalidMessage";
        case RetryReason::InvalidSignature:
            return "InvalidSignature";
        case RetryReason::FutureMessage:
            return "FutureMessage";
        case RetryReason::BadMac:
            return "BadMac";
        case RetryReason::InvalidSession:
            return "InvalidSession";
        case RetryReason::InvalidMsgKey:
            return "InvalidMsgKey";
        case RetryReason::BadBroadcastEphemeralSetting:
            return "BadBroadcastEphemeralSetting";
        case RetryReason::UnknownCompanionNoPrekey:
            return "UnknownCompanionNoPrekey";
        case RetryReason::AdvFailure:
            return "AdvFailure";
        case RetryReason::StatusRevokeDelay:
            return "StatusRevokeDelay";
    }
    return "UnknownError";
}

}  // namespace corvana_core
