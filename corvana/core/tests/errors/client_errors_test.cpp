#include "corvana_core/errors/client.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/error.hpp"
#include "error_table.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Error;
using test::expect_debug;
using test::expect_renderings;

const Error boxed_failure{std::string("frame too large")};

EncryptSendError encrypt_send_error() {
    return {EncryptSendErrorKind::Transport, Error{std::string("broken pipe")}};
}

SocketError socket_closed() {
    return {SocketError::SocketClosed{}};
}

Node stream_end() {
    return NodeBuilder("xmlstreamend").build();
}

TEST(CoreIqErrorTable, EveryVariant) {
    using C = CoreIqError;
    struct Case {
        CoreIqError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{C::Timeout{}}, {"IQ request timed out", "Timeout", {}}},
        {{C::NotConnected{}}, {"client is not connected", "NotConnected", {}}},
        {{C::Disconnected{stream_end()}},
         {R"(received disconnect node during IQ wait: Node { tag: "xmlstreamend", attrs: {}, content: None })",
          R"(Disconnected(Node { tag: "xmlstreamend", attrs: {}, content: None }))",
          {}}},
        {{C::ServerError{404, "item-not-found", "cancel", 30}},
         {"received a server error response: code=404, text='item-not-found'",
          R"(ServerError { code: 404, text: "item-not-found", error_type: Some("cancel"), backoff: Some(30) })",
          {}}},
        {{C::UnexpectedResponseType{std::nullopt}},
         {"received unexpected IQ response type: None",
          "UnexpectedResponseType { got: None }",
          {}}},
        {{C::InternalChannelClosed{}},
         {"internal channel closed unexpectedly", "InternalChannelClosed", {}}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(IqErrorTable, EveryVariantInOrder) {
    using I = IqError;
    auto response = std::make_shared<const Node>(NodeBuilder("iq")
                                                     .attr("id", "7")
                                                     .attr("type", "error")
                                                     .child(NodeBuilder("error").build())
                                                     .build());
    struct Case {
        IqError error;
        std::size_t number;
        test::Renderings want;
    };
    const Case cases[] = {
        {{I::Timeout{}}, 0, {"IQ request timed out", "Timeout", {}}},
        {{I::NotConnected{}}, 1, {"client is not connected", "NotConnected", {}}},
        {{I::Socket{socket_closed()}},
         2,
         {"socket error", "Socket(SocketClosed)", "socket is closed"}},
        {{I::EncryptSend{encrypt_send_error()}},
         3,
         {"encrypted send pipeline failed",
          R"(EncryptSend(EncryptSendError { kind: Transport, source: Error { message: "broken pipe", source: None } }))",
          "transport error"}},
        // The boxed send error forwards its texts.
        {{I::ClientState{SendError{SendError::NotLoggedIn{}}}},
         4,
         {"client state prevented send", "ClientState(NotLoggedIn)", "client is not logged in"}},
        {{I::Disconnected{stream_end()}},
         5,
         {R"(received disconnect node during IQ wait: Node { tag: "xmlstreamend", attrs: {}, content: None })",
          R"(Disconnected(Node { tag: "xmlstreamend", attrs: {}, content: None }))",
          {}}},
        // The answer shows in the debug form by its tag only: no attributes, no children.
        {{I::ServerError{500, "internal-server-error", std::nullopt, std::nullopt, response}},
         6,
         {"received a server error response: code=500, text='internal-server-error'",
          R"(ServerError { code: 500, text: "internal-server-error", error_type: None, backoff: None, response: <iq> })",
          {}}},
        {{I::UnexpectedResponseType{std::nullopt}},
         7,
         {"received unexpected IQ response type: None",
          "UnexpectedResponseType { got: None }",
          {}}},
        {{I::UnexpectedResponseType{"set"}},
         7,
         {R"(received unexpected IQ response type: Some("set"))",
          R"(UnexpectedResponseType { got: Some("set") })",
          {}}},
        {{I::InternalChannelClosed{}},
         8,
         {"internal channel closed unexpectedly", "InternalChannelClosed", {}}},
        {{I::Unclassified{CoreIqError{CoreIqError::Timeout{}}}},
         9,
         {"unclassified IQ error: IQ request timed out", "Unclassified(Timeout)",
          "IQ request timed out"}},
        {{I::DuplicateRequestId{"7.1"}},
         10,
         {"IQ request ID is already in flight: 7.1", R"(DuplicateRequestId("7.1"))", {}}},
        {{I::EncodeError{boxed_failure}},
         11,
         {"failed to encode IQ request",
          R"(EncodeError(Error { message: "frame too large", source: None }))", "frame too large"}},
        {{I::ParseError{boxed_failure}},
         12,
         {"failed to parse IQ response",
          R"(ParseError(Error { message: "frame too large", source: None }))", "frame too large"}},
    };
    for (const auto& c : cases) {
        expect_renderings(c.error, c.want);
        EXPECT_EQ(c.error.kind.index(), c.number) << c.want.debug;
    }
}

TEST(IqErrorTable, FromTheCoreClassificationKeepsTheWholeAnswerOnAServerError) {
    auto response = std::make_shared<const Node>(NodeBuilder("iq").attr("type", "error").build());
    const IqError server = IqError::from_core(
        CoreIqError{CoreIqError::ServerError{503, "service-unavailable", "wait", 5}}, response);
    const auto* error = std::get_if<IqError::ServerError>(&server.kind);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 503);
    EXPECT_EQ(error->backoff, 5u);
    EXPECT_EQ(error->response, response);

    struct Case {
        CoreIqError core;
        std::size_t number;
    };
    const Case cases[] = {
        {{CoreIqError::Timeout{}}, 0},
        {{CoreIqError::NotConnected{}}, 1},
        {{CoreIqError::Disconnected{stream_end()}}, 5},
        {{CoreIqError::UnexpectedResponseType{"get"}}, 7},
        {{CoreIqError::InternalChannelClosed{}}, 8},
    };
    for (const auto& c : cases) {
        const std::string text = c.core.to_string();
        const IqError mapped = IqError::from_core(c.core);
        EXPECT_EQ(mapped.kind.index(), c.number) << text;
        EXPECT_EQ(mapped.to_string(), text);
    }
}

TEST(SendErrorTable, EveryVariant) {
    using S = SendError;
    struct Case {
        SendError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{S::NotConnected{}}, {"client is not connected", "NotConnected", {}}},
        {{S::Socket{socket_closed()}},
         {"socket error: socket is closed", "Socket(SocketClosed)", "socket is closed"}},
        {{S::EncryptSend{encrypt_send_error()}},
         {"encrypt/send error: transport error",
          R"(EncryptSend(EncryptSendError { kind: Transport, source: Error { message: "broken pipe", source: None } }))",
          "transport error"}},
        {{S::NotLoggedIn{}}, {"client is not logged in", "NotLoggedIn", {}}},
        {{S::Iq{IqError{IqError::Timeout{}}}},
         {"IQ request failed: IQ request timed out", "Iq(Timeout)", "IQ request timed out"}},
        // The inner text alone.
        {{S::Internal{boxed_failure}},
         {"frame too large", R"(Internal(Error { message: "frame too large", source: None }))",
          "frame too large"}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(ClientErrorTable, EveryVariant) {
    using C = ClientError;
    struct Case {
        ClientError error;
        test::Renderings want;
    };
    const Case cases[] = {
        // A send error shows with no prefix.
        {{C::Client{SendError{SendError::NotConnected{}}}},
         {"client is not connected", "Client(NotConnected)", "client is not connected"}},
        {{C::NotLoggedIn{}}, {"client is not logged in", "NotLoggedIn", {}}},
        {{C::Iq{IqError{IqError::Timeout{}}}},
         {"IQ request failed: IQ request timed out", "Iq(Timeout)", "IQ request timed out"}},
        {{C::InvalidRequest{"empty poll"}},
         {"invalid send request: empty poll", R"(InvalidRequest("empty poll"))", {}}},
        {{C::NoRecipientDevice{NoRecipientDeviceError{NoRecipientDeviceError::Unresolved{}}}},
         {"no device resolved for the recipient", "NoRecipientDevice(Unresolved)",
          "no device resolved for the recipient"}},
        {{C::PrimaryDeviceRejected{PrimaryDeviceRejected{403}}},
         {"the server rejected the primary device with code 403",
          "PrimaryDeviceRejected(PrimaryDeviceRejected { code: 403 })",
          "the server rejected the primary device with code 403"}},
        {{C::Internal{boxed_failure}},
         {"frame too large", R"(Internal(Error { message: "frame too large", source: None }))",
          "frame too large"}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(SmallClientErrors, RecordsAndKinds) {
    expect_renderings(PrimaryDeviceRejected{401},
                      {"the server rejected the primary device with code 401",
                       "PrimaryDeviceRejected { code: 401 }",
                       {}});
    // No singular form for one device.
    expect_renderings(
        NoRecipientDeviceError{NoRecipientDeviceError::EncryptionFailed{1, boxed_failure}},
        {"encryption failed for all 1 recipient device(s)",
         R"(EncryptionFailed { attempted: 1, source: Error { message: "frame too large", source: None } })",
         "frame too large"});
    expect_renderings(NoRecipientDeviceError{NoRecipientDeviceError::Unresolved{}},
                      {"no device resolved for the recipient", "Unresolved", {}});
    // Only the kind's text, whatever the source says.
    expect_renderings(
        EncryptSendError{EncryptSendErrorKind::Crypto, Error{std::string("bad key")}},
        {"cryptography error",
         R"(EncryptSendError { kind: Crypto, source: Error { message: "bad key", source: None } })",
         "bad key"});
    expect_renderings(
        RequiredSenderKeyDistributionError{boxed_failure, {"111", "222"}},
        {"required sender-key distribution failed",
         R"(RequiredSenderKeyDistributionError { source: Error { message: "frame too large", source: None }, stale_device_users: ["111", "222"] })",
         "frame too large"});

    struct Kind {
        EncryptSendErrorKind kind;
        std::string_view text;
        std::string_view debug;
    };
    const Kind kinds[] = {
        {EncryptSendErrorKind::Crypto, "cryptography error", "Crypto"},
        {EncryptSendErrorKind::Framing, "framing error", "Framing"},
        {EncryptSendErrorKind::Transport, "transport error", "Transport"},
        {EncryptSendErrorKind::Join, "task join error", "Join"},
        {EncryptSendErrorKind::ChannelClosed, "sender channel closed", "ChannelClosed"},
        {EncryptSendErrorKind::Poisoned, "sender poisoned by an earlier transport failure",
         "Poisoned"},
    };
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].kind), i);
        EXPECT_EQ(fmt::format("{}", kinds[i].kind), kinds[i].text);
        EXPECT_EQ(fmt::format("{:?}", kinds[i].kind), kinds[i].debug);
    }
}

TEST(DrainErrorTable, EveryVariant) {
    using D = DrainError;
    const corvana_signal::SignalProtocolError bad_mac{
        corvana_signal::SignalProtocolError::BadMac{corvana_signal::SignalMessageKind::Whisper}};
    struct Case {
        DrainError error;
        test::Renderings want;
    };
    const Case cases[] = {
        {{D::CorruptKey{"31-byte public key"}},
         {"corrupt signed pre-key material: 31-byte public key",
          R"(CorruptKey("31-byte public key"))",
          {}}},
        {{D::Storage{boxed_failure}},
         {"signal storage failure: frame too large",
          R"(Storage(Error { message: "frame too large", source: None }))", "frame too large"}},
        {{D::Iq{IqError{IqError::NotConnected{}}}},
         {"IQ request failed: client is not connected", "Iq(NotConnected)",
          "client is not connected"}},
        // The Signal error's own text, unchanged.
        {{D::Signal{bad_mac}},
         {"MAC verification failed for Whisper message", "Signal(BadMac(Whisper))",
          "MAC verification failed for Whisper message"}},
        {{D::DrainCommitFailed{}},
         {"inbound drain batch commit failed; Signal cache left unflushed so the server "
          "redelivers",
          "DrainCommitFailed",
          {}}},
        {{D::DrainShuttingDown{}},
         {"client dropping while inbound drain is active; skipping Signal flush",
          "DrainShuttingDown",
          {}}},
    };
    for (const auto& c : cases) expect_renderings(c.error, c.want);
}

TEST(DebugOnlyClientErrors, StanzaBlocklistAndTokenErrors) {
    struct Case {
        std::string debug;
        std::string_view want;
    };
    const StoreError store{StoreError::Validation{"bad row"}};
    const Case cases[] = {
        {StanzaError{StanzaError::UnsupportedStanzaClass{}}.debug_string(),
         "UnsupportedStanzaClass"},
        {StanzaError{StanzaError::MissingAttribute{"id"}}.debug_string(),
         R"(MissingAttribute("id"))"},
        {StanzaError{StanzaError::MissingLocalIdentity{}}.debug_string(), "MissingLocalIdentity"},
        {StanzaError{StanzaError::InvalidStanza{boxed_failure}}.debug_string(),
         R"(InvalidStanza(Error { message: "frame too large", source: None }))"},
        {StanzaError{StanzaError::Client{SendError{SendError::NotLoggedIn{}}}}.debug_string(),
         "Client(NotLoggedIn)"},
        {StanzaError{StanzaError::Internal{boxed_failure}}.debug_string(),
         R"(Internal(Error { message: "frame too large", source: None }))"},
        {BlocklistError{BlocklistError::Iq{IqError{IqError::Timeout{}}}}.debug_string(),
         "Iq(Timeout)"},
        {BlocklistError{BlocklistError::InvalidJid{"not@@a jid"}}.debug_string(),
         R"(InvalidJid("not@@a jid"))"},
        {BlocklistError{BlocklistError::Internal{boxed_failure}}.debug_string(),
         R"(Internal(Error { message: "frame too large", source: None }))"},
        {TcTokenError{TcTokenError::Iq{IqError{IqError::Timeout{}}}}.debug_string(), "Iq(Timeout)"},
        {TcTokenError{TcTokenError::Store{store}}.debug_string(),
         R"(Store(Validation("bad row")))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.debug, c.want);
    expect_debug(StanzaError{StanzaError::MissingAttribute{"from"}}, R"(MissingAttribute("from"))");
}

TEST(PrettyDebugForms, TheAlternateRequestSpreadsTheDebugFormOverIndentedLines) {
    const auto response = std::make_shared<const Node>(NodeBuilder("iq").build());
    const IqError server{
        IqError::ServerError{500, "internal-server-error", "wait", std::nullopt, response}};
    EXPECT_EQ(fmt::format("{:#?}", server),
              "ServerError {\n"
              "    code: 500,\n"
              "    text: \"internal-server-error\",\n"
              "    error_type: Some(\n"
              "        \"wait\",\n"
              "    ),\n"
              "    backoff: None,\n"
              "    response: <iq>,\n"
              "}");
    const ClientError nested{
        ClientError::Client{SendError{SendError::Iq{IqError{IqError::Timeout{}}}}}};
    EXPECT_EQ(fmt::format("{:#?}", nested), "Client(\n    Iq(\n        Timeout,\n    ),\n)");
    // Types with a debug form only take the same request.
    EXPECT_EQ(fmt::format("{:#?}", StanzaError{StanzaError::MissingAttribute{"from"}}),
              "MissingAttribute(\n    \"from\",\n)");
    EXPECT_EQ(fmt::format("{:#?}", StanzaError{StanzaError::MissingLocalIdentity{}}),
              "MissingLocalIdentity");
}

TEST(ClientErrorChains, AFailureIsFoundByTypeThroughEveryWrapper) {
    // A send error inside an info-query error inside a client error inside a general error.
    const ClientError error{ClientError::Iq{
        IqError{IqError::ClientState{SendError{SendError::Socket{socket_closed()}}}}}};
    const Error general = Error::from(error);
    ASSERT_NE(general.find<SocketError>(), nullptr);
    ASSERT_NE(general.find<SendError>(), nullptr);
    EXPECT_EQ(general.to_chain_string(),
              "IQ request failed: client state prevented send: client state prevented send: "
              "socket error: socket is closed: socket is closed");
}

}  // namespace
}  // namespace corvana_core
