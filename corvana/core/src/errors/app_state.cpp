#include "corvana_core/errors/app_state.hpp"

#include <fmt/format.h>

#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::Overloaded;
using S = std::string;

std::string AppStateError::to_string() const {
    return std::visit(
        Overloaded{
            [](const MissingPreviousSetValueOperation&) {
                return S("missing value MAC of previous SET operation");
            },
            [](const MismatchingLTHash&) { return S("mismatching LTHash"); },
            [](const MismatchingContentMAC&) { return S("mismatching content MAC"); },
            [](const MismatchingIndexMAC&) { return S("mismatching index MAC"); },
            [](const KeyNotFound&) { return S("didn't find app state key"); },
            [](const MissingValueBlob&) { return S("missing value blob in record"); },
            [](const ValueBlobTooShort&) {
                return S("value blob too short (need at least 48 bytes for IV + MAC)");
            },
            [](const DecryptionFailed&) { return S("decryption failed"); },
            [](const DecodeFailed&) { return S("failed to decode protobuf"); },
            [](const MissingIndexMAC&) { return S("missing index MAC in record"); },
            [](const MissingKeyId&) { return S("missing key ID in record"); },
            [](const SnapshotMACMismatch&) { return S("snapshot MAC mismatch"); },
            [](const SnapshotMACMissing&) { return S("snapshot MAC missing"); },
            [](const PatchSnapshotMACMismatch&) { return S("patch snapshot MAC mismatch"); },
            [](const PatchMACMismatch&) { return S("patch MAC mismatch"); },
            [](const PatchVersionMismatch& e) {
                return fmt::format("patch version mismatch: expected {}, got {}", e.expected,
                                   e.got);
            },
            [](const DuplicateIndexInPatch&) { return S("duplicate index within a single patch"); },
            [](const UnsupportedSyncdOperation& e) {
                return fmt::format("unsupported syncd operation {} in patch", e.operation);
            },
        },
        kind);
}

std::string AppStateError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const MissingPreviousSetValueOperation&) {
                return S("MissingPreviousSetValueOperation");
            },
            [](const MismatchingLTHash&) { return S("MismatchingLTHash"); },
            [](const MismatchingContentMAC&) { return S("MismatchingContentMAC"); },
            [](const MismatchingIndexMAC&) { return S("MismatchingIndexMAC"); },
            [](const KeyNotFound&) { return S("KeyNotFound"); },
            [](const MissingValueBlob&) { return S("MissingValueBlob"); },
            [](const ValueBlobTooShort&) { return S("ValueBlobTooShort"); },
            [](const DecryptionFailed&) { return S("DecryptionFailed"); },
            [](const DecodeFailed&) { return S("DecodeFailed"); },
            [](const MissingIndexMAC&) { return S("MissingIndexMAC"); },
            [](const MissingKeyId&) { return S("MissingKeyId"); },
            [](const SnapshotMACMismatch&) { return S("SnapshotMACMismatch"); },
            [](const SnapshotMACMissing&) { return S("SnapshotMACMissing"); },
            [](const PatchSnapshotMACMismatch&) { return S("PatchSnapshotMACMismatch"); },
            [](const PatchMACMismatch&) { return S("PatchMACMismatch"); },
            [](const PatchVersionMismatch& e) {
                return fmt::format("PatchVersionMismatch {{ expected: {}, got: {} }}", e.expected,
                                   e.got);
            },
            [](const DuplicateIndexInPatch&) { return S("DuplicateIndexInPatch"); },
            [](const UnsupportedSyncdOperation& e) {
                return fmt::format("UnsupportedSyncdOperation({})", e.operation);
            },
        },
        kind);
}

std::string_view debug_string(AppStateCollection collection) {
    switch (collection) {
        case AppStateCollection::CriticalBlock:
            return "CriticalBlock";
        case AppStateCollection::CriticalUnblockLow:
            return "CriticalUnblockLow";
        case AppStateCollection::RegularLow:
            return "RegularLow";
        case AppStateCollection::RegularHigh:
            return "RegularHigh";
        case AppStateCollection::Regular:
            return "Regular";
        case AppStateCollection::Unknown:
            return "Unknown";
    }
    return "Unknown";
}

std::string debug_string(std::span<const AppStateCollection> collections) {
    std::string out = "[";
    for (std::size_t i = 0; i < collections.size(); ++i) {
        if (i) out += ", ";
        out += debug_string(collections[i]);
    }
    return out + "]";
}

std::string_view debug_string(AppStateLockHolder holder) {
    return holder == AppStateLockHolder::Sync ? "Sync" : "PatchSend";
}

}  // namespace corvana_core
