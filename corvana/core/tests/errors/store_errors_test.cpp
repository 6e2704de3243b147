#include "corvana_core/errors/store.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "corvana_core/errors/crypto.hpp"
#include "corvana_core/errors/socket.hpp"
#include "corvana_runtime/error.hpp"
#include "error_table.hpp"

namespace corvana_core {
namespace {

using corvana_runtime::Error;
using corvana_runtime::IoError;
using test::expect_renderings;

// What the store's SQL layer would box: any error type of its own.
struct SqlFailure {
    std::string to_string() const { return "database is locked"; }
    std::string debug_string() const { return "SqlFailure { code: 5 }"; }
};

TEST(StoreErrorTable, EveryVariantInOrder) {
    using S = StoreError;
    struct Case {
        StoreError error;
        std::size_t number;
        test::Renderings want;
    };
    const Case cases[] = {
        {{S::Io{IoError::os(ENOENT)}},
         0,
         {"I/O error",
          R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))",
          "No such file or directory (os error 2)"}},
        {{S::Serialization{Error{std::string("trailing bytes")}}},
         1,
         {"serialization/deserialization error",
          R"(Serialization(Error { message: "trailing bytes", source: None }))", "trailing bytes"}},
        {{S::Validation{"device_id is 0"}},
         2,
         {"data validation failed: device_id is 0", R"(Validation("device_id is 0"))", {}}},
        {{S::Connection{SqlFailure{}}},
         3,
         {"database connection error", "Connection(SqlFailure { code: 5 })", "database is locked"}},
        // The store's own text is reached through the source only.
        {{S::Database{SqlFailure{}}},
         4,
         {"database operation error", "Database(SqlFailure { code: 5 })", "database is locked"}},
        {{S::RetriesExhausted{"put_session"}},
         5,
         {"database operation 'put_session' exhausted retries",
          R"(RetriesExhausted { op: "put_session" })",
          {}}},
        {{S::Migration{SqlFailure{}}},
         6,
         {"migration error", "Migration(SqlFailure { code: 5 })", "database is locked"}},
        {{S::InvalidConfig{"no key"}},
         7,
         {"store configuration is invalid: no key", R"(InvalidConfig("no key"))", {}}},
        {{S::DeviceNotFound{-1}}, 8, {"device with ID -1 not found", "DeviceNotFound(-1)", {}}},
    };
    for (const auto& c : cases) {
        expect_renderings(c.error, c.want);
        EXPECT_EQ(c.error.kind.index(), c.number) << c.want.debug;
    }
    // The boxed failure keeps its type.
    const StoreError database{S::Database{SqlFailure{}}};
    EXPECT_NE(corvana_runtime::ErrorRef(database).find<SqlFailure>(), nullptr);
}

TEST(AppStateKeyErrorTable, EveryVariant) {
    using A = AppStateKeyError;
    struct Case {
        AppStateKeyError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{A::KeyNotFound{"AAAAAQ=="}},
         {"app state key not found: AAAAAQ==", R"(KeyNotFound("AAAAAQ=="))", {}}},
        // Only "store error": the store's text is the source's.
        {{A::Store{StoreError{StoreError::DeviceNotFound{3}}}},
         {"store error", "Store(DeviceNotFound(3))", "device with ID 3 not found"}},
        {{A::Other{Error{std::string("worker gone")}}},
         {"worker gone", R"(Other(Error { message: "worker gone", source: None }))",
          "worker gone"}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(VersionLookupErrorTable, EveryVariant) {
    using V = VersionLookupError;
    struct Case {
        VersionLookupError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{V::Body{"https://web.example.test/sw.js", "invalid UTF-8"}},
         {"could not decode the response body from https://web.example.test/sw.js: invalid UTF-8",
          R"(Body { url: "https://web.example.test/sw.js", detail: "invalid UTF-8" })",
          {}}},
        // The field name stands between single quotes.
        {{V::Field{"client_revision", "https://web.example.test/"}},
         {"could not find 'client_revision' in the response from https://web.example.test/",
          R"(Field { field: "client_revision", url: "https://web.example.test/" })",
          {}}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(SocketErrorTable, EveryVariant) {
    using S = SocketError;
    struct Case {
        SocketError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{S::SocketClosed{}}, {"socket is closed", "SocketClosed", {}}},
        {{S::Io{IoError::other("write zero")}},
         {"I/O error", R"(Io(Custom { kind: Other, error: "write zero" }))", "write zero"}},
        // The same text whatever the cipher's failure; that failure is the source.
        {{S::Cipher{corvana_noise::CryptoError{corvana_noise::CryptoError::CounterExhausted{}}}},
         {"noise cipher operation failed", "Cipher(CounterExhausted)",
          "counter exhausted: nonce would be reused after 2^32 messages"}},
        {{S::Cipher{corvana_noise::CryptoError{
             corvana_noise::CryptoError::Decrypt{corvana_noise::CryptoFailureKind::AuthFailed}}}},
         {"noise cipher operation failed", "Cipher(Decrypt(AuthFailed))",
          "AES-GCM decryption failed"}},
        {{S::Marshal{corvana_binary::BinaryError{corvana_binary::BinaryError::PlanMismatch{}}}},
         {"binary protocol marshalling failed", "Marshal(PlanMismatch)",
          "Exact-marshal encode diverged from its size plan"}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(SecretCryptoErrorTable, DebugFormsOnly) {
    using S = SecretCryptoError;
    struct Case {
        SecretCryptoError error;
        std::string_view debug;
    };
    const Case cases[] = {
        {{S::InvalidSecretLength{32, 31}}, "InvalidSecretLength { expected: 32, got: 31 }"},
        {{S::InvalidIvLength{12, 16}}, "InvalidIvLength { expected: 12, got: 16 }"},
        {{S::PayloadTooShort{28, 3}}, "PayloadTooShort { need: 28, got: 3 }"},
        {{S::KeyDerivation{"length 0"}}, R"(KeyDerivation("length 0"))"},
        {{S::AuthenticationFailed{}}, "AuthenticationFailed"},
    };
    for (const auto& c : cases) test::expect_debug(c.error, c.debug);
}

TEST(RetryReasonNames, NumberedFromZero) {
    const std::string_view names[] = {
        "UnknownError",
        "NoSession",
        "InvalidKey",
        "InvalidKeyId",
        "InvalidMessage",
        "InvalidSignature",
        "FutureMessage",
        "BadMac",
        "InvalidSession",
        "InvalidMsgKey",
        "BadBroadcastEphemeralSetting",
        "UnknownCompanionNoPrekey",
        "AdvFailure",
        "StatusRevokeDelay",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(fmt::format("{}", static_cast<RetryReason>(i)), names[i]);
    }
}

TEST(IoErrorRenderings, OsAndCustomForms) {
    const IoError refused = IoError::os(ECONNREFUSED);
    EXPECT_EQ(refused.to_string(), "Connection refused (os error 111)");
    EXPECT_EQ(refused.debug_string(),
              R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })");
    const IoError custom = IoError::other("the file changed while it was being sent");
    EXPECT_EQ(custom.to_string(), "the file changed while it was being sent");
    EXPECT_EQ(custom.debug_string(),
              R"(Custom { kind: Other, error: "the file changed while it was being sent" })");
}

}  // namespace
}  // namespace corvana_core
