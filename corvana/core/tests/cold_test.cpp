#include "corvana_core/cold.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "corvana_binary/error.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/errors/store.hpp"
#include "corvana_core/media/crypto_error.hpp"
#include "corvana_transport/error.hpp"

namespace corvana_core {
namespace {

using corvana_runtime::Error;

TEST(ColdErrors, Texts) {
    const Error store{"database is locked", {}};
    const Error client = Error::with_cause("not connected", "socket closed");
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {cold::sender_key_clear_failed(store, "no such table"),
         "sender-key tracker clear failed (database is locked); fallback read failed: no such "
         "table"},
        {cold::sender_key_clear_failed_b(store, store),
         "sender-key tracker clear failed (database is locked); cold-mark fallback failed: "
         "database is locked"},
        {cold::cache_store_error(store), "persisting LID-PN mapping: database is locked"},
        {cold::receipt_error(client), "Failed to send read receipt: not connected: socket closed"},
        {cold::played_receipt_error(client),
         "Failed to send played receipt: not connected: socket closed"},
        {cold::signal_cache_error("123.0:1", 31),
         "Corrupted identity key for 123.0:1: expected 32 bytes, got 31"},
        {cold::signal_cache_error_b("group::sender", "bad state"),
         "sender key serialize for group::sender: bad state"},
        {cold::appstate_sync_error(client), "not connected: socket closed"},
        {cold::skdm_shortfall_error(3, 5),
         "sender-key distribution encrypted 3 of 5 required targets"},
        {corvana_transport::send_error("broken pipe"), "WebSocket send error: broken pipe"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ColdErrors, RareFailuresOfTheCoreAndTheClient) {
    const StoreError store{StoreError::RetriesExhausted{"put_identity"}};
    const corvana_binary::BinaryError utf8{
        corvana_binary::BinaryError::InvalidUtf8{corvana_binary::Utf8Error{3, 1}}};
    struct Case {
        Error error;
        std::string text;
        std::optional<std::string> source;  // the source's display text
    };
    const Case cases[] = {
        {cold::phash_utf8_error(utf8),
         "phash is not valid utf-8: Data is not valid UTF-8: invalid utf-8 sequence of 1 bytes "
         "from index 3",
         utf8.to_string()},
        {cold::identity_key_length_error(31), "Invalid identity key length: got 31, expected 32",
         std::nullopt},
        {cold::notification_timestamp_error(18446744073709551615u),
         "notification timestamp 18446744073709551615 exceeds i64::MAX", std::nullopt},
        {cold::hkdf_expand_error(Error{std::string("HKDF-SHA256 output length is invalid")}),
         "HKDF expand failed: HKDF-SHA256 output length is invalid",
         "HKDF-SHA256 output length is invalid"},
        // A 16-byte nonce given to the add-on decryption.
        {cold::iv_size_error(16), "Invalid IV size: expected 12, got 16", std::nullopt},
        {cold::key_index_ts_error(9223372036854775808u),
         "key-index-list 'ts' value 9223372036854775808 exceeds i64::MAX", std::nullopt},
        {cold::key_index_error(4294967296u), "device 'key-index' value 4294967296 exceeds u32::MAX",
         std::nullopt},
        {cold::appeal_status_error("maybe"), "invalid appeal status 'maybe'", std::nullopt},
        {cold::group_jid_error("x@y@z"), "invalid group jid: x@y@z", std::nullopt},
        {cold::membership_jid_error("@"), "invalid jid in membership request: @", std::nullopt},
        {cold::privacy_token_timestamp_error("12a", "invalid digit found in string"),
         "invalid timestamp '12a' in privacy_token notification: invalid digit found in string",
         std::nullopt},
        {cold::timestamp_error("", Error{std::string("cannot parse integer from empty string")}),
         "invalid timestamp '': cannot parse integer from empty string",
         "cannot parse integer from empty string"},
        {cold::missing_attribute_error("user", "jid"), "<user> is missing required 'jid' attribute",
         std::nullopt},
        {cold::missing_child_error("usync", "list"), "<usync> is missing required <list> child",
         std::nullopt},
        {cold::missing_jid_error(), "missing required attribute 'jid'", std::nullopt},
        // Both failures are written into the text only.
        {cold::secret_decrypt_error(store, Error{std::string("bad tag")}),
         "secret-encrypted decrypt failed: primary=database operation 'put_identity' exhausted "
         "retries; fallback=bad tag",
         std::nullopt},
        {cold::session_check_error("123.0:1@lid", store),
         "Failed to check session for 123.0:1@lid: database operation 'put_identity' exhausted "
         "retries",
         store.to_string()},
        {cold::unpad_error("invalid padding"), "message unpad failed: invalid padding",
         std::nullopt},
        {cold::signal_decrypt_error(store),
         "Signal decrypt failed: database operation 'put_identity' exhausted retries",
         std::nullopt},
        {cold::cache_store_batch_error(store),
         "persisting LID-PN mapping batch: database operation 'put_identity' exhausted retries",
         store.to_string()},
        {cold::recovery_index_error(4, "regular_high", "truncated or overlong varint"),
         "recovery record 4 of regular_high has an unreadable index: truncated or overlong varint",
         std::nullopt},
        {cold::recovery_lthash_error("regular", 64),
         "snapshot recovery for regular carries a 64-byte ltHash, not 128", std::nullopt},
        // A fixed or a formatted context over the store failure, kept as the source.
        {cold::with_context("rotating signed pre-key", store), "rotating signed pre-key",
         store.to_string()},
        {cold::with_context("storing signed pre-key 7", "disk full"), "storing signed pre-key 7",
         "disk full"},
        {cold::unsupported_call_link_media_error(), "unsupported call-link media", std::nullopt},
        {cold::call_creator_missing_error("accept"), "<accept> missing 'call-creator'",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.to_string(), c.text);
        const auto source = c.error.source();
        ASSERT_EQ(source.has_value(), c.source.has_value());
        if (source) {
            EXPECT_EQ(source->to_string(), *c.source);
        }
    }
    // A typed app-state failure stands for itself.
    const Error whole = cold::appstate_sync_error(store);
    EXPECT_EQ(whole.to_string(), store.to_string());
    EXPECT_NE(whole.find<StoreError>(), nullptr);

    EXPECT_EQ(cold::field_overflow_text("bytes", 10, 300, 64),
              "bytes field overflows buffer: pos=10, len=300, buf=64");
    EXPECT_EQ(cold::truncated_varint_text, "truncated or overlong varint");
}

TEST(ColdErrors, CallStanzaMessagesTakeTheNotedAttributeFailures) {
    using corvana_binary::AttrParser;
    using corvana_binary::NodeBuilder;
    const auto call = NodeBuilder("offer").attr("call-creator", "not a jid@@").build();
    const std::string noted =
        R"(Multiple attribute parsing errors: [AttrParse("Required attribute 'call-id' not found")])";
    struct Case {
        std::string_view tag;
        Error (*raise)(std::string_view, AttrParser&);
        std::string text;
    };
    const Case cases[] = {
        {"call", cold::call_attrs_error, "<call> attrs: " + noted},
        {"offer", cold::call_attrs_error, "<offer> attrs: " + noted},
        {"relaylatency", cold::call_attrs_error, "<relaylatency> attrs: " + noted},
        {"reject", cold::call_id_missing_error, "<reject> missing 'call-id': " + noted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AttrParser attrs(call);
        ASSERT_FALSE(attrs.lookup("call-id", true));
        const Error error = c.raise(c.tag, attrs);
        EXPECT_EQ(error.to_string(), c.text);
        EXPECT_NE(error.find<corvana_binary::BinaryError>(), nullptr);
        EXPECT_TRUE(attrs.errors().empty());  // the list is taken out
    }

    const auto audio_node = NodeBuilder("audio").build();  // the parser views it
    AttrParser audio(audio_node);
    ASSERT_FALSE(audio.lookup("enc", true));
    EXPECT_EQ(cold::audio_enc_missing_error(audio).to_string(),
              "<audio> missing 'enc': Multiple attribute parsing errors: [AttrParse(\"Required "
              "attribute 'enc' not found\")]");
    EXPECT_TRUE(audio.errors().empty());

    // The group-call readers drop what was noted.
    const auto group_node = NodeBuilder("group_info").build();
    AttrParser group(group_node);
    ASSERT_FALSE(group.lookup("media", true));
    const Error unexpected = cold::unexpected_group_call_attrs_error(group);
    EXPECT_EQ(unexpected.to_string(), "unexpected group-call attributes");
    EXPECT_FALSE(unexpected.source());
    EXPECT_TRUE(group.errors().empty());
}

TEST(StatusFailures, ClassesMessagesAndTheStatusAsSource) {
    struct Case {
        std::uint16_t status;
        std::optional<download::StatusClass> status_class;
        std::string_view text;
    };
    const Case cases[] = {
        {410, download::StatusClass::NotFound, "Download media not found/expired with status: 410"},
        {404, download::StatusClass::NotFound, "Download media not found/expired with status: 404"},
        {403, download::StatusClass::Unauthorized, "Download failed with status: 403"},
        {401, download::StatusClass::Unauthorized, "Download failed with status: 401"},
        {500, download::StatusClass::Other, "Download failed with status: 500"},
        {300, download::StatusClass::Other, "Download failed with status: 300"},
        {299, std::nullopt, ""},
        {200, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto status_class = download::status_class(c.status);
        ASSERT_EQ(status_class, c.status_class);
        if (!status_class) continue;
        const auto failure = download::status_failure(c.status, *status_class);
        EXPECT_EQ(failure.status_class, *c.status_class);
        EXPECT_EQ(failure.error.to_string(), c.text);
        const auto* status = failure.error.find<client::HttpStatus>();
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->code, c.status);
    }
    EXPECT_EQ(static_cast<int>(download::StatusClass::Unauthorized), 0);
    EXPECT_EQ(static_cast<int>(download::StatusClass::NotFound), 1);
    EXPECT_EQ(static_cast<int>(download::StatusClass::Other), 2);

    const Error upload = client::status_error(
        413, fmt::format("Upload failed {} and failed to read response body: {}", 413, "eof"));
    EXPECT_EQ(upload.to_string(), "Upload failed 413 and failed to read response body: eof");
    EXPECT_EQ(upload.to_chain_string(),
              "Upload failed 413 and failed to read response body: eof: HTTP status 413");
    EXPECT_EQ(upload.debug_string(),
              R"(Error { message: "Upload failed 413 and failed to read response body: eof", source: Some(HttpStatus(413)) })");
}

TEST(OwnPhoneNumber, FailsBeforeLoginWithTheClientError) {
    struct FakeClient {
        std::optional<corvana_binary::Jid> pn;
        std::optional<corvana_binary::Jid> own_pn() const { return pn; }
    };
    const corvana_binary::Jid own("15551234567", corvana_binary::JidServer::Pn);
    const auto logged_in = client::own_pn_or_error(FakeClient{own});
    ASSERT_TRUE(logged_in);
    EXPECT_EQ(*logged_in, own);

    const auto before_login = client::own_pn_or_error(FakeClient{});
    ASSERT_FALSE(before_login);
    EXPECT_EQ(before_login.error().to_string(), "client is not logged in");
    const auto* typed = before_login.error().find<ClientError>();
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(std::holds_alternative<ClientError::NotLoggedIn>(typed->kind));
}

TEST(MediaCrypto, DecryptionFailuresAreToldFromNetworkFaults) {
    const auto text = [](const char* message) { return Error{std::string(message)}; };
    struct Case {
        Error error;
        bool crypto;
    };
    const Case cases[] = {
        {Error::with_source("download failed", MediaDecryptError::MacMismatch), true},
        // Found by type deep in the chain, whatever the texts above it say.
        {Error::with_source("download failed",
                            Error::with_source("request", MediaDecryptError::InvalidPadding)),
         true},
        {Error::from(MediaDecryptError::InvalidFinalSize), true},
        {Error::with_source("download failed", Error::with_source("decrypt", text("MAC mismatch"))),
         true},
        {text(std::string(to_string(MediaDecryptError::BadPaddingBytes)).c_str()), true},
        {text("Invalid final media size"), true},
        {Error::with_source("file hash differs", text("SHA256 mismatch")), true},
        {Error::with_source("download failed", text("Connection reset by peer")), false},
        {text("mac mismatch"), false},  // the markers are case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_crypto::is_crypto_error(c.error), c.crypto) << c.error.to_chain_string();
    }
}

}  // namespace
}  // namespace corvana_core
