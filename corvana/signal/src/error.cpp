#include "corvana_signal/error.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_signal {

using corvana_runtime::debug_quoted;
using corvana_runtime::Overloaded;

std::string_view to_string(SignalMessageKind kind) {
    switch (kind) {
        case SignalMessageKind::Whisper:
            return "Whisper";
        case SignalMessageKind::PreKey:
            return "PreKey";
        case SignalMessageKind::SenderKey:
            return "SenderKey";
        case SignalMessageKind::Plaintext:
            return "Plaintext";
    }
    return "Unknown";
}

std::string SignalProtocolError::to_string() const {
    using S = std::string;
    return std::visit(
        Overloaded{
            [](const InvalidArgument& e) { return fmt::format("invalid argument: {}", e.text); },
            [](const InvalidState& e) {
                return fmt::format("invalid state for call to {} to succeed: {}", e.operation,
                                   e.message);
            },
            [](const BackendError& e) {
                return fmt::format("backend store error in {}", e.operation);
            },
            [](const InvalidProtobufEncoding&) { return S("protobuf encoding was invalid"); },
            [](const CiphertextMessageTooShort& e) {
                return fmt::format("ciphertext serialized bytes were too short <{}>", e.length);
            },
            [](const LegacyCiphertextVersion& e) {
                return fmt::format("ciphertext version was too old <{}>", e.version);
            },
            [](const UnrecognizedCiphertextVersion& e) {
                return fmt::format("ciphertext version was unrecognized <{}>", e.version);
            },
            [](const UnrecognizedMessageVersion& e) {
                return fmt::format("unrecognized message version <{}>", e.version);
            },
            [](const FingerprintVersionMismatch& e) {
                return fmt::format("fingerprint version number mismatch them {} us {}", e.theirs,
                                   e.ours);
            },
            [](const FingerprintParsingError&) { return S("fingerprint parsing error"); },
            [](const NoKeyTypeIdentifier&) { return S("no key type identifier"); },
            [](const BadKeyType& e) { return fmt::format("bad key type <{:#04x}>", e.type); },
            [](const BadKeyLength& e) {
                return fmt::format("bad key length <{}> for key with type <{}>", e.length,
                                   corvana_signal::to_string(e.type));
            },
            [](const SignatureValidationFailed&) { return S("invalid signature detected"); },
            [](const KeyAgreementFailed&) {
                return S("the active crypto provider failed the key agreement");
            },
            [](const UntrustedIdentity& e) {
                return fmt::format("untrusted identity for address {}", e.address.text());
            },
            [](const InvalidPreKeyId&) { return S("invalid prekey identifier"); },
            [](const InvalidSignedPreKeyId&) { return S("invalid signed prekey identifier"); },
            [](const InvalidMacKeyLength& e) {
                return fmt::format("invalid MAC key length <{}>", e.length);
            },
            [](const NoSenderKeyState& e) {
                return fmt::format("no sender key state: {}", e.text);
            },
            [](const SessionNotFound& e) {
                return fmt::format("session with {} not found", e.address.text());
            },
            [](const InvalidSessionStructure& e) {
                return fmt::format("invalid session: {}", e.text);
            },
            [](const InvalidSenderKeySession&) { return S("invalid sender key session"); },
            [](const InvalidRegistrationId& e) {
                return fmt::format("session for {} has invalid registration ID {}",
                                   e.address.text(), e.id);
            },
            [](const DuplicatedMessage& e) {
                return fmt::format("message with old counter {} / {}", e.first, e.second);
            },
            [](const InvalidMessage& e) {
                return fmt::format("invalid {} message: {}", corvana_signal::to_string(e.kind),
                                   e.text);
            },
            [](const BadMac& e) {
                return fmt::format("MAC verification failed for {} message",
                                   corvana_signal::to_string(e.kind));
            },
            [](const FfiBindingError& e) {
                return fmt::format("error while invoking an ffi callback: {}", e.text);
            },
            [](const ApplicationCallbackError& e) {
                return fmt::format("error in method call '{}': {}", e.method, e.error.to_string());
            },
            [](const InvalidSealedSenderMessage& e) {
                return fmt::format("invalid sealed sender message: {}", e.text);
            },
            [](const UnknownSealedSenderVersion& e) {
                return fmt::format("unknown sealed sender message version {}", e.version);
            },
            [](const SealedSenderSelfSend&) { return S("self send of a sealed sender message"); },
        },
        kind);
}

