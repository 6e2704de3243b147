#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana_proto/error.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/protocol/sender_key_distribution_message.hpp"

namespace corvana_core {

// Why a received sender-key distribution was refused. Every kind is a malformed distribution.
struct SenderKeyDistributionDecodeError {
    // Shorter than either accepted encoding can be.
    struct TooShort {
        std::size_t length;
        friend bool operator==(const TooShort&, const TooShort&) = default;
    };
    // Neither the standard encoding nor the bare body: both refusals are kept.
    struct Undecodable {
        corvana_signal::SignalProtocolError primary;
        corvana_proto::DecodeError fallback;
        friend bool operator==(const Undecodable&, const Undecodable&) = default;
    };
    struct MissingSigningKey {
        friend bool operator==(const MissingSigningKey&, const MissingSigningKey&) = default;
    };
    struct MissingId {
        friend bool operator==(const MissingId&, const MissingId&) = default;
    };
    struct MissingIteration {
        friend bool operator==(const MissingIteration&, const MissingIteration&) = default;
    };
    struct MissingChainKey {
        friend bool operator==(const MissingChainKey&, const MissingChainKey&) = default;
    };
    struct ChainKeyLength {
        std::size_t length;
        friend bool operator==(const ChainKeyLength&, const ChainKeyLength&) = default;
    };
    // The bare body's signing key is not a 32-byte key; the key error is the source.
    struct InvalidSigningKey {
        corvana_signal::KeyError error;
        friend bool operator==(const InvalidSigningKey&, const InvalidSigningKey&) = default;
    };
    // The Signal layer would not build the message from the bare body; shown as its error.
    struct Build {
        corvana_signal::KeyError error;
        friend bool operator==(const Build&, const Build&) = default;
    };
    std::variant<TooShort, Undecodable, MissingSigningKey, MissingId, MissingIteration,
                 MissingChainKey, ChainKeyLength, InvalidSigningKey, Build>
        kind;

    // "sender-key distribution is missing id", ...
    std::string to_string() const;
    // TooShort(71), Undecodable { primary: ..., fallback: DecodeError("...") }, MissingId, ...
    std::string debug_string() const;
    // The key error of InvalidSigningKey and Build; none otherwise.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SenderKeyDistributionDecodeError&,
                           const SenderKeyDistributionDecodeError&) = default;
};

struct SenderKeyDistribution {
    // The shortest input either accepted encoding can be.
    static constexpr std::size_t min_length = 72;

    // Reads a distribution in the standard encoding (version byte, then the body) or, failing
    // that, as a bare body, from which a version-3 message is rebuilt. Nothing is stored.
    static std::expected<corvana_signal::SenderKeyDistributionMessage,
                         SenderKeyDistributionDecodeError>
    parse(std::span<const std::uint8_t> bytes);
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::SenderKeyDistributionDecodeError>
    : corvana_runtime::ErrorFormatter<corvana_core::SenderKeyDistributionDecodeError> {};
