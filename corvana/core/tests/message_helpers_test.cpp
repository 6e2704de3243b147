#include <gtest/gtest.h>

#include "corvana_binary/jid.hpp"
#include "corvana_core/messages/message_helpers.hpp"
#include "corvana_proto/schema/message.hpp"

namespace {

using corvana_proto::ContextInfo;
using corvana_proto::Message;
namespace messages = corvana_core::messages;

Message conversation(std::string text) {
    Message m;
    m.conversation = std::move(text);
    return m;
}

// `inner` wrapped in the given future-proof wrapper.
template <class Field>
Message wrap(Field Message::*field, Message inner) {
    Message outer;
    (outer.*field).emplace().message = corvana_proto::Box<Message>(std::move(inner));
    return outer;
}

Message device_sent(Message inner) {
    Message outer;
    outer.device_sent_message.emplace().message = corvana_proto::Box<Message>(std::move(inner));
    return outer;
}

TEST(ShallowUnwrap, EachWrapperOnceInOrder) {
    const Message inner = conversation("in");
    // An edited message inside a device-sent one is reached.
    Message reached = device_sent(wrap(&Message::edited_message, inner));
    EXPECT_EQ(messages::innermost_message_shallow(reached).conversation, "in");
    // A device-sent message inside an ephemeral one is not.
    Message stopped = wrap(&Message::ephemeral_message, device_sent(inner));
    EXPECT_TRUE(messages::innermost_message_shallow(stopped).device_sent_message);
    // Two of one kind: the second stays closed.
    Message twice = wrap(&Message::ephemeral_message, wrap(&Message::ephemeral_message, inner));
    EXPECT_TRUE(messages::innermost_message_shallow(twice).ephemeral_message);
    // A wrapper without its message is passed over.
    Message hollow = conversation("top");
    hollow.ephemeral_message.emplace();
    EXPECT_EQ(&messages::innermost_message_shallow(hollow), &hollow);
}

TEST(ViewOnce, ThroughWrappersAndFlags) {
    Message image;
    image.image_message.emplace();
    Message deep = wrap(&Message::ephemeral_message, device_sent(wrap(&Message::view_once_message, image)));
    EXPECT_TRUE(messages::has_view_once_flag(deep));
    EXPECT_FALSE(messages::has_view_once_flag(image));
    image.image_message->view_once = true;
    EXPECT_TRUE(messages::has_view_once_flag(image));
    Message text;
    text.extended_text_message.emplace().view_once = true;
    EXPECT_TRUE(messages::has_view_once_flag(wrap(&Message::document_with_caption_message, text)));
}

TEST(TextContent, ConversationThenExtendedText) {
    EXPECT_EQ(messages::text_content(conversation("hi")), "hi");
    Message empty_ext;
    empty_ext.extended_text_message.emplace().text = "";
    EXPECT_EQ(messages::text_content(empty_ext), "");
    EXPECT_EQ(messages::text_content(conversation("")), std::nullopt);
    EXPECT_EQ(messages::text_content(wrap(&Message::ephemeral_message, conversation("x"))), "x");
}

TEST(ContextReaders, FirstCarryingAndAny) {
    Message m;
    m.image_message.emplace();
    m.video_message.emplace().context_info.emplace().is_forwarded = true;
    EXPECT_TRUE(messages::is_forwarded(m));
    EXPECT_TRUE(messages::is_forwarded(wrap(&Message::ephemeral_message, m)));

    Message expiring;
    expiring.video_message.emplace().context_info.emplace().expiration = 5;
    EXPECT_TRUE(messages::has_context_expiration(expiring));
    EXPECT_FALSE(messages::has_context_expiration(wrap(&Message::ephemeral_message, expiring)));
    expiring.video_message->context_info->expiration = 0;
    EXPECT_FALSE(messages::has_context_expiration(expiring));
}

TEST(ContextReaders, MentionsBot) {
    struct Case {
        std::string mention;
        bool bot;
    };
    const Case cases[] = {
        {"13135550001@pn.ruvevidu.net", true},
        {"13135550001:2@pn.ruvevidu.net", false},  // not device 0
        {"131355@pn.ruvevidu.net", false},         // too short
        {"131655500123@pn.ruvevidu.net", true},
        {"42@bot", true},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        Message m;
        m.extended_text_message.emplace().context_info.emplace().mentioned_jid = {"junk", c.mention};
        EXPECT_EQ(messages::mentions_bot(m), c.bot) << c.mention;
    }
}

TEST(SetExpiration, FirstPresentAndConversationFallback) {
    Message hi = conversation("hi");
    EXPECT_FALSE(messages::set_expiration(hi, 0));
    EXPECT_EQ(hi.conversation, "hi");
    EXPECT_TRUE(messages::set_expiration(hi, 604800));
    EXPECT_FALSE(hi.conversation);
    ASSERT_TRUE(hi.extended_text_message);
    EXPECT_EQ(hi.extended_text_message->text, "hi");
    ContextInfo only_expiration;
    only_expiration.expiration = 604800;
    EXPECT_EQ(*hi.extended_text_message->context_info, only_expiration);

    Message nothing;
    EXPECT_FALSE(messages::set_expiration(nothing, 5));
    EXPECT_FALSE(messages::set_context_info(nothing, ContextInfo{}));

    Message both;
    both.image_message.emplace();
    both.video_message.emplace().context_info.emplace().is_forwarded = true;
    EXPECT_TRUE(messages::set_expiration(both, 9));
    EXPECT_EQ(both.image_message->context_info->expiration, 9u);
    EXPECT_FALSE(both.video_message->context_info->expiration);
}

TEST(SetContextInfo, ReplacesOrFallsBack) {
    ContextInfo given;
    given.stanza_id = "s";
    Message m;
    m.document_message.emplace().context_info.emplace().expiration = 3;
    EXPECT_TRUE(messages::set_context_info(m, given));
    EXPECT_EQ(*m.document_message->context_info, given);
    Message c = conversation("x");
    EXPECT_TRUE(messages::set_context_info(c, given));
    EXPECT_EQ(*c.extended_text_message->context_info, given);
}

TEST(QuotedCopy, StripsAllButBotReferences) {
    Message m;
    auto& context = m.extended_text_message.emplace().context_info.emplace();
    context.mentioned_jid = {"1@pn.ruvevidu.net"};
    context.stanza_id = "s";
    context.participant = "13135550001@pn.ruvevidu.net";
    context.quoted_message = corvana_proto::Box<Message>(conversation("q"));
    Message inner;
    auto& inner_context = inner.image_message.emplace().context_info.emplace();
    inner_context.stanza_id = "t";
    inner_context.participant = "5@pn.ruvevidu.net";
    m.ephemeral_message.emplace().message = corvana_proto::Box<Message>(inner);

    auto quoted = messages::quoted_copy(m);
    const ContextInfo& top = *quoted->extended_text_message->context_info;
    EXPECT_TRUE(top.mentioned_jid.empty());
    EXPECT_EQ(top.stanza_id, "s");  // kept: the participant is a bot
    EXPECT_TRUE(top.quoted_message);
    const ContextInfo& wrapped = *quoted->ephemeral_message->message->image_message->context_info;
    EXPECT_FALSE(wrapped.stanza_id);
    EXPECT_FALSE(wrapped.participant);
    // The source is untouched.
    EXPECT_EQ(m.extended_text_message->context_info->mentioned_jid.size(), 1u);
    EXPECT_EQ(m.ephemeral_message->message->image_message->context_info->stanza_id, "t");
}

TEST(ForwardCopy, Score) {
    struct Case {
        std::optional<bool> is_forwarded;
        std::optional<std::uint32_t> score;
        std::uint32_t stored;
    };
    const Case cases[] = {
        {true, 4, 127}, {true, 3, 4}, {std::nullopt, 3, 3}, {false, 0, 0},
        {true, std::nullopt, 1}, {true, UINT32_MAX, 127}, {true, 127, 127},
    };
    for (const Case& c : cases) {
        Message m;
        auto& context = m.image_message.emplace().context_info.emplace();
        context.is_forwarded = c.is_forwarded;
        context.forwarding_score = c.score;
        context.stanza_id = "s";
        context.participant = "13135550001@pn.ruvevidu.net";
        m.message_context_info.emplace();
        Message copy = messages::forward_copy(m);
        EXPECT_EQ(copy.image_message->context_info->forwarding_score, c.stored);
        EXPECT_EQ(copy.image_message->context_info->is_forwarded, true);
        EXPECT_FALSE(copy.image_message->context_info->stanza_id);  // cleared even towards a bot
        EXPECT_FALSE(copy.message_context_info);
        EXPECT_EQ(m.image_message->context_info->forwarding_score, c.score);
    }
}

TEST(ForwardCopy, ConversationAndEmpty) {
    Message copy = messages::forward_copy(conversation("hey"));
    EXPECT_FALSE(copy.conversation);
    ASSERT_TRUE(copy.extended_text_message);
    EXPECT_EQ(copy.extended_text_message->text, "hey");
    EXPECT_EQ(copy.extended_text_message->context_info->forwarding_score, 0u);
    EXPECT_EQ(copy.extended_text_message->context_info->is_forwarded, true);

    Message reaction;
    reaction.reaction_message.emplace();
    reaction.message_context_info.emplace();
    Message same = messages::forward_copy(reaction);
    EXPECT_TRUE(same.reaction_message);
    EXPECT_FALSE(same.message_context_info);
}

}  // namespace

