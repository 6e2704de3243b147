#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana_core/send/stanza_children.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/debug_text.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_proto::Message;

// Stand-ins for the protocol core's wrapper readers: one level of view-once, ephemeral and
// document-with-caption wrapping, enough to steer the code under test.
const Message& innermost(const Message& m) {
    for (const auto* w : {&m.view_once_message, &m.ephemeral_message, &m.document_with_caption_message})
        if (*w && (*w)->message) return innermost(*(*w)->message);
    return m;
}
bool view_once(const Message& m) {
    if (m.view_once_message) return true;
    const Message& inner = innermost(m);
    return inner.image_message && inner.image_message->view_once.value_or(false);
}
std::optional<std::string> edit_of(const Message& m) {
    if (m.protocol_message && m.protocol_message->type == corvana_proto::ProtocolMessage::Type::MESSAGE_EDIT)
        return "1";
    return std::nullopt;
}
const messages::MessageReaders readers{edit_of, view_once, innermost};

using Attrs = std::vector<std::pair<std::string, std::string>>;

Attrs attrs_of(const Node& n) {
    Attrs out;
    for (const auto& a : n.attrs) out.emplace_back(a.key.str(), a.value.to_string());
    return out;
}

std::vector<std::string> tags_of(const std::vector<Node>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.tag.str());
    return out;
}

