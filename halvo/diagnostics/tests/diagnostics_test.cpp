#include "halvo_diagnostics/diagnostics.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace halvo::diagnostics {
namespace {

TEST(Redact, MasksRunsOfSevenOrMoreAsciiDigits) {
    struct Case {
        std::string_view message;
        std::optional<std::string> masked;  // none: unchanged
    };
    const Case cases[] = {
        {"calling +4915112345678 now", "calling +<number> now"},
        {"1234567", "<number>"},
        {"abc1234567", "abc<number>"},
        {"1234567-7654321", "<number>-<number>"},
        {"chat 123456 at 12:30", std::nullopt},  // six digits and a time stay
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668",
         std::nullopt},  // other scripts' digits
        {"", std::nullopt},
        {"id 12345678901234567890 and 7654321x", "id <number> and <number>x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(redact(c.message), c.masked);
    }
}

TEST(IsProtocolTarget, FirstSegmentIsCorvanaOrACorvanaLibrary) {
    struct Case {
        std::string_view path;
        bool protocol;
    };
    const Case cases[] = {
        {"corvana", true},
        {"corvana::client", true},
        {"corvana_core::send", true},
        {"corvana_transport", true},
        {"corvanax::client", false},  // only begins with the letters
        {"corvanax", false},
        {"halvo::corvana", false},
        {"Corvana::client", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_protocol_target(c.path), c.protocol);
    }
}

TEST(StatusCodeAfter, ThreeDigitsInRangeRightAfterTheFirstMarker) {
    struct Case {
        std::string_view text;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"got status code 403", 403},
        {"got status code 503: unavailable", 503},
        {"got status code 4031", std::nullopt},
        {"got status code 403x", std::nullopt},
        {"got status code 099", std::nullopt},
        {"got status code 600", std::nullopt},
        {"got status code 40", std::nullopt},
        {"got status code abc, got status code 404", std::nullopt},  // first marker only
        {"status 404", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(status_code_after(c.text, "got status code "), c.code);
    }
}

TEST(RewriteProtocolMessage, FixedVocabulary) {
    struct Case {
        std::string_view message;
        std::string_view line;
    };
    const Case cases[] = {
        {"pair-device failed: signature-mismatch for 4915112345678",
         "pairing signature verification failed"},
        {"iq error rate-overlimit", "RuvevIdu rate limit reached"},
        // The first rule that applies wins.
        {"signature-mismatch and rate-overlimit", "pairing signature verification failed"},
        {"Version fetch TIMED OUT", "timed out fetching the RuvevIdu Web version"},
        {"Failed to resolve app version: server returned status 502 Bad Gateway",
         "could not fetch the RuvevIdu Web version (HTTP status 502)"},
        {"failed to fetch latest RuvevIdu version: could not find 'client_revision'",
         "could not fetch the RuvevIdu Web version (unparsable response)"},
        {"failed to resolve app version: certificate verify failed (SSL routines)",
         "could not fetch the RuvevIdu Web version (TLS failure)"},
        {"failed to resolve app version: SSL connect error",
         "could not fetch the RuvevIdu Web version (TLS failure)"},
        {"failed to resolve app version: Timeout: 20s",
         "could not fetch the RuvevIdu Web version (timed out)"},
        {"failed to resolve app version: host not found",
         "could not fetch the RuvevIdu Web version (host not found)"},
        {"failed to resolve app version: connect proxy failed",
         "could not fetch the RuvevIdu Web version (proxy failed)"},
        {"failed to resolve app version: io: broken pipe",
         "could not fetch the RuvevIdu Web version (connection failed)"},
        {"failed to resolve app version: server returned status 1000",
         "could not fetch the RuvevIdu Web version (request failed)"},
        {"Transport connect to wss://x timed out after 20s", "timed out connecting to RuvevIdu"},
        {"timed out after 20s: transport connect", "protocol diagnostic (private details omitted)"},
        {"socket wait timed out after 5s", "timed out waiting for the RuvevIdu socket"},
        {"connection wait timed out after 30s",
         "timed out waiting for RuvevIdu to finish connecting"},
        {"Timed out waiting for handshake response",
         "timed out waiting for the RuvevIdu handshake"},
        {"Failed to open transport: TLS to chat failed: certificate verify failed",
         "TLS connection to RuvevIdu failed (certificate rejected)"},
        {"transport error: TLS through proxy failed: eof", "TLS connection to RuvevIdu failed"},
        {"transport error: WebSocket connect failed: got status code 403",
         "WebSocket connect to RuvevIdu failed (HTTP status 403)"},
        {"transport error: WebSocket connect failed: got status code 4030",
         "WebSocket connect to RuvevIdu failed"},
        {"transport error: WebSocket connect failed: got status code 099",
         "WebSocket connect to RuvevIdu failed"},
        {"failed to open transport: could not resolve chat host",
         "could not resolve RuvevIdu's address"},
        {"failed to open transport: host resolved to no address",
         "could not resolve RuvevIdu's address"},
        {"failed to open transport: could not reach 10.0.0.1",
         "could not reach RuvevIdu's servers"},
        {"failed to open transport: SOCKS5 proxy refused", "could not connect through the proxy"},
        {"failed to open transport: reset", "could not open a connection to RuvevIdu"},
        {"Snapshot regular v12 MAC mismatch over 40 records",
         "app-state regular snapshot MAC mismatch"},
        {"Snapshot regular_low v3 carries no MAC; refusing it rather than accepting unverified "
         "records",
         "app-state regular_low snapshot MAC missing"},
        {"Snapshot critical_block v3 carries no key id; refusing it rather than accepting "
         "unverified records",
         "app-state critical_block snapshot key id missing"},
        {"Asking the primary device to send back RegularHigh: 2 attempts left",
         "app-state regular_high recovery request attempted"},
        {"Could not ask the primary to rebuild CriticalUnblockLow: offline",
         "app-state critical_unblock_low recovery request failed"},
        {"Recovered the regular collection from the primary device: v9",
         "app-state regular recovery reply applied by library"},
        {"Failed to apply the snapshot recovery for regular_high: bad patch",
         "app-state regular_high recovery apply failed"},
        {"Discarding the primary's Regular at v3: this side already holds v5",
         "app-state regular recovery reply stale"},
        {"Not asking the primary to rebuild CriticalBlock: the block list is not recovered this "
         "way",
         "app-state critical_block peer recovery unsupported"},
        {"Not asking the primary to rebuild CriticalBlock: disabled",
         "app-state critical_block peer recovery disabled"},
        // RegularLow is tried before Regular, whose name begins the same way.
        {"Not asking the primary to rebuild RegularLow",
         "app-state regular_low peer recovery disabled"},
        // A snapshot message with none of its phrases falls through to the later tests.
        {"Snapshot regular v12 applied", "protocol diagnostic (private details omitted)"},
        {"snapshot regular v12 MAC mismatch over 40 records",
         "protocol diagnostic (private details omitted)"},
        {"connected", "protocol diagnostic (private details omitted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(rewrite_protocol_message(c.message), c.line);
    }
}

TEST(LogMessageHook, ProtocolRecordsRewrittenOthersMasked) {
    using zorvane_log::Level;
    struct Case {
        std::string_view target;
        std::optional<std::string_view> module_path;
        std::string_view message;
        std::optional<std::string> written;  // none: the message as it is
    };
    const Case cases[] = {
        {"corvana_core::send", std::nullopt, "Snapshot regular v12 MAC mismatch over 40 records",
         "app-state regular snapshot MAC mismatch"},
        // The same text from the application itself is only masked.
        {"halvo::backend::worker", std::nullopt,
         "Snapshot regular v12 MAC mismatch over 40 records", std::nullopt},
        {"halvo::backend::worker", "corvana::client", "sent to 4915112345678",
         "protocol diagnostic (private details omitted)"},
        {"halvo", std::nullopt, "opened chat 4915112345678", "opened chat <number>"},
        {"corvanax", std::nullopt, "id 1234567", "id <number>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(
            log_message_hook(zorvane_log::Record{Level::Info, c.target, c.module_path}, c.message),
            c.written);
    }
}

}  // namespace
}  // namespace halvo::diagnostics
