#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/crypto/provider_error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_core {

// The failure of linking a companion by phone-number code.
struct PairCodeError {
    struct PhoneNumberRequired {
        friend bool operator==(const PhoneNumberRequired&, const PhoneNumberRequired&) = default;
    };
    struct PhoneNumberTooShort {
        friend bool operator==(const PhoneNumberTooShort&, const PhoneNumberTooShort&) = default;
    };
    struct PhoneNumberNotInternational {
        friend bool operator==(const PhoneNumberNotInternational&,
                               const PhoneNumberNotInternational&) = default;
    };
    struct InvalidCustomCode {
        friend bool operator==(const InvalidCustomCode&, const InvalidCustomCode&) = default;
    };
    // A code is still valid for `remaining`.
    struct CodeAlreadyOutstanding {
        std::chrono::nanoseconds remaining;
        friend bool operator==(const CodeAlreadyOutstanding&,
                               const CodeAlreadyOutstanding&) = default;
    };
    struct InvalidWrappedData {
        std::size_t expected;
        std::size_t got;
        friend bool operator==(const InvalidWrappedData&, const InvalidWrappedData&) = default;
    };
    struct InvalidPrimaryEphemeralKey {
        corvana_signal::KeyError error;
        friend bool operator==(const InvalidPrimaryEphemeralKey&,
                               const InvalidPrimaryEphemeralKey&) = default;
    };
    struct InvalidPrimaryIdentityKey {
        corvana_signal::KeyError error;
        friend bool operator==(const InvalidPrimaryIdentityKey&,
                               const InvalidPrimaryIdentityKey&) = default;
    };
    struct EphemeralKeyAgreement {
        corvana_signal::KeyError error;
        friend bool operator==(const EphemeralKeyAgreement&,
                               const EphemeralKeyAgreement&) = default;
    };
    struct IdentityKeyAgreement {
        corvana_signal::KeyError error;
        friend bool operator==(const IdentityKeyAgreement&, const IdentityKeyAgreement&) = default;
    };
    struct AdvSecretKeyDerivation {
        friend bool operator==(const AdvSecretKeyDerivation&,
                               const AdvSecretKeyDerivation&) = default;
    };
    struct BundleKeyDerivation {
        friend bool operator==(const BundleKeyDerivation&, const BundleKeyDerivation&) = default;
    };
    struct BundleAead {
        corvana_signal::crypto::CryptoErrorKind kind;
        friend bool operator==(const BundleAead&, const BundleAead&) = default;
    };
    struct NotWaiting {
        friend bool operator==(const NotWaiting&, const NotWaiting&) = default;
    };
    struct MissingPairingRef {
        friend bool operator==(const MissingPairingRef&, const MissingPairingRef&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    // In this order: the index is the variant's number.
    std::variant<PhoneNumberRequired, PhoneNumberTooShort, PhoneNumberNotInternational,
                 InvalidCustomCode, CodeAlreadyOutstanding, InvalidWrappedData,
                 InvalidPrimaryEphemeralKey, InvalidPrimaryIdentityKey, EphemeralKeyAgreement,
                 IdentityKeyAgreement, AdvSecretKeyDerivation, BundleKeyDerivation, BundleAead,
                 NotWaiting, MissingPairingRef, Cancelled>
        kind;

    std::string to_string() const;
    std::string debug_string() const;
    // The key error of the key variants, the provider's kind of BundleAead; none otherwise.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const PairCodeError&, const PairCodeError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::PairCodeError>
    : corvana_runtime::ErrorFormatter<corvana_core::PairCodeError> {};