TEST(BuildMetaNode, FirstMatchingKindThenViewOnce) {
    struct Case {
        const char* what;
        std::function<void(Message&)> make;
        std::optional<Attrs> meta;  // none: no "meta" node
    };
    const Case cases[] = {
        {"plain text", [](Message& m) { m.conversation = "hi"; }, std::nullopt},
        {"poll creation", [](Message& m) { m.poll_creation_message.emplace(); }, Attrs{{"polltype", "creation"}}},
        {"poll creation v3", [](Message& m) { m.poll_creation_message_v3.emplace(); }, Attrs{{"polltype", "creation"}}},
        {"poll vote", [](Message& m) { m.poll_update_message.emplace().vote.emplace(); }, Attrs{{"polltype", "vote"}}},
        // A poll update without its vote record is no vote.
        {"poll update without vote", [](Message& m) { m.poll_update_message.emplace(); }, std::nullopt},
        {"event creation", [](Message& m) { m.event_message.emplace(); }, Attrs{{"event_type", "creation"}}},
        {"event response", [](Message& m) { m.enc_event_response_message.emplace(); }, Attrs{{"event_type", "response"}}},
        {"event edit",
         [](Message& m) {
             m.secret_encrypted_message.emplace().secret_enc_type =
                 corvana_proto::SecretEncryptedMessage::SecretEncType::EVENT_EDIT;
         },
         Attrs{{"event_type", "edit"}}},
        {"message edit through a secret is no event",
         [](Message& m) {
             m.secret_encrypted_message.emplace().secret_enc_type =
                 corvana_proto::SecretEncryptedMessage::SecretEncType::MESSAGE_EDIT;
         },
         std::nullopt},
        {"member label set",
         [](Message& m) { m.protocol_message.emplace().member_label.emplace().label = "Chair"; },
         Attrs{{"appdata", "member_tag"}, {"tag_reason", "user_update"}}},
        {"member label emptied",
         [](Message& m) { m.protocol_message.emplace().member_label.emplace().label = ""; },
         Attrs{{"appdata", "member_tag"}, {"tag_reason", "user_delete"}}},
        {"member label without text",
         [](Message& m) { m.protocol_message.emplace().member_label.emplace(); },
         Attrs{{"appdata", "member_tag"}, {"tag_reason", "user_delete"}}},
        // The first row that matches decides: a poll beats an event.
        {"poll and event", [](Message& m) { m.event_message.emplace(); m.poll_creation_message_v2.emplace(); },
         Attrs{{"polltype", "creation"}}},
        {"view-once image",
         [](Message& m) { m.view_once_message.emplace().message.emplace().image_message.emplace(); },
         Attrs{{"view_once", "true"}}},
        {"view-once poll creation",
         [](Message& m) {
             m.poll_creation_message.emplace();
             m.view_once_message.emplace();
         },
         Attrs{{"polltype", "creation"}, {"view_once", "true"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Message m;
        c.make(m);
        auto [edit, meta] = send::build_meta_node(m, readers);
        EXPECT_FALSE(edit.has_value());
        ASSERT_EQ(meta.has_value(), c.meta.has_value());
        if (!meta) continue;
        EXPECT_EQ(meta->tag, "meta");
        EXPECT_EQ(attrs_of(*meta), *c.meta);
        EXPECT_FALSE(meta->content.has_value());
    }
}

TEST(BuildMetaNode, EditAttributeComesFromTheReaders) {
    Message m;
    m.protocol_message.emplace().type = corvana_proto::ProtocolMessage::Type::MESSAGE_EDIT;
    auto [edit, meta] = send::build_meta_node(m, readers);
    EXPECT_EQ(edit, "1");
    EXPECT_FALSE(meta.has_value());
}

corvana_proto::InteractiveMessage& with_buttons(Message& m, std::vector<std::optional<std::string>> names) {
    auto& im = m.interactive_message.emplace();
    auto& flow = im.interactive_message.emplace<corvana_proto::InteractiveMessage::interactive_message_native_flow_message>();
    auto& nf = flow.emplace();
    for (auto& name : names) nf.buttons.emplace_back().name = std::move(name);
    return im;
}

const Attrs generic_attrs{{"actual_actors", "2"}, {"host_storage", "2"}, {"privacy_mode_ts", "22019543"}};

TEST(BuildBizNode, FormsByContent) {
    struct Case {
        const char* what;
        std::function<void(Message&)> make;
        std::optional<std::string> flow_name;  // the named form
        bool generic;
    };
    const Case cases[] = {
        {"no interactive message", [](Message& m) { m.conversation = "x"; }, std::nullopt, false},
        {"content unset with a body", [](Message& m) { m.interactive_message.emplace().body.emplace().text = "b"; },
         std::nullopt, false},
        {"shop storefront with a body",
         [](Message& m) {
             auto& im = m.interactive_message.emplace();
             im.interactive_message.emplace<corvana_proto::InteractiveMessage::interactive_message_shop_storefront_message>().emplace();
             im.body.emplace().text = "b";
         },
         std::nullopt, false},
        {"review_and_pay is order_details", [](Message& m) { with_buttons(m, {"review_and_pay", "x"}); }, "order_details", false},
        {"review_order is order_status", [](Message& m) { with_buttons(m, {"review_order"}); }, "order_status", false},
        {"payment_reminder", [](Message& m) { with_buttons(m, {"payment_reminder"}); }, "payment_reminder", false},
        {"other button name", [](Message& m) { with_buttons(m, {"quick_reply", "review_and_pay"}); }, std::nullopt, true},
        {"first button without name", [](Message& m) { with_buttons(m, {std::nullopt, "review_and_pay"}); }, std::nullopt, false},
        {"native flow without buttons or text", [](Message& m) { with_buttons(m, {}); }, std::nullopt, false},
        {"native flow without buttons, with a footer",
         [](Message& m) { with_buttons(m, {}).footer.emplace().text = "f"; }, std::nullopt, true},
        {"empty texts do not count",
         [](Message& m) {
             auto& im = with_buttons(m, {});
             im.body.emplace().text = "";
             im.header.emplace().title = "";
         },
         std::nullopt, false},
        {"collection with a header title",
         [](Message& m) {
             auto& im = m.interactive_message.emplace();
             im.interactive_message.emplace<corvana_proto::InteractiveMessage::interactive_message_collection_message>().emplace();
             im.header.emplace().title = "t";
         },
         std::nullopt, true},
        {"carousel with a header image",
         [](Message& m) {
             auto& im = m.interactive_message.emplace();
             im.interactive_message.emplace<corvana_proto::InteractiveMessage::interactive_message_carousel_message>().emplace();
             im.header.emplace().media.emplace<corvana_proto::InteractiveMessage::Header::media_image_message>().emplace();
         },
         std::nullopt, true},
        {"carousel with a header video only",
         [](Message& m) {
             auto& im = m.interactive_message.emplace();
             im.interactive_message.emplace<corvana_proto::InteractiveMessage::interactive_message_carousel_message>().emplace();
             im.header.emplace().media.emplace<corvana_proto::InteractiveMessage::Header::media_video_message>().emplace();
         },
         std::nullopt, false},
        // The interactive message inside a document with caption wins over the top-level one.
        {"nested interactive message first",
         [](Message& m) {
             with_buttons(m, {"quick_reply"});
             with_buttons(m.document_with_caption_message.emplace().message.emplace(), {"payment_info"});
         },
         "payment_info", false},
        {"document with caption without interactive message",
         [](Message& m) {
             with_buttons(m, {"payment_status"});
             m.document_with_caption_message.emplace().message.emplace().conversation = "c";
         },
         "payment_status", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Message m;
        c.make(m);
        auto biz = send::build_biz_node(m, 100000000);
        ASSERT_EQ(biz.has_value(), c.flow_name.has_value() || c.generic);
        if (!biz) continue;
        EXPECT_EQ(biz->tag, "biz");
        if (c.flow_name) {
            Attrs expected = generic_attrs;
            expected.emplace_back("native_flow_name", *c.flow_name);
            EXPECT_EQ(attrs_of(*biz), expected);
            EXPECT_FALSE(biz->content.has_value());
            continue;
        }
        EXPECT_EQ(attrs_of(*biz), generic_attrs);
        ASSERT_NE(biz->children(), nullptr);
        ASSERT_EQ(tags_of(*biz->children()), (std::vector<std::string>{"interactive", "quality_control"}));
        const Node& interactive = (*biz->children())[0];
        EXPECT_EQ(attrs_of(interactive), (Attrs{{"type", "native_flow"}, {"v", "1"}}));
        ASSERT_NE(interactive.children(), nullptr);
        ASSERT_EQ(interactive.children()->size(), 1u);
        EXPECT_EQ(interactive.children()->front().tag, "native_flow");
        EXPECT_EQ(attrs_of(interactive.children()->front()), (Attrs{{"v", "9"}, {"name", "mixed"}}));
        EXPECT_EQ(attrs_of((*biz->children())[1]), (Attrs{{"source_type", "third_party"}}));
    }
}

TEST(BuildBizNode, PrivacyModeTimestampCountsFromItsEpoch) {
    Message m;
    with_buttons(m, {"payment_info"});
    struct Case {
        std::uint64_t now;
        const char* ts;
    };
    const Case cases[] = {{0, "0"}, {77980456, "0"}, {77980457, "0"}, {77980458, "1"}, {1700000000, "1622019543"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        auto biz = send::build_biz_node(m, c.now);
        ASSERT_TRUE(biz.has_value());
        EXPECT_EQ(biz->attr_text("privacy_mode_ts"), c.ts);
    }
}

Node plain(const char* tag) { return NodeBuilder::with_tag(tag).build(); }

// A refused send is the client's invalid-request error carrying the text, with nothing beneath.
void expect_invalid_request(const ClientError& error, std::string_view display) {
    constexpr std::string_view prefix = "invalid send request: ";
    ASSERT_TRUE(display.starts_with(prefix)) << display;
    const std::string text(display.substr(prefix.size()));
    EXPECT_EQ(error, (ClientError{ClientError::InvalidRequest{text}}));
    EXPECT_EQ(error.to_string(), display);
    EXPECT_EQ(error.debug_string(), "InvalidRequest(" + corvana_runtime::debug_quoted(text) + ")");
    EXPECT_FALSE(error.source());
}

TEST(AttachDerivedChildren, OrderAndClashes) {
    const Jid person("4915100000002", JidServer::Pn);
    const Jid group("120363000000000001", JidServer::Group);
    const Node meta = NodeBuilder("meta").attr("polltype", "creation").build();
    const Node biz = NodeBuilder("biz").attr("actual_actors", "2").build();
    const std::string biz_clash =
        "invalid send request: extra stanza child <biz> conflicts with the one this send derives from the message";
    const std::string bot_clash =
        "invalid send request: extra stanza child <bot> conflicts with the one this send derives from the message";
    struct Case {
        const char* what;
        Jid destination;
        bool with_meta, with_biz;
        std::vector<const char*> extra;
        std::vector<std::string> tags;  // empty with an error
        std::string error;
    };
    const Case cases[] = {
        {"nothing derived keeps extras as given", person, false, false, {"biz", "bot", "x"}, {"biz", "bot", "x"}, ""},
        {"meta only, never compared", person, true, false, {"meta", "biz"}, {"meta", "meta", "biz"}, ""},
        {"biz to a person adds the bot marker", person, false, true, {"x"}, {"bot", "biz", "x"}, ""},
        {"biz to a group has no bot marker and accepts an extra bot", group, true, true, {"bot"}, {"meta", "biz", "bot"}, ""},
        {"extra biz clashes", group, false, true, {"x", "biz"}, {}, biz_clash},
        {"extra bot clashes to a person", person, false, true, {"bot"}, {}, bot_clash},
        {"biz clash is told before bot", person, false, true, {"bot", "biz"}, {}, biz_clash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Node> extra;
        for (const char* tag : c.extra) extra.push_back(plain(tag));
        auto result = send::attach_derived_children(
            c.destination, c.with_meta ? std::optional<Node>(meta) : std::nullopt,
            c.with_biz ? std::optional<Node>(biz) : std::nullopt, std::move(extra));
        if (!c.error.empty()) {
            ASSERT_FALSE(result.has_value());
            expect_invalid_request(result.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        EXPECT_EQ(tags_of(*result), c.tags);
        if (c.with_biz && c.destination.server != JidServer::Group) {
            const Node& marker = (*result)[c.with_meta ? 1 : 0];
            EXPECT_EQ(attrs_of(marker), (Attrs{{"biz_bot", "1"}}));
        }
    }
}

TEST(CheckReservedChildren, FirstReservedTagRefuses) {
    struct Case {
        std::vector<const char*> tags;
        std::string error;
    };
    const Case cases[] = {
        {{}, ""},
        {{"meta", "biz", "bot", "encx"}, ""},
        {{"x", "plaintext", "enc"}, "invalid send request: extra stanza child <plaintext> is reserved by the send pipeline"},
        {{"enc"}, "invalid send request: extra stanza child <enc> is reserved by the send pipeline"},
        {{"participants"}, "invalid send request: extra stanza child <participants> is reserved by the send pipeline"},
        {{"device-identity"}, "invalid send request: extra stanza child <device-identity> is reserved by the send pipeline"},
    };
    for (const auto& c : cases) {
        std::vector<Node> extra;
        for (const char* tag : c.tags) extra.push_back(plain(tag));
        auto result = send::check_reserved_children(extra);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(result.has_value(), c.error.empty());
        if (!result) {
            expect_invalid_request(result.error(), c.error);
        }
    }
}

TEST(ValidateRevoke, StanzaIdMustBeUsableAndNew) {
    auto revoke_of = [](const char* id) {
        Message m;
        auto& pm = m.protocol_message.emplace();
        pm.type = corvana_proto::ProtocolMessage::Type::REVOKE;
        pm.key.emplace().id = id;
        return m;
    };
    Message wrapped;
    wrapped.ephemeral_message.emplace().message = revoke_of("OLD");
    Message edit = revoke_of("OLD");
    edit.protocol_message->type = corvana_proto::ProtocolMessage::Type::MESSAGE_EDIT;
    const std::string same = "invalid send request: status revoke stanza ID must differ from the revoked message ID";
    struct Case {
        const char* what;
        Message message;
        std::optional<std::string> stanza_id;
        std::string error;
    };
    const Case cases[] = {
        {"no id chosen", revoke_of("OLD"), std::nullopt, ""},
        {"empty id", revoke_of("OLD"), "", "invalid send request: status message ID must not be empty"},
        {"empty id of a plain message", Message{}, "", "invalid send request: status message ID must not be empty"},
        {"new id", revoke_of("OLD"), "NEW", ""},
        {"reused id", revoke_of("OLD"), "OLD", same},
        {"reused id below a wrapper", wrapped, "OLD", same},
        {"same id on an edit", edit, "OLD", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = status::validate_revoke(c.message, c.stanza_id, readers);
        EXPECT_EQ(result.has_value(), c.error.empty());
        if (!result) {
            expect_invalid_request(result.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace corvana_core
