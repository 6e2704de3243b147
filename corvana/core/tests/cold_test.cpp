#include "corvana_core/cold.hpp"

#include <string>

#include <gtest/gtest.h>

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
