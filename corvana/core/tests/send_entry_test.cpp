#include "corvana_core/send/send_entry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "corvana_core/messages/content.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana_core::send {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_proto::Message;
using corvana_runtime::Task;
using corvana_runtime::log::Level;

std::optional<std::string> edit_of(const Message& m) {
    auto edit = messages::edit_attr_for_message(m);
    return edit ? std::optional<std::string>(*edit) : std::nullopt;
}
bool view_once(const Message&) { return false; }
const messages::MessageReaders readers{edit_of, view_once, messages::innermost_message};

// Records what the entry hands to the client and answers with scripted outcomes.
class RecordingSendContext final : public SendEntryContext {
  public:
    std::vector<Node> sent_nodes;
    std::vector<EncryptedSendRequest> pipeline_requests;
    std::optional<SendError> node_failure;
    std::optional<corvana_runtime::Error> pipeline_failure;
    std::optional<Jid> pn = Jid("15550001111", JidServer::Pn);
    std::atomic<std::uint64_t> counter{0};
    std::int64_t now = 1'700'000'000;

    Task<std::expected<void, SendError>> send_node(Node node) override {
        sent_nodes.push_back(std::move(node));
        if (node_failure) co_return std::unexpected(*node_failure);
        co_return std::expected<void, SendError>{};
    }
    Task<std::expected<void, corvana_runtime::Error>> run_encrypted_pipeline(
        EncryptedSendRequest request) override {
        pipeline_requests.push_back(std::move(request));
        if (pipeline_failure) co_return std::unexpected(*pipeline_failure);
        co_return std::expected<void, corvana_runtime::Error>{};
    }
    std::optional<Jid> own_pn() override { return pn; }
    std::atomic<std::uint64_t>& send_counter() override { return counter; }
    std::int64_t now_unix() override { return now; }
    const messages::MessageReaders& message_readers() override { return readers; }
};

struct SendEntryTest : ::testing::Test {
    corvana_runtime::TestRuntime runtime;
    RecordingSendContext context;
    const Jid chat{"15550002222", JidServer::Pn};
    const Jid channel{"120363000000000001", JidServer::Newsletter};

    std::expected<std::string, ClientError> send(Jid to, std::shared_ptr<const Message> message,
                                                 SendOptions options = {}) {
        return runtime.block_on(
            send_message_with_options(context, std::move(to), std::move(message), std::move(options)));
    }
};

std::shared_ptr<const Message> text_message(std::string text) {
    Message m;
    m.conversation = std::move(text);
    return std::make_shared<const Message>(std::move(m));
}

std::shared_ptr<const Message> image_message() {
    Message m;
    m.image_message.emplace().mimetype = "image/jpeg";
    return std::make_shared<const Message>(std::move(m));
}

std::string invalid_text(const ClientError& e) {
    const auto* invalid = std::get_if<ClientError::InvalidRequest>(&e.kind);
    return invalid ? invalid->text : "<not an invalid request>";
}

