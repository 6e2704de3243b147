#include "corvana_core/errors/app_state.hpp"

#include <array>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "corvana_core/errors/pair_code.hpp"
#include "corvana_core/errors/receive_failure.hpp"
#include "corvana_core/kinds.hpp"
#include "error_table.hpp"

namespace corvana_core {
namespace {

using namespace std::chrono_literals;
using test::expect_renderings;

TEST(AppStateErrorTable, EveryVariantInOrder) {
    using A = AppStateError;
    struct Case {
        AppStateError error;
        std::string_view text;
        std::string_view debug;
    };
    const Case cases[] = {
        {{A::MissingPreviousSetValueOperation{}},
         "missing value MAC of previous SET operation",
         "MissingPreviousSetValueOperation"},
        {{A::MismatchingLTHash{}}, "mismatching LTHash", "MismatchingLTHash"},
        {{A::MismatchingContentMAC{}}, "mismatching content MAC", "MismatchingContentMAC"},
        {{A::MismatchingIndexMAC{}}, "mismatching index MAC", "MismatchingIndexMAC"},
        {{A::KeyNotFound{}}, "didn't find app state key", "KeyNotFound"},
        {{A::MissingValueBlob{}}, "missing value blob in record", "MissingValueBlob"},
        {{A::ValueBlobTooShort{}},
         "value blob too short (need at least 48 bytes for IV + MAC)",
         "ValueBlobTooShort"},
        {{A::DecryptionFailed{}}, "decryption failed", "DecryptionFailed"},
        {{A::DecodeFailed{}}, "failed to decode protobuf", "DecodeFailed"},
        {{A::MissingIndexMAC{}}, "missing index MAC in record", "MissingIndexMAC"},
        {{A::MissingKeyId{}}, "missing key ID in record", "MissingKeyId"},
        {{A::SnapshotMACMismatch{}}, "snapshot MAC mismatch", "SnapshotMACMismatch"},
        {{A::SnapshotMACMissing{}}, "snapshot MAC missing", "SnapshotMACMissing"},
        {{A::PatchSnapshotMACMismatch{}},
         "patch snapshot MAC mismatch",
         "PatchSnapshotMACMismatch"},
        {{A::PatchMACMismatch{}}, "patch MAC mismatch", "PatchMACMismatch"},
        {{A::PatchVersionMismatch{3, 18446744073709551615u}},
         "patch version mismatch: expected 3, got 18446744073709551615",
         "PatchVersionMismatch { expected: 3, got: 18446744073709551615 }"},
        {{A::DuplicateIndexInPatch{}},
         "duplicate index within a single patch",
         "DuplicateIndexInPatch"},
        {{A::UnsupportedSyncdOperation{-2}},
         "unsupported syncd operation -2 in patch",
         "UnsupportedSyncdOperation(-2)"},
    };
    ASSERT_EQ(std::size(cases), std::variant_size_v<decltype(AppStateError::kind)>);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expect_renderings(cases[i].error, {cases[i].text, cases[i].debug, {}});
        EXPECT_EQ(cases[i].error.kind.index(), i);
    }
}

TEST(AppStateKinds, CollectionsAndLockHolders) {
    const std::array all = {
        AppStateCollection::CriticalBlock, AppStateCollection::CriticalUnblockLow,
        AppStateCollection::RegularLow,    AppStateCollection::RegularHigh,
        AppStateCollection::Regular,       AppStateCollection::Unknown};
    EXPECT_EQ(debug_string(std::span<const AppStateCollection>(all)),
              "[CriticalBlock, CriticalUnblockLow, RegularLow, RegularHigh, Regular, Unknown]");
    EXPECT_EQ(debug_string(std::span<const AppStateCollection>()), "[]");
    EXPECT_EQ(fmt::format("{}", AppStateCollection::RegularHigh), "RegularHigh");
    EXPECT_EQ(fmt::format("Not waiting for the {} holding {}", AppStateLockHolder::PatchSend,
                          AppStateCollection::Regular),
              "Not waiting for the PatchSend holding Regular");
    EXPECT_EQ(fmt::format("{}", AppStateLockHolder::Sync), "Sync");
}

TEST(PairCodeErrorTable, EveryVariantInOrder) {
    using P = PairCodeError;
    using corvana_signal::KeyError;
    using corvana_signal::crypto::CryptoErrorKind;
    const KeyError bad_type{KeyError::BadKeyType{7}};
    const KeyError refused{KeyError::AgreementFailed{CryptoErrorKind::BadInput}};
    struct Case {
        PairCodeError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{P::PhoneNumberRequired{}}, {"phone number is required", "PhoneNumberRequired", {}}},
        {{P::PhoneNumberTooShort{}},
         {"phone number is too short (must be at least 7 digits)", "PhoneNumberTooShort", {}}},
        {{P::PhoneNumberNotInternational{}},
         {"phone number must not start with 0 (use international format)",
          "PhoneNumberNotInternational",
          {}}},
        {{P::InvalidCustomCode{}},
         {"invalid custom code: must be 8 characters from Crockford Base32 alphabet",
          "InvalidCustomCode",
          {}}},
        // The time left in its debug form: a decimal number and its unit.
        {{P::CodeAlreadyOutstanding{3500ms}},
         {"a pair code is already outstanding (3.5s left of its validity window)",
          "CodeAlreadyOutstanding { remaining: 3.5s }",
          {}}},
        {{P::CodeAlreadyOutstanding{250ms}},
         {"a pair code is already outstanding (250ms left of its validity window)",
          "CodeAlreadyOutstanding { remaining: 250ms }",
          {}}},
        // No unit after the second number.
        {{P::InvalidWrappedData{80, 64}},
         {"invalid wrapped data: expected 80 bytes, got 64",
          "InvalidWrappedData { expected: 80, got: 64 }",
          {}}},
        {{P::InvalidPrimaryEphemeralKey{bad_type}},
         {"primary device sent an invalid ephemeral public key",
          "InvalidPrimaryEphemeralKey(BadKeyType(7))", "bad key type <0x07>"}},
        {{P::InvalidPrimaryIdentityKey{bad_type}},
         {"primary device sent an invalid identity public key",
          "InvalidPrimaryIdentityKey(BadKeyType(7))", "bad key type <0x07>"}},
        {{P::EphemeralKeyAgreement{refused}},
         {"ephemeral key agreement failed", "EphemeralKeyAgreement(AgreementFailed(BadInput))",
          "the active crypto provider failed the key agreement"}},
        {{P::IdentityKeyAgreement{refused}},
         {"identity key agreement failed", "IdentityKeyAgreement(AgreementFailed(BadInput))",
          "the active crypto provider failed the key agreement"}},
        {{P::AdvSecretKeyDerivation{}},
         {"HKDF expand failed for adv_secret", "AdvSecretKeyDerivation", {}}},
        {{P::BundleKeyDerivation{}},
         {"HKDF expand failed for bundle encryption key", "BundleKeyDerivation", {}}},
        {{P::BundleAead{CryptoErrorKind::BackendFailed}},
         {"AES-GCM encryption of key bundle failed", "BundleAead(BackendFailed)",
          "provider backend reported failure"}},
        {{P::NotWaiting{}}, {"not in waiting state for pair code notification", "NotWaiting", {}}},
        {{P::MissingPairingRef{}},
         {"server response missing pairing ref", "MissingPairingRef", {}}},
        {{P::Cancelled{}},
         {"the pair-code flow was cancelled while it was being requested", "Cancelled", {}}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(ReceiveFailureReasonTable, CodesAndDebugForms) {
    using K = ReceiveFailureReason::Kind;
    struct Case {
        K kind;
        std::int32_t code;
        std::string_view debug;
    };
    const Case cases[] = {
        {K::UnsupportedMessage, 415, "UnsupportedMessage"},
        {K::StaleGroupAddressingMode, 421, "StaleGroupAddressingMode"},
        {K::NewChatMessagesCapped, 475, "NewChatMessagesCapped"},
        {K::ParsingError, 487, "ParsingError"},
        {K::UnrecognizedStanza, 488, "UnrecognizedStanza"},
        {K::UnrecognizedStanzaClass, 489, "UnrecognizedStanzaClass"},
        {K::UnrecognizedStanzaType, 490, "UnrecognizedStanzaType"},
        {K::InvalidProtobuf, 491, "InvalidProtobuf"},
        {K::InvalidHostedCompanionStanza, 493, "InvalidHostedCompanionStanza"},
        {K::MissingMessageSecret, 495, "MissingMessageSecret"},
        {K::SignalErrorOldCounter, 496, "SignalErrorOldCounter"},
        {K::MessageDeletedOnPeer, 499, "MessageDeletedOnPeer"},
        {K::UnhandledError, 500, "UnhandledError"},
        {K::UnsupportedAdminRevoke, 550, "UnsupportedAdminRevoke"},
        {K::UnsupportedLIDGroup, 551, "UnsupportedLIDGroup"},
        {K::DBOperationFailed, 552, "DBOperationFailed"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
        const ReceiveFailureReason reason(c.kind);
        EXPECT_EQ(reason.code(), c.code);
        EXPECT_EQ(fmt::format("{:?}", reason), c.debug);
        EXPECT_EQ(ReceiveFailureReason::from_code(c.code), reason);
    }
    EXPECT_EQ(ReceiveFailureReason::unknown(0).code(), 0);
    EXPECT_EQ(ReceiveFailureReason(K::Unknown).code(), 0);
    EXPECT_EQ(ReceiveFailureReason::unknown(-7).debug_string(), "Unknown(-7)");
    // A code of the table built as Unknown stays Unknown and keeps its code.
    const auto kept = ReceiveFailureReason::unknown(415);
    EXPECT_EQ(kept.kind(), K::Unknown);
    EXPECT_EQ(kept.code(), 415);
    EXPECT_EQ(kept.debug_string(), "Unknown(415)");
    EXPECT_EQ(ReceiveFailureReason::from_code(416), ReceiveFailureReason::unknown(416));
    EXPECT_EQ(
        fmt::format("Sending nack (reason={:?}, code={})", ReceiveFailureReason(K::ParsingError),
                    ReceiveFailureReason(K::ParsingError).code()),
        "Sending nack (reason=ParsingError, code=487)");
}

TEST(SmallKinds, HistorySyncTypesByName) {
    const std::string_view names[] = {"INITIAL_BOOTSTRAP",
                                      "INITIAL_STATUS_V3",
                                      "FULL",
                                      "RECENT",
                                      "PUSH_NAME",
                                      "NON_BLOCKING_DATA",
                                      "ON_DEMAND",
                                      "NO_HISTORY",
                                      "MESSAGE_ACCESS_STATUS"};
    for (std::int32_t i = 0; i < 9; ++i) {
        const auto type = static_cast<corvana_proto::HistorySyncType>(i);
        EXPECT_EQ(debug_string(type), names[i]);
        EXPECT_EQ(debug_string(std::optional(type)), fmt::format("Some({})", names[i]));
    }
    EXPECT_EQ(debug_string(std::optional<corvana_proto::HistorySyncType>()), "None");
}

TEST(SmallKinds, CallAndSnapshotKindsByName) {
    EXPECT_EQ(debug_string(GroupCallSnapshotOutcome::Applied), "Applied");
    EXPECT_EQ(debug_string(GroupCallSnapshotOutcome::Stale), "Stale");
    EXPECT_EQ(debug_string(GroupCallSnapshotOutcome::UnknownCall), "UnknownCall");
    EXPECT_EQ(debug_string(GroupCallSnapshotOutcome::IdentityMismatch), "IdentityMismatch");
    EXPECT_EQ(debug_string(GroupCallSnapshotOutcome::InvalidSnapshot), "InvalidSnapshot");
    EXPECT_EQ(debug_string(CallAudioCodec::Mlow), "Mlow");
    EXPECT_EQ(debug_string(CallAudioCodec::Opus), "Opus");
}

TEST(SmallKinds, NewsletterMediaTypeFromText) {
    using K = NewsletterMediaType::Known;
    struct Case {
        std::string_view text;
        NewsletterMediaType type;
        std::string_view debug;
    };
    const Case cases[] = {
        {"1p_sticker", {K::FirstPartySticker}, "FirstPartySticker"},
        {"audio", {K::Audio}, "Audio"},
        {"avatar_sticker", {K::AvatarSticker}, "AvatarSticker"},
        {"cataloglink", {K::CatalogLink}, "CatalogLink"},
        {"collection", {K::Collection}, "Collection"},
        {"document", {K::Document}, "Document"},
        {"genai_sticker", {K::GenaiSticker}, "GenaiSticker"},
        {"gif", {K::Gif}, "Gif"},
        {"image", {K::Image}, "Image"},
        {"motion_photo", {K::MotionPhoto}, "MotionPhoto"},
        {"motion_video", {K::MotionVideo}, "MotionVideo"},
        {"productlink", {K::ProductLink}, "ProductLink"},
        {"ptt", {K::Ptt}, "Ptt"},
        {"ptv", {K::Ptv}, "Ptv"},
        {"sticker", {K::Sticker}, "Sticker"},
        {"sticker_pack", {K::StickerPack}, "StickerPack"},
        {"url", {K::Url}, "Url"},
        {"user_created_sticker", {K::UserCreatedSticker}, "UserCreatedSticker"},
        {"vcard", {K::Vcard}, "Vcard"},
        {"video", {K::Video}, "Video"},
        // Exact and case-sensitive: anything else is kept as it came.
        {"Image", {NewsletterMediaType::Other{"Image"}}, R"(Other("Image"))"},
        {"", {NewsletterMediaType::Other{""}}, R"(Other(""))"},
        {"image ", {NewsletterMediaType::Other{"image "}}, R"(Other("image "))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        const auto type = NewsletterMediaType::from_text(c.text);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(type.text(), c.text);
        EXPECT_EQ(type.debug_string(), c.debug);
    }
}

}  // namespace
}  // namespace corvana_core
