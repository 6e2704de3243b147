#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/address.hpp"
#include "corvana_signal/crypto/provider_error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {

// The kind of a Signal message; the values are the protocol's numbers.
enum class SignalMessageKind : std::uint8_t {
    Whisper = 2,
    PreKey = 3,
    SenderKey = 7,
    Plaintext = 8,
};
// The kind of a Signal ciphertext, by the name callers of the protocol layer know it.
using CiphertextMessageType = SignalMessageKind;
std::string_view to_string(SignalMessageKind kind);  // its name, "PreKey"
inline std::string_view debug_string(SignalMessageKind kind) {
    return to_string(kind);
}

// The failure of a Signal protocol operation. Texts named "static" below are literals that
// live for the whole program.
struct SignalProtocolError {
    struct InvalidArgument {
        std::string text;
        friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
    };
    struct InvalidState {
        std::string_view operation;  // static
        std::string message;
        friend bool operator==(const InvalidState&, const InvalidState&) = default;
    };
    struct BackendError {
        std::string_view operation;  // static
        corvana_runtime::AnyError error;
        friend bool operator==(const BackendError&, const BackendError&) = default;
    };
    struct InvalidProtobufEncoding {
        friend bool operator==(const InvalidProtobufEncoding&,
                               const InvalidProtobufEncoding&) = default;
    };
    struct CiphertextMessageTooShort {
        std::size_t length;
        friend bool operator==(const CiphertextMessageTooShort&,
                               const CiphertextMessageTooShort&) = default;
    };
    struct LegacyCiphertextVersion {
        std::uint8_t version;
        friend bool operator==(const LegacyCiphertextVersion&,
                               const LegacyCiphertextVersion&) = default;
    };
    struct UnrecognizedCiphertextVersion {
        std::uint8_t version;
        friend bool operator==(const UnrecognizedCiphertextVersion&,
                               const UnrecognizedCiphertextVersion&) = default;
    };
    struct UnrecognizedMessageVersion {
        std::uint32_t version;
        friend bool operator==(const UnrecognizedMessageVersion&,
                               const UnrecognizedMessageVersion&) = default;
    };
    struct FingerprintVersionMismatch {
        std::uint32_t theirs;
        std::uint32_t ours;
        friend bool operator==(const FingerprintVersionMismatch&,
                               const FingerprintVersionMismatch&) = default;
    };
    struct FingerprintParsingError {
        friend bool operator==(const FingerprintParsingError&,
                               const FingerprintParsingError&) = default;
    };
    struct NoKeyTypeIdentifier {
        friend bool operator==(const NoKeyTypeIdentifier&, const NoKeyTypeIdentifier&) = default;
    };
    struct BadKeyType {
        std::uint8_t type;
        friend bool operator==(const BadKeyType&, const BadKeyType&) = default;
    };
    struct BadKeyLength {
        SignalKeyType type;
        std::size_t length;
        friend bool operator==(const BadKeyLength&, const BadKeyLength&) = default;
    };
    struct SignatureValidationFailed {
        friend bool operator==(const SignatureValidationFailed&,
                               const SignatureValidationFailed&) = default;
    };
    struct KeyAgreementFailed {
        crypto::CryptoErrorKind kind;
        friend bool operator==(const KeyAgreementFailed&, const KeyAgreementFailed&) = default;
    };
    struct UntrustedIdentity {
        ProtocolAddress address;
        friend bool operator==(const UntrustedIdentity&, const UntrustedIdentity&) = default;
    };
    struct InvalidPreKeyId {
        friend bool operator==(const InvalidPreKeyId&, const InvalidPreKeyId&) = default;
    };
    struct InvalidSignedPreKeyId {
        friend bool operator==(const InvalidSignedPreKeyId&,
                               const InvalidSignedPreKeyId&) = default;
    };
    struct InvalidMacKeyLength {
        std::size_t length;
        friend bool operator==(const InvalidMacKeyLength&, const InvalidMacKeyLength&) = default;
    };
    struct NoSenderKeyState {
        std::string text;
        friend bool operator==(const NoSenderKeyState&, const NoSenderKeyState&) = default;
    };
    struct SessionNotFound {
        ProtocolAddress address;
        friend bool operator==(const SessionNotFound&, const SessionNotFound&) = default;
    };
    struct InvalidSessionStructure {
        std::string_view text;  // static
        friend bool operator==(const InvalidSessionStructure&,
                               const InvalidSessionStructure&) = default;
    };
    struct InvalidSenderKeySession {
        friend bool operator==(const InvalidSenderKeySession&,
                               const InvalidSenderKeySession&) = default;
    };
    struct InvalidRegistrationId {
        ProtocolAddress address;
        std::uint32_t id;
        friend bool operator==(const InvalidRegistrationId&,
                               const InvalidRegistrationId&) = default;
    };
    struct DuplicatedMessage {
        std::uint32_t first;
        std::uint32_t second;
        friend bool operator==(const DuplicatedMessage&, const DuplicatedMessage&) = default;
    };
    struct InvalidMessage {
        SignalMessageKind kind;
        std::string_view text;  // static
        friend bool operator==(const InvalidMessage&, const InvalidMessage&) = default;
    };
    struct BadMac {
        SignalMessageKind kind;
        friend bool operator==(const BadMac&, const BadMac&) = default;
    };
    struct FfiBindingError {
        std::string text;
        friend bool operator==(const FfiBindingError&, const FfiBindingError&) = default;
    };
    struct ApplicationCallbackError {
        std::string_view method;  // static
        corvana_runtime::AnyError error;
        friend bool operator==(const ApplicationCallbackError&,
                               const ApplicationCallbackError&) = default;
    };
    struct InvalidSealedSenderMessage {
        std::string text;
        friend bool operator==(const InvalidSealedSenderMessage&,
                               const InvalidSealedSenderMessage&) = default;
    };
    struct UnknownSealedSenderVersion {
        std::uint8_t version;
        friend bool operator==(const UnknownSealedSenderVersion&,
                               const UnknownSealedSenderVersion&) = default;
    };
    struct SealedSenderSelfSend {
        friend bool operator==(const SealedSenderSelfSend&, const SealedSenderSelfSend&) = default;
    };