TEST_F(SendEntryTest, EarlyFailuresLeaveTheCounterAndTheWireAlone) {
    struct Case {
        const char* what;
        bool to_channel;
        SendOptions options;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({"reserved child on the channel road", true,
                     SendOptions{.extra_children = {NodeBuilder("plaintext").build()}},
                     "extra stanza child <plaintext> is reserved by the send pipeline"});
    // The first offending child names the failure.
    cases.push_back({"reserved children in list order", false,
                     SendOptions{.extra_children = {NodeBuilder("x").build(),
                                                    NodeBuilder("device-identity").build(),
                                                    NodeBuilder("enc").build()}},
                     "extra stanza child <device-identity> is reserved by the send pipeline"});
    cases.push_back({"empty id", false, SendOptions{.message_id = std::string()},
                     "message ID must not be empty"});
    cases.push_back({"empty id to a channel", true, SendOptions{.message_id = std::string()},
                     "message ID must not be empty"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = send(c.to_channel ? channel : chat, text_message("hi"), std::move(c.options));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(invalid_text(result.error()), c.text);
        EXPECT_EQ(context.counter.load(), 0u);
        EXPECT_TRUE(context.sent_nodes.empty());
        EXPECT_TRUE(context.pipeline_requests.empty());
    }
}

TEST_F(SendEntryTest, EncryptedRoadHandsEverythingToThePipeline) {
    auto message = text_message("hello");
    auto result = send(chat, message);
    ASSERT_TRUE(result.has_value());
    // A fresh id, which is what the send returns.
    EXPECT_TRUE(result->starts_with("3EB0"));
    EXPECT_EQ(result->size(), 22u);
    EXPECT_EQ(context.counter.load(), 1u);
    ASSERT_EQ(context.pipeline_requests.size(), 1u);
    const auto& request = context.pipeline_requests[0];
    EXPECT_EQ(request.message_id, *result);
    EXPECT_EQ(request.now, context.now);
    EXPECT_EQ(request.to, chat);
    EXPECT_EQ(request.message, message);  // no timer: the caller's message itself
    EXPECT_EQ(request.edit, std::nullopt);
    EXPECT_TRUE(request.extra_children.empty());
    EXPECT_FALSE(request.stanza_type.has_value());
    EXPECT_TRUE(context.sent_nodes.empty());

    // A given id, the flags and the type override pass unchanged.
    auto again = send(chat, message,
                      SendOptions{.extra_children = {NodeBuilder("custom").build()},
                                  .message_id = "ABC",
                                  .pipeline_flag_first = true,
                                  .pipeline_flag_second = true,
                                  .stanza_type = StanzaType::Pay});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, "ABC");
    EXPECT_EQ(context.counter.load(), 2u);
    const auto& second = context.pipeline_requests.at(1);
    EXPECT_EQ(second.message_id, "ABC");
    EXPECT_TRUE(second.pipeline_flag_first);
    EXPECT_TRUE(second.pipeline_flag_second);
    EXPECT_EQ(second.stanza_type, StanzaType::Pay);
    ASSERT_EQ(second.extra_children.size(), 1u);
    EXPECT_EQ(second.extra_children[0].tag, "custom");
}

TEST_F(SendEntryTest, RevokeCarriesItsEditMarker) {
    Message m;
    auto& protocol = m.protocol_message.emplace();
    protocol.type = corvana_proto::ProtocolMessage_Type::REVOKE;
    auto& key = protocol.key.emplace();
    key.from_me = true;
    key.id = "OLD";
    ASSERT_TRUE(send(chat, std::make_shared<const Message>(m)).has_value());
    EXPECT_EQ(context.pipeline_requests.at(0).edit, "7");
}

TEST_F(SendEntryTest, TimerIsWrittenIntoAPrivateCopy) {
    mivo_test_service::LogCapture log;
    auto shared = image_message();
    const Message before = *shared;
    auto holder = shared;  // another holder of the same message

    ASSERT_TRUE(send(chat, shared, SendOptions{.ephemeral_expiration = 604800}).has_value());
    ASSERT_EQ(context.pipeline_requests.size(), 1u);
    const auto& sent = context.pipeline_requests[0].message;
    EXPECT_NE(sent, shared);
    ASSERT_TRUE(sent->image_message && sent->image_message->context_info);
    EXPECT_EQ(sent->image_message->context_info->expiration, 604800u);
    // The caller's message and every other holder's view stay as they were.
    EXPECT_EQ(*shared, before);
    EXPECT_EQ(*holder, before);
    EXPECT_FALSE(shared->image_message->context_info.has_value());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SendEntryTest, TimerZeroOrWithoutContextInfoLeavesTheMessage) {
    mivo_test_service::LogCapture log;
    auto image = image_message();
    ASSERT_TRUE(send(chat, image, SendOptions{.ephemeral_expiration = 0}).has_value());
    EXPECT_EQ(context.pipeline_requests.at(0).message, image);
    EXPECT_TRUE(log.records().empty());

    // Plain text has no context info: a warning, and the send goes on.
    auto text = text_message("hi");
    ASSERT_TRUE(send(chat, text, SendOptions{.ephemeral_expiration = 86400}).has_value());
    EXPECT_EQ(*context.pipeline_requests.at(1).message, *text);
    EXPECT_EQ(log.count(Level::Warn, "Could not set contextInfo.expiration on this message type"),
              1u);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].target, "corvana::send");
}

TEST_F(SendEntryTest, ClockBeforeTheEpochReachesThePipelineUnclamped) {
    context.now = -5;
    auto result = send(chat, text_message("hi"));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->starts_with("3EB0"));
    EXPECT_EQ(context.pipeline_requests.at(0).now, -5);
}

std::vector<std::pair<std::string, std::string>> attrs_of(const Node& n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : n.attrs) out.emplace_back(a.key.str(), a.value.to_string());
    return out;
}