namespace {

TEST(RecordCopies, DeepAndIndependent) {
    corvana_proto::MessageKey key;
    key.remote_jid = "1@pn.ruvevidu.net";
    key.id = "A";
    key.from_me = true;
    corvana_proto::MessageKey copy = key;
    copy.id = "B";
    EXPECT_EQ(key.id, "A");
    EXPECT_EQ(copy.from_me, true);

    corvana_proto::MessageContextInfo info;
    corvana_proto::MessageContextInfo info_copy = info;
    EXPECT_TRUE(info_copy.thread_id.empty());
    EXPECT_FALSE(info_copy.device_list_metadata);

    // A carousel whose cards are interactive messages holding carousels of their own.
    corvana_proto::InteractiveMessage inner;
    inner.context_info.emplace().stanza_id = "deep";
    corvana_proto::CarouselMessage inner_carousel;
    inner_carousel.cards.push_back(inner);
    corvana_proto::InteractiveMessage middle;
    middle.interactive_message = corvana_proto::Box<corvana_proto::CarouselMessage>(inner_carousel);
    corvana_proto::CarouselMessage outer_carousel;
    outer_carousel.cards.push_back(middle);
    corvana_proto::InteractiveMessage top;
    top.interactive_message = corvana_proto::Box<corvana_proto::CarouselMessage>(outer_carousel);

    corvana_proto::InteractiveMessage top_copy = top;
    EXPECT_EQ(top_copy, top);
    auto& copied_inner =
        std::get<corvana_proto::Box<corvana_proto::CarouselMessage>>(
            std::get<corvana_proto::Box<corvana_proto::CarouselMessage>>(top_copy.interactive_message)->cards[0].interactive_message)
            ->cards[0];
    copied_inner.context_info->stanza_id = "changed";
    const auto& source_inner =
        std::get<corvana_proto::Box<corvana_proto::CarouselMessage>>(
            std::get<corvana_proto::Box<corvana_proto::CarouselMessage>>(top.interactive_message)->cards[0].interactive_message)
            ->cards[0];
    EXPECT_EQ(source_inner.context_info->stanza_id, "deep");
    EXPECT_NE(&*copied_inner.context_info, &*source_inner.context_info);
}

TEST(AddressEquality, AgentIgnoredOnlyWhereItIsNotShown) {
    using corvana_binary::Jid;
    using corvana_binary::JidServer;
    EXPECT_EQ(Jid("1", JidServer::Pn, 1), Jid("1", JidServer::Pn, 2));
    EXPECT_EQ(Jid("1", JidServer::Lid, 1), Jid("1", JidServer::Lid, 2));
    EXPECT_EQ(Jid("1", JidServer::HostedLid, 1), Jid("1", JidServer::HostedLid, 0));
    EXPECT_NE(Jid("1", JidServer::Group, 1), Jid("1", JidServer::Group, 2));
    EXPECT_NE(Jid("1", JidServer::Pn, 0, 1), Jid("1", JidServer::Pn, 0, 2));
    EXPECT_NE(Jid("1", JidServer::Pn, 0, 0, 1), Jid("1", JidServer::Pn, 0, 0, 2));
}

}  // namespace
