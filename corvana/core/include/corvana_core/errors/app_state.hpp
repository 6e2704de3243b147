#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// The failure of decoding, verifying or applying an app-state patch or snapshot.
struct AppStateError {
    struct MissingPreviousSetValueOperation {
        friend bool operator==(const MissingPreviousSetValueOperation&,
                               const MissingPreviousSetValueOperation&) = default;
    };
    struct MismatchingLTHash {
        friend bool operator==(const MismatchingLTHash&, const MismatchingLTHash&) = default;
    };
    struct MismatchingContentMAC {
        friend bool operator==(const MismatchingContentMAC&,
                               const MismatchingContentMAC&) = default;
    };
    struct MismatchingIndexMAC {
        friend bool operator==(const MismatchingIndexMAC&, const MismatchingIndexMAC&) = default;
    };
    struct KeyNotFound {
        friend bool operator==(const KeyNotFound&, const KeyNotFound&) = default;
    };
    struct MissingValueBlob {
        friend bool operator==(const MissingValueBlob&, const MissingValueBlob&) = default;
    };
    struct ValueBlobTooShort {
        friend bool operator==(const ValueBlobTooShort&, const ValueBlobTooShort&) = default;
    };
    struct DecryptionFailed {
        friend bool operator==(const DecryptionFailed&, const DecryptionFailed&) = default;
    };
    struct DecodeFailed {
        friend bool operator==(const DecodeFailed&, const DecodeFailed&) = default;
    };
    struct MissingIndexMAC {
        friend bool operator==(const MissingIndexMAC&, const MissingIndexMAC&) = default;
    };
    struct MissingKeyId {
        friend bool operator==(const MissingKeyId&, const MissingKeyId&) = default;
    };
    struct SnapshotMACMismatch {
        friend bool operator==(const SnapshotMACMismatch&, const SnapshotMACMismatch&) = default;
    };
    struct SnapshotMACMissing {
        friend bool operator==(const SnapshotMACMissing&, const SnapshotMACMissing&) = default;
    };
    struct PatchSnapshotMACMismatch {
        friend bool operator==(const PatchSnapshotMACMismatch&,
                               const PatchSnapshotMACMismatch&) = default;
    };
    struct PatchMACMismatch {
        friend bool operator==(const PatchMACMismatch&, const PatchMACMismatch&) = default;
    };
    struct PatchVersionMismatch {
        std::uint64_t expected;
        std::uint64_t got;
        friend bool operator==(const PatchVersionMismatch&, const PatchVersionMismatch&) = default;
    };
    struct DuplicateIndexInPatch {
        friend bool operator==(const DuplicateIndexInPatch&,
                               const DuplicateIndexInPatch&) = default;
    };
    // The operation's protocol number.
    struct UnsupportedSyncdOperation {
        std::int32_t operation;
        friend bool operator==(const UnsupportedSyncdOperation&,
                               const UnsupportedSyncdOperation&) = default;
    };
    // In this order: the index is the variant's number.
    std::variant<MissingPreviousSetValueOperation, MismatchingLTHash, MismatchingContentMAC,
                 MismatchingIndexMAC, KeyNotFound, MissingValueBlob, ValueBlobTooShort,
                 DecryptionFailed, DecodeFailed, MissingIndexMAC, MissingKeyId, SnapshotMACMismatch,
                 SnapshotMACMissing, PatchSnapshotMACMismatch, PatchMACMismatch,
                 PatchVersionMismatch, DuplicateIndexInPatch, UnsupportedSyncdOperation>
        kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. PatchVersionMismatch { expected: 3, got: 5 }
    friend bool operator==(const AppStateError&, const AppStateError&) = default;
};

// An app-state collection, as debug forms name it.
enum class AppStateCollection : std::uint8_t {
    CriticalBlock,
    CriticalUnblockLow,
    RegularLow,
    RegularHigh,
    Regular,
    Unknown,
};
std::string_view debug_string(AppStateCollection collection);
// [CriticalBlock, Regular]
std::string debug_string(std::span<const AppStateCollection> collections);

// The kind of work that holds an app-state collection.
enum class AppStateLockHolder : std::uint8_t { Sync, PatchSend };
std::string_view debug_string(AppStateLockHolder holder);

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::AppStateError>
    : corvana_runtime::ErrorFormatter<corvana_core::AppStateError> {};
template <>
struct fmt::formatter<corvana_core::AppStateCollection>
    : corvana_runtime::DebugFormatter<corvana_core::AppStateCollection> {};
template <>
struct fmt::formatter<corvana_core::AppStateLockHolder>
    : corvana_runtime::DebugFormatter<corvana_core::AppStateLockHolder> {};