TEST_F(SendEntryTest, ChannelMessageGoesOutInTheClear) {
    struct Case {
        const char* what;
        std::shared_ptr<const Message> message;
        std::optional<StanzaType> override_type;
        std::string type;
        std::optional<std::string> media_type;
    };
    const Case cases[] = {
        {"text", text_message("news"), std::nullopt, "text", std::nullopt},
        {"image", image_message(), std::nullopt, "media", "image"},
        {"type override", text_message("paid"), StanzaType::Pay, "pay", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context.sent_nodes.clear();
        auto result = send(channel, c.message,
                           SendOptions{.extra_children = {NodeBuilder("extra").build()},
                                       .message_id = "CHAN1",
                                       .stanza_type = c.override_type});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "CHAN1");
        EXPECT_TRUE(context.pipeline_requests.empty());  // no encryption, no fan-out
        ASSERT_EQ(context.sent_nodes.size(), 1u);
        const Node& stanza = context.sent_nodes[0];
        EXPECT_EQ(stanza.tag, "message");
        EXPECT_EQ(attrs_of(stanza), (std::vector<std::pair<std::string, std::string>>{
                                        {"to", channel.to_string()}, {"type", c.type}, {"id", "CHAN1"}}));
        ASSERT_NE(stanza.children(), nullptr);
        const auto& children = *stanza.children();
        ASSERT_EQ(children.size(), 2u);
        const Node& plaintext = children[0];
        EXPECT_EQ(plaintext.tag, "plaintext");
        EXPECT_EQ(plaintext.attr_text("mediatype"), c.media_type);
        ASSERT_TRUE(plaintext.content && plaintext.content->bytes());
        EXPECT_EQ(*plaintext.content->bytes(), *Message::encode_to_vec(*c.message));
        EXPECT_EQ(children[1].tag, "extra");  // the caller's children come last
    }
    EXPECT_EQ(context.counter.load(), 3u);
}

TEST_F(SendEntryTest, ChannelSendFailuresBecomeClientErrors) {
    struct Case {
        const char* what;
        SendError failure;
        ClientError expected;
    };
    const IqError iq{IqError::Timeout{}};
    const Case cases[] = {
        {"not logged in", SendError{SendError::NotLoggedIn{}}, ClientError{ClientError::NotLoggedIn{}}},
        {"info query", SendError{SendError::Iq{iq}}, ClientError{ClientError::Iq{iq}}},
        {"not connected", SendError{SendError::NotConnected{}},
         ClientError{ClientError::Client{SendError{SendError::NotConnected{}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context.node_failure = c.failure;
        auto result = send(channel, text_message("x"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
    }
    // The sends were attempted: each one counts.
    EXPECT_EQ(context.counter.load(), 3u);
}

TEST_F(SendEntryTest, PipelineFailuresKeepTheClientsKinds) {
    const ClientError own{ClientError::InvalidRequest{"no"}};
    context.pipeline_failure = corvana_runtime::Error::from(own);
    auto kept = send(chat, text_message("x"));
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error(), own);

    context.pipeline_failure = corvana_runtime::Error::from(SendError{SendError::NotLoggedIn{}});
    auto not_logged_in = send(chat, text_message("x"));
    ASSERT_FALSE(not_logged_in.has_value());
    EXPECT_EQ(not_logged_in.error(), ClientError{ClientError::NotLoggedIn{}});

    context.pipeline_failure = corvana_runtime::Error("session store unavailable");
    auto other = send(chat, text_message("x"));
    ASSERT_FALSE(other.has_value());
    ASSERT_TRUE(std::holds_alternative<ClientError::Internal>(other.error().kind));
    EXPECT_EQ(other.error().to_string(), "session store unavailable");
}

TEST(ContextInfoMut, WritesTheTimerBehindWrappers) {
    Message wrapped;
    auto& inner = corvana_proto::FutureProofMessage::get_or_create(wrapped.ephemeral_message);
    corvana_proto::Message::get_or_create(inner.message).extended_text_message.emplace().text = "hi";
    EXPECT_TRUE(messages::context_info_mut(wrapped, 60));
    const auto& text = wrapped.ephemeral_message->message->extended_text_message;
    ASSERT_TRUE(text->context_info.has_value());
    EXPECT_EQ(text->context_info->expiration, 60u);

    Message reaction;
    reaction.reaction_message.emplace().text = "+";
    const Message before = reaction;
    EXPECT_FALSE(messages::context_info_mut(reaction, 60));
    EXPECT_EQ(reaction, before);
    Message image = *image_message();
    EXPECT_FALSE(messages::context_info_mut(image, 0));
    EXPECT_FALSE(image.image_message->context_info.has_value());
}

}  // namespace
}  // namespace corvana_core::send
