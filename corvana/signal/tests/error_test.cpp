#include "corvana_signal/error.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvana_runtime/error.hpp"
#include "corvana_signal/address.hpp"
#include "corvana_signal/crypto/cipher_error.hpp"

namespace corvana_signal {
namespace {

using crypto::AeadError;
using crypto::CbcError;
using crypto::CryptoErrorKind;
using E = SignalProtocolError;

const ProtocolAddress alice("123@lid", DeviceId{0});

struct Want {
    std::string_view text;
    std::string_view debug;
    std::optional<std::string_view> source;  // the source's display text
};

template <class Error>
void expect_error(const Error& error, const Want& want) {
    SCOPED_TRACE(want.debug);
    EXPECT_EQ(error.to_string(), want.text);
    EXPECT_EQ(fmt::format("{}", error), want.text);
    EXPECT_EQ(fmt::format("{:?}", error), want.debug);
    const auto source = corvana_runtime::ErrorRef(error).source();
    ASSERT_EQ(source.has_value(), want.source.has_value());
    if (source) {
        EXPECT_EQ(source->to_string(), *want.source);
    }
}

TEST(SignalProtocolError, EveryVariantInOrder) {
    const corvana_runtime::Error store{std::string("database is locked")};
    struct Case {
        E error;
        std::size_t number;
        Want want;
    };
    const Case cases[] = {
        {{E::InvalidArgument{"bad"}},
         0,
         {"invalid argument: bad", R"(InvalidArgument("bad"))", {}}},
        {{E::InvalidState{"decrypt", "no chain"}},
         1,
         {"invalid state for call to decrypt to succeed: no chain",
          R"(InvalidState("decrypt", "no chain"))",
          {}}},
        // A backend failure shows only its operation; the store's text is its source.
        {{E::BackendError{"load_session", store}},
         2,
         {"backend store error in load_session",
          R"(BackendError("load_session", Error { message: "database is locked", source: None }))",
          "database is locked"}},
        {{E::InvalidProtobufEncoding{}},
         3,
         {"protobuf encoding was invalid", "InvalidProtobufEncoding", {}}},
        {{E::CiphertextMessageTooShort{3}},
         4,
         {"ciphertext serialized bytes were too short <3>", "CiphertextMessageTooShort(3)", {}}},
        {{E::LegacyCiphertextVersion{2}},
         5,
         {"ciphertext version was too old <2>", "LegacyCiphertextVersion(2)", {}}},
        {{E::UnrecognizedCiphertextVersion{9}},
         6,
         {"ciphertext version was unrecognized <9>", "UnrecognizedCiphertextVersion(9)", {}}},
        {{E::UnrecognizedMessageVersion{300}},
         7,
         {"unrecognized message version <300>", "UnrecognizedMessageVersion(300)", {}}},
        {{E::FingerprintVersionMismatch{1, 2}},
         8,
         {"fingerprint version number mismatch them 1 us 2",
          "FingerprintVersionMismatch(1, 2)",
          {}}},
        {{E::FingerprintParsingError{}},
         9,
         {"fingerprint parsing error", "FingerprintParsingError", {}}},
        {{E::NoKeyTypeIdentifier{}}, 10, {"no key type identifier", "NoKeyTypeIdentifier", {}}},
        // Zero-padded to two hexadecimal digits.
        {{E::BadKeyType{5}}, 11, {"bad key type <0x05>", "BadKeyType(5)", {}}},
        {{E::BadKeyType{0}}, 11, {"bad key type <0x00>", "BadKeyType(0)", {}}},
        {{E::BadKeyType{0xAB}}, 11, {"bad key type <0xab>", "BadKeyType(171)", {}}},
        {{E::BadKeyLength{KeyType::Djb, 31}},
         12,
         {"bad key length <31> for key with type <Djb>", "BadKeyLength(Djb, 31)", {}}},
        {{E::SignatureValidationFailed{}},
         13,
         {"invalid signature detected", "SignatureValidationFailed", {}}},
        {{E::KeyAgreementFailed{CryptoErrorKind::AuthFailed}},
         14,
         {"the active crypto provider failed the key agreement", "KeyAgreementFailed(AuthFailed)",
          "authentication tag verification failed"}},
        {{E::UntrustedIdentity{alice}},
         15,
         {"untrusted identity for address 123@lid.0",
          R"(UntrustedIdentity(ProtocolAddress { buf: "123@lid.0", name_len: 7, device_id: DeviceId(0) }))",
          {}}},
        {{E::InvalidPreKeyId{}}, 16, {"invalid prekey identifier", "InvalidPreKeyId", {}}},
        {{E::InvalidSignedPreKeyId{}},
         17,
         {"invalid signed prekey identifier", "InvalidSignedPreKeyId", {}}},
        {{E::InvalidMacKeyLength{16}},
         18,
         {"invalid MAC key length <16>", "InvalidMacKeyLength(16)", {}}},
        {{E::NoSenderKeyState{"for distribution 7"}},
         19,
         {"no sender key state: for distribution 7",
          R"(NoSenderKeyState("for distribution 7"))",
          {}}},
        {{E::SessionNotFound{alice}},
         20,
         {"session with 123@lid.0 not found",
          R"(SessionNotFound(ProtocolAddress { buf: "123@lid.0", name_len: 7, device_id: DeviceId(0) }))",
          {}}},
        {{E::InvalidSessionStructure{"missing sender chain"}},
         21,
         {"invalid session: missing sender chain",
          R"(InvalidSessionStructure("missing sender chain"))",
          {}}},
        {{E::InvalidSenderKeySession{}},
         22,
         {"invalid sender key session", "InvalidSenderKeySession", {}}},
        {{E::InvalidRegistrationId{ProtocolAddress("5:3@lid", DeviceId{2}), 0}},
         23,
         {"session for 5:3@lid.2 has invalid registration ID 0",
          R"(InvalidRegistrationId(ProtocolAddress { buf: "5:3@lid.2", name_len: 7, device_id: DeviceId(2) }, 0))",
          {}}},
        {{E::DuplicatedMessage{4, 9}},
         24,
         {"message with old counter 4 / 9", "DuplicatedMessage(4, 9)", {}}},
        {{E::InvalidMessage{SignalMessageKind::PreKey, "no signed pre-key"}},
         25,
         {"invalid PreKey message: no signed pre-key",
          R"(InvalidMessage(PreKey, "no signed pre-key"))",
          {}}},
        {{E::BadMac{SignalMessageKind::Whisper}},
         26,
         {"MAC verification failed for Whisper message", "BadMac(Whisper)", {}}},
        {{E::FfiBindingError{"x"}},
         27,
         {"error while invoking an ffi callback: x", R"(FfiBindingError("x"))", {}}},
        // The callback's error is written into the text and is also the source.
        {{E::ApplicationCallbackError{"load_identity", store}},
         28,
         {"error in method call 'load_identity': database is locked",
          R"(ApplicationCallbackError("load_identity", Error { message: "database is locked", source: None }))",
          "database is locked"}},
        {{E::InvalidSealedSenderMessage{"short"}},
         29,
         {"invalid sealed sender message: short", R"(InvalidSealedSenderMessage("short"))", {}}},
        {{E::UnknownSealedSenderVersion{3}},
         30,
         {"unknown sealed sender message version 3", "UnknownSealedSenderVersion(3)", {}}},
        {{E::SealedSenderSelfSend{}},
         31,
         {"self send of a sealed sender message", "SealedSenderSelfSend", {}}},
    };
    for (const auto& c : cases) {
        expect_error(c.error, c.want);
        EXPECT_EQ(c.error.kind.index(), c.number) << c.want.debug;
    }
    EXPECT_EQ(std::variant_size_v<E::Kind>, 32u);
}

TEST(SignalMessageKind, NamesAndProtocolNumbers) {
    struct Case {
        SignalMessageKind kind;
        int number;
        std::string_view name;
    };
    const Case cases[] = {
        {SignalMessageKind::Whisper, 2, "Whisper"},
        {SignalMessageKind::PreKey, 3, "PreKey"},
        {SignalMessageKind::SenderKey, 7, "SenderKey"},
        {SignalMessageKind::Plaintext, 8, "Plaintext"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.kind), c.number);
        EXPECT_EQ(fmt::format("{}", c.kind), c.name);
        EXPECT_EQ(fmt::format("{:?}", c.kind), c.name);
    }
}

TEST(ProtocolAddress, KeepsTheFullTextAndItsParts) {
    const ProtocolAddress address("1234:5@pn.example", DeviceId{3});
    EXPECT_EQ(address.text(), "1234:5@pn.example.3");
    EXPECT_EQ(address.name(), "1234:5@pn.example");
    EXPECT_EQ(address.device_id(), DeviceId{3});
    EXPECT_EQ(fmt::format("{}", address), "1234:5@pn.example.3");
    EXPECT_EQ(
        address.debug_string(),
        R"(ProtocolAddress { buf: "1234:5@pn.example.3", name_len: 17, device_id: DeviceId(3) })");
    EXPECT_EQ(DeviceId{4294967295u}.debug_string(), "DeviceId(4294967295)");
    EXPECT_EQ(ProtocolAddress().text(), ".0");
}

TEST(AeadError, EveryVariant) {
    using A = AeadError;
    struct Case {
        AeadError error;
        Want want;
    };
    const Case cases[] = {
        // The whole text stands between double quotes.
        {{A::UnknownAlgorithm{"AEAD", "ChaCha8"}},
         {"\"unknown AEAD algorithm ChaCha8\"", R"(UnknownAlgorithm("AEAD", "ChaCha8"))", {}}},
        {{A::InvalidKeySize{}}, {"invalid key size", "InvalidKeySize", {}}},
        {{A::InvalidNonceSize{}}, {"invalid nonce size", "InvalidNonceSize", {}}},
        {{A::InvalidInputSize{}}, {"invalid input size", "InvalidInputSize", {}}},
        {{A::InvalidTag{}}, {"invalid authentication tag", "InvalidTag", {}}},
        {{A::OutputBufferTooSmall{48, 32}},
         {"output buffer too small: required 48 bytes, provided 32",
          "OutputBufferTooSmall { required: 48, provided: 32 }",
          {}}},
    };
    for (const auto& c : cases) expect_error(c.error, c.want);
}

TEST(CbcError, TheCiphertextReasonShowsOnlyInTheDebugForm) {
    const std::string_view sentence =
        "These cases should not be distinguished; message corruption can cause either problem.";
    struct Case {
        CbcError error;
        Want want;
    };
    const Case cases[] = {
        {{CbcError::BadKeyOrIv{}}, {"The key or IV is the wrong length.", "BadKeyOrIv", {}}},
        {{CbcError::BadCiphertext{"bad padding"}},
         {sentence, R"(BadCiphertext("bad padding"))", {}}},
        {{CbcError::BadCiphertext{"short final block"}},
         {sentence, R"(BadCiphertext("short final block"))", {}}},
    };
    for (const auto& c : cases) expect_error(c.error, c.want);
}

}  // namespace
}  // namespace corvana_signal