std::string SignalProtocolError::debug_string() const {
    using S = std::string;
    return std::visit(
        Overloaded{
            [](const InvalidArgument& e) {
                return fmt::format("InvalidArgument({})", debug_quoted(e.text));
            },
            [](const InvalidState& e) {
                return fmt::format("InvalidState({}, {})", debug_quoted(e.operation),
                                   debug_quoted(e.message));
            },
            [](const BackendError& e) {
                return fmt::format("BackendError({}, {})", debug_quoted(e.operation),
                                   e.error.debug_string());
            },
            [](const InvalidProtobufEncoding&) { return S("InvalidProtobufEncoding"); },
            [](const CiphertextMessageTooShort& e) {
                return fmt::format("CiphertextMessageTooShort({})", e.length);
            },
            [](const LegacyCiphertextVersion& e) {
                return fmt::format("LegacyCiphertextVersion({})", e.version);
            },
            [](const UnrecognizedCiphertextVersion& e) {
                return fmt::format("UnrecognizedCiphertextVersion({})", e.version);
            },
            [](const UnrecognizedMessageVersion& e) {
                return fmt::format("UnrecognizedMessageVersion({})", e.version);
            },
            [](const FingerprintVersionMismatch& e) {
                return fmt::format("FingerprintVersionMismatch({}, {})", e.theirs, e.ours);
            },
            [](const FingerprintParsingError&) { return S("FingerprintParsingError"); },
            [](const NoKeyTypeIdentifier&) { return S("NoKeyTypeIdentifier"); },
            [](const BadKeyType& e) { return fmt::format("BadKeyType({})", e.type); },
            [](const BadKeyLength& e) {
                return fmt::format("BadKeyLength({}, {})", corvana_signal::debug_string(e.type),
                                   e.length);
            },
            [](const SignatureValidationFailed&) { return S("SignatureValidationFailed"); },
            [](const KeyAgreementFailed& e) {
                return fmt::format("KeyAgreementFailed({})", crypto::debug_string(e.kind));
            },
            [](const UntrustedIdentity& e) {
                return fmt::format("UntrustedIdentity({})", e.address.debug_string());
            },
            [](const InvalidPreKeyId&) { return S("InvalidPreKeyId"); },
            [](const InvalidSignedPreKeyId&) { return S("InvalidSignedPreKeyId"); },
            [](const InvalidMacKeyLength& e) {
                return fmt::format("InvalidMacKeyLength({})", e.length);
            },
            [](const NoSenderKeyState& e) {
                return fmt::format("NoSenderKeyState({})", debug_quoted(e.text));
            },
            [](const SessionNotFound& e) {
                return fmt::format("SessionNotFound({})", e.address.debug_string());
            },
            [](const InvalidSessionStructure& e) {
                return fmt::format("InvalidSessionStructure({})", debug_quoted(e.text));
            },
            [](const InvalidSenderKeySession&) { return S("InvalidSenderKeySession"); },
            [](const InvalidRegistrationId& e) {
                return fmt::format("InvalidRegistrationId({}, {})", e.address.debug_string(), e.id);
            },
            [](const DuplicatedMessage& e) {
                return fmt::format("DuplicatedMessage({}, {})", e.first, e.second);
            },
            [](const InvalidMessage& e) {
                return fmt::format("InvalidMessage({}, {})", corvana_signal::debug_string(e.kind),
                                   debug_quoted(e.text));
            },
            [](const BadMac& e) {
                return fmt::format("BadMac({})", corvana_signal::debug_string(e.kind));
            },
            [](const FfiBindingError& e) {
                return fmt::format("FfiBindingError({})", debug_quoted(e.text));
            },
            [](const ApplicationCallbackError& e) {
                return fmt::format("ApplicationCallbackError({}, {})", debug_quoted(e.method),
                                   e.error.debug_string());
            },
            [](const InvalidSealedSenderMessage& e) {
                return fmt::format("InvalidSealedSenderMessage({})", debug_quoted(e.text));
            },
            [](const UnknownSealedSenderVersion& e) {
                return fmt::format("UnknownSealedSenderVersion({})", e.version);
            },
            [](const SealedSenderSelfSend&) { return S("SealedSenderSelfSend"); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> SignalProtocolError::source() const {
    if (const auto* e = std::get_if<BackendError>(&kind)) return e->error;
    if (const auto* e = std::get_if<ApplicationCallbackError>(&kind)) return e->error;
    if (const auto* e = std::get_if<KeyAgreementFailed>(&kind)) return e->kind;
    return std::nullopt;
}

}  // namespace corvana_signal