    // In this order: the index is the variant's number.
    using Kind =
        std::variant<InvalidArgument, InvalidState, BackendError, InvalidProtobufEncoding,
                     CiphertextMessageTooShort, LegacyCiphertextVersion,
                     UnrecognizedCiphertextVersion, UnrecognizedMessageVersion,
                     FingerprintVersionMismatch, FingerprintParsingError, NoKeyTypeIdentifier,
                     BadKeyType, BadKeyLength, SignatureValidationFailed, KeyAgreementFailed,
                     UntrustedIdentity, InvalidPreKeyId, InvalidSignedPreKeyId, InvalidMacKeyLength,
                     NoSenderKeyState, SessionNotFound, InvalidSessionStructure,
                     InvalidSenderKeySession, InvalidRegistrationId, DuplicatedMessage,
                     InvalidMessage, BadMac, FfiBindingError, ApplicationCallbackError,
                     InvalidSealedSenderMessage, UnknownSealedSenderVersion, SealedSenderSelfSend>;
    Kind kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. BadMac(Whisper)
    // The boxed error of BackendError and ApplicationCallbackError, the provider's kind of
    // KeyAgreementFailed; none for the rest.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SignalProtocolError&, const SignalProtocolError&) = default;
};

}  // namespace corvana_signal

template <>
struct fmt::formatter<corvana_signal::SignalMessageKind>
    : corvana_runtime::ErrorFormatter<corvana_signal::SignalMessageKind> {};
template <>
struct fmt::formatter<corvana_signal::SignalProtocolError>
    : corvana_runtime::ErrorFormatter<corvana_signal::SignalProtocolError> {};
