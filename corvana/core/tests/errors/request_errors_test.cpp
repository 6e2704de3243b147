#include "corvana_core/errors/requests.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/errors/connect_failure.hpp"
#include "corvana_core/errors/usync.hpp"
#include "corvana_runtime/error.hpp"
#include "error_table.hpp"

namespace corvana_core {
namespace {

using corvana_binary::NodeBuilder;
using corvana_runtime::Error;
using test::expect_renderings;

TEST(ConnectFailureReasonTable, VariantsInOrderWithTheirCodes) {
    using K = ConnectFailureReason::Kind;
    struct Case {
        K kind;
        std::int32_t code;
        std::string_view debug;
    };
    const Case cases[] = {
        {K::Generic, 400, "Generic"},
        {K::LoggedOut, 401, "LoggedOut"},
        {K::TempBanned, 402, "TempBanned"},
        {K::AccountLocked, 403, "AccountLocked"},
        // Before ClientOutdated in the enum, though its code is higher.
        {K::UnknownLogout, 406, "UnknownLogout"},
        {K::ClientOutdated, 405, "ClientOutdated"},
        {K::BadUserAgent, 409, "BadUserAgent"},
        {K::CatExpired, 413, "CatExpired"},
        {K::CatInvalid, 414, "CatInvalid"},
        {K::NotFound, 415, "NotFound"},
        {K::ClientUnknown, 418, "ClientUnknown"},
        {K::InternalServerError, 500, "InternalServerError"},
        {K::Experimental, 501, "Experimental"},
        {K::ServiceUnavailable, 503, "ServiceUnavailable"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
        const ConnectFailureReason reason(c.kind);
        EXPECT_EQ(reason.code(), c.code);
        EXPECT_EQ(fmt::format("{:?}", reason), c.debug);
        EXPECT_EQ(ConnectFailureReason::from_code(c.code), reason);
    }
}

TEST(ConnectFailureReasonTable, ReadFromTheFailureStanza) {
    struct Case {
        std::optional<std::string_view> reason;  // the "reason" attribute
        std::optional<std::string_view> debug;   // none: no reason
    };
    const Case cases[] = {
        {"406", "UnknownLogout"},
        {"405", "ClientOutdated"},
        {"401", "LoggedOut"},
        {"404", "Unknown(404)"},  // inside the range, but not in the table
        {"399", "Unknown(399)"},
        {"504", "Unknown(504)"},
        {"0", "Unknown(0)"},
        {"2147483647", "Unknown(2147483647)"},
        {"3000000000", std::nullopt},  // above the signed range: no reason at all
        {"2147483648", std::nullopt},
        {"-1", std::nullopt},
        {"4x", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(absent)"));
        NodeBuilder failure("failure");
        if (c.reason) failure.attr("reason", *c.reason);
        const auto reason = ConnectFailureReason::read(failure.build());
        ASSERT_EQ(reason.has_value(), c.debug.has_value());
        if (reason) {
            EXPECT_EQ(reason->debug_string(), *c.debug);
        }
    }
}

TEST(AppStateRequestErrorTable, EveryVariant) {
    using A = AppStateRequestError;
    struct Case {
        AppStateRequestError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{A::Invalid{"unknown action"}},
         {"invalid app-state request: unknown action", R"(Invalid("unknown action"))", {}}},
        {{A::NoConnection{}},
         {"no usable connection for the app-state request", "NoConnection", {}}},
        {{A::Other{"busy"}}, {"busy", R"(Other("busy"))", {}}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(PresenceErrorTable, EveryVariant) {
    using P = PresenceError;
    struct Case {
        PresenceError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{P::NoPushName{}}, {"cannot send presence without a push name set", "NoPushName", {}}},
        {{P::Client{SendError{SendError::NotConnected{}}}},
         {"client is not connected", "Client(NotConnected)", "client is not connected"}},
        {{P::Other{"rate limited"}}, {"rate limited", R"(Other("rate limited"))", {}}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(MexErrorTable, EveryVariant) {
    using M = MexError;
    struct Case {
        MexError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{M::PayloadParsing{"no data"}},
         {"MEX payload parsing error: no data", R"(PayloadParsing("no data"))", {}}},
        {{M::InvalidJid{"1@@x"}},
         {"MEX payload contained an invalid JID", R"(InvalidJid("1@@x"))", {}}},
        {{M::ExtensionError{404, "not found"}},
         {"MEX extension error: code=404, message='not found'",
          R"(ExtensionError { code: 404, message: "not found" })",
          {}}},
        {{M::Request{IqError{IqError::Timeout{}}}},
         {"IQ request failed", "Request(Timeout)", "IQ request timed out"}},
        {{M::Json{Error{std::string("expected value at line 1 column 1")}}},
         {"JSON error",
          R"(Json(Error { message: "expected value at line 1 column 1", source: None }))",
          "expected value at line 1 column 1"}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(UsyncQueryErrorTable, EveryVariantInOrder) {
    using U = UsyncQueryError;
    struct Case {
        UsyncQueryError error;
        std::string_view text;
        std::string_view debug;
    };
    const Case cases[] = {
        {{U::EmptyProtocols{}},
         "a USync query must contain at least one protocol",
         "EmptyProtocols"},
        {{U::EmptyUsers{}}, "a USync query must contain at least one user", "EmptyUsers"},
        {{U::DuplicateProtocol{UsyncProtocolKind::DisappearingMode}},
         "duplicate USync protocol: disappearing_mode",
         "DuplicateProtocol(DisappearingMode)"},
        {{U::EmptyFeatureSet{}},
         "the USync feature protocol requires at least one feature",
         "EmptyFeatureSet"},
        {{U::MissingUserIdentity{0}},
         "USync user at index 0 has no identity",
         "MissingUserIdentity { index: 0 }"},
        {{U::InvalidUserJid{2, "abc@"}},
         "USync user at index 2 has an invalid JID: abc@",
         R"(InvalidUserJid { index: 2, jid: "abc@" })"},
        {{U::InvalidPnJid{1}},
         "USync user at index 1 has a non-PN pn_jid value",
         "InvalidPnJid { index: 1 }"},
        {{U::EmptyPhone{3}},
         "USync user at index 3 has an empty phone number",
         "EmptyPhone { index: 3 }"},
        {{U::InvalidPhone{4}},
         "USync user at index 4 has an invalid phone number",
         "InvalidPhone { index: 4 }"},
        {{U::EmptyUsername{5}},
         "USync user at index 5 has an empty username",
         "EmptyUsername { index: 5 }"},
        {{U::UsernamePinWithoutUsername{6}},
         "USync user at index 6 has a username pin without a username",
         "UsernamePinWithoutUsername { index: 6 }"},
        {{U::InvalidKnownLid{7}},
         "USync user at index 7 has a non-LID known_lid value",
         "InvalidKnownLid { index: 7 }"},
        {{U::EmptyDeviceHash{8}},
         "USync user at index 8 has an empty device hash",
         "EmptyDeviceHash { index: 8 }"},
        {{U::ConflictingContactInputs{9}},
         "USync user at index 9 has conflicting contact inputs",
         "ConflictingContactInputs { index: 9 }"},
        {{U::ContactInputWithoutProtocol{10}},
         "USync user at index 10 has contact input without the contact protocol",
         "ContactInputWithoutProtocol { index: 10 }"},
        {{U::DeviceSyncWithoutProtocol{11}},
         "USync user at index 11 has device sync input without the devices protocol",
         "DeviceSyncWithoutProtocol { index: 11 }"},
        {{U::TcTokenWithoutProtocol{12}},
         "USync user at index 12 has a trusted-contact token without the status protocol",
         "TcTokenWithoutProtocol { index: 12 }"},
        {{U::PersonaIdWithoutProtocol{13}},
         "USync user at index 13 has a persona ID without the bot protocol",
         "PersonaIdWithoutProtocol { index: 13 }"},
        {{U::KnownLidWithoutProtocol{14}},
         "USync user at index 14 has a known LID unused by the selected protocols",
         "KnownLidWithoutProtocol { index: 14 }"},
        {{U::EmptySid{}}, "USync sid must not be empty", "EmptySid"},
    };
    ASSERT_EQ(std::size(cases), std::variant_size_v<UsyncQueryError::Kind>);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expect_renderings(cases[i].error, {cases[i].text, cases[i].debug, {}});
        EXPECT_EQ(cases[i].error.kind.index(), i);
    }
}

TEST(UsyncProtocolKinds, TagsAndNamesInOrder) {
    struct Case {
        std::string_view tag;
        std::string_view name;
    };
    const Case cases[] = {
        {"feature", "Feature"},
        {"devices", "Devices"},
        {"contact", "Contact"},
        {"picture", "Picture"},
        {"status", "Status"},
        {"business", "Business"},
        {"disappearing_mode", "DisappearingMode"},
        {"lid", "Lid"},
        {"bot", "Bot"},
        {"username", "Username"},
        {"text_status", "TextStatus"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto kind = static_cast<UsyncProtocolKind>(i);
        EXPECT_EQ(fmt::format("{}", kind), cases[i].tag);
        EXPECT_EQ(fmt::format("{:?}", kind), cases[i].name);
    }
}

}  // namespace
}  // namespace corvana_core
