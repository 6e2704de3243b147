#include <gtest/gtest.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/stanza/vocabulary.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::NodeBuilder;

TEST(Vocabulary, ClosedKindsMatchWholeTextOnly) {
    EXPECT_EQ(stanza_tag::from_str("ack"), StanzaTag::Ack);
    EXPECT_EQ(stanza_tag::from_str("stream:error"), StanzaTag::StreamError);
    EXPECT_EQ(stanza_tag::from_str("xmlstreamend"), StanzaTag::XmlStreamEnd);
    for (std::string_view bad : {"ACK", "Ack", "ack ", ""}) {
        SCOPED_TRACE(bad);
        auto r = stanza_tag::from_str(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "unknown StanzaTag: " + std::string(bad));
    }
    EXPECT_EQ(call_action_tag::from_str("video"), CallActionTag::Video);
    EXPECT_EQ(call_action_tag::from_str("offer"), CallActionTag::Offer);
    EXPECT_EQ(call_action_tag::from_str("screen_share"), CallActionTag::ScreenShare);
    EXPECT_EQ(call_action_tag::from_str("").error().to_string(), "unknown CallActionTag: ");
    EXPECT_EQ(usync_feature::from_str("multi_agent"), UsyncFeature::MultiAgent);
    EXPECT_EQ(usync_feature::from_str("Voip").error().to_string(), "unknown UsyncFeature: Voip");
    EXPECT_EQ(poll_type::from_str("result_snapshot"), PollType::ResultSnapshot);
    EXPECT_EQ(poll_type::from_str("poll").error().to_string(), "unknown PollType: poll");
    EXPECT_EQ(group_history_sent_state::from_str("HISTORY_SENT"), GroupHistorySentState::HistorySent);
    EXPECT_EQ(group_history_sent_state::from_str("history_sent").error().to_string(),
              "unknown GroupHistorySentState: history_sent");
    EXPECT_EQ(stanza_tag::name(StanzaTag::Notification), "notification");
    EXPECT_EQ(usync_feature::name(UsyncFeature::EncryptGroupGen2), "encrypt_group_gen2");
}

TEST(Vocabulary, NotificationAndDirtyTypes) {
    EXPECT_EQ(notification_type::from_name("w:gp2"), NotificationType::Groups);
    EXPECT_EQ(notification_type::from_name("waffle"), NotificationType::Waffle);
    EXPECT_EQ(notification_type::from_name("account_sync"), NotificationType::AccountSync);
    for (std::string_view bad : {"w:gp", "W:GP2", ""})
        EXPECT_EQ(notification_type::from_name(bad).error().to_string(), "unknown NotificationType: " + std::string(bad));
    EXPECT_EQ(dirty_type::from_name("account_sync"), DirtyType{DirtyType::Known::AccountSync});
    EXPECT_EQ(dirty_type::from_name("newsletter_metadata").text(), "newsletter_metadata");
    auto other = dirty_type::from_name("Groups");
    EXPECT_EQ(other, DirtyType{DirtyType::Other{"Groups"}});
    EXPECT_EQ(other.text(), "Groups");
    EXPECT_EQ(dirty_type::from_name(""), DirtyType{DirtyType::Other{""}});
}

TEST(Vocabulary, OpenKindsKeepTheirText) {
    EXPECT_EQ(PrivacyValue::from_text("known"), PrivacyValue{PrivacyValue::Known::KnownContacts});
    EXPECT_EQ(PrivacyValue::from_text("on_standard").text(), "on_standard");
    EXPECT_EQ(PrivacyValue::from_text(""), PrivacyValue{std::string()});
    EXPECT_EQ(messages::parse_media_type("ptv"), EncMediaType{EncMediaType::Known::Ptv});
    EXPECT_EQ(messages::parse_media_type("ptt"), EncMediaType{EncMediaType::Known::Ptt});
    EXPECT_EQ(messages::parse_media_type("livelocation"), EncMediaType{EncMediaType::Known::Livelocation});
    EXPECT_EQ(messages::parse_media_type("group_history"), EncMediaType{EncMediaType::Known::GroupHistory});
    EXPECT_EQ(messages::parse_media_type("Image"), EncMediaType{EncMediaType::Other{"Image"}});
    EXPECT_EQ(business_update_kind::name(BusinessUpdateKind::VerifiedNameHash), "verified_name_hash");
    EXPECT_EQ(business_update_kind::name(BusinessUpdateKind::Other), "unknown");
}

TEST(Vocabulary, MessageAttributesAndInfoBulletins) {
    EXPECT_EQ(messages::attr_kind("t"), MessageAttr::T);
    EXPECT_EQ(messages::attr_kind("peer_recipient_pn"), MessageAttr::PeerRecipientPn);
    EXPECT_EQ(messages::attr_kind("T").error().to_string(), "unknown MessageAttr: T");
    EXPECT_EQ(messages::parse_type_attr("medianotify").kind, MessageStanzaType::MediaNotify);
    for (std::string_view other : {"Text", " text", "text ", ""})
        EXPECT_EQ(messages::parse_type_attr(other), (MessageStanzaType{MessageStanzaType::Other, std::string(other)}));
    EXPECT_EQ(ib::child_kind("unknown"), InfoBulletinType::Unknown);
    EXPECT_EQ(ib::child_kind("recovery_nonce"), InfoBulletinType::RecoveryNonce);
    EXPECT_EQ(ib::child_kind("Unknown").error().to_string(), "unknown InfoBulletinType: Unknown");
}

TEST(Vocabulary, GroupNotificationKinds) {
    using K = GroupNotificationKind::Known;
    EXPECT_EQ(group_notification::kind_from_tag("ephemeral"), GroupNotificationKind{K::Ephemeral});
    EXPECT_EQ(group_notification::kind_from_tag("not_ephemeral"), GroupNotificationKind{K::Ephemeral});
    EXPECT_EQ(group_notification::kind_from_tag("change_number"), GroupNotificationKind{K::ChangeNumber});
    EXPECT_EQ(groups::notification_child_kind("add"), GroupNotificationKind{K::Add});
    EXPECT_EQ(group_notification::kind_from_tag("ADD"), GroupNotificationKind{GroupNotificationKind::Other{"ADD"}});
    EXPECT_EQ(group_notification::name(K::RevokedSubGroupSuggestions), "revoked_sub_group_suggestions");
}

TEST(Vocabulary, CallStateCodes) {
    struct Case { std::uint32_t code; std::uint8_t kind; };
    for (auto c : {Case{0, 0}, Case{11, 11}, Case{12, 13}, Case{19, 13}, Case{20, 12}, Case{21, 13}, Case{4294967295u, 13}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(voip::map_code(c.code), c.kind);
    }
}

TEST(Vocabulary, AudioEncoding) {
    auto audio = [](std::vector<std::pair<corvana_binary::ShortString, std::string>> attrs) {
        return NodeBuilder("audio").attrs(std::move(attrs)).build();
    };
    auto ok = audio({{"enc", "opus"}, {"rate", "16000"}});
    EXPECT_EQ(voip::parse_audio_enc(ok.as_ref()), (AudioEncoding{"opus", 16000}));
    auto top = audio({{"enc", "opus"}, {"rate", "4294967295"}});
    EXPECT_EQ(voip::parse_audio_enc(top.as_ref())->rate, 4294967295u);
    struct Case { corvana_binary::Node node; std::string error; };
    Case cases[] = {
        {audio({{"enc", "opus"}, {"rate", "4294967296"}}), "<audio enc=opus> 'rate'=4294967296 overflows u32"},
        {audio({{"enc", "opus"}}), "<audio enc=opus> missing or invalid 'rate'"},
        {audio({{"enc", "opus"}, {"rate", "x"}}), "<audio enc=opus> missing or invalid 'rate'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(voip::parse_audio_enc(c.node.as_ref()).error().to_string(), c.error);
    }
    auto offer = NodeBuilder("offer").children({NodeBuilder("net").build(), audio({{"enc", "opus"}, {"rate", "8000"}}),
                                                 audio({{"enc", "opus"}})}).build();
    corvana_binary::NodeRef ref = offer.as_ref();
    std::size_t pos = 0;
    EXPECT_EQ(voip::next_audio_enc(*ref.children(), pos), (AudioEncoding{"opus", 8000}));
    EXPECT_FALSE(voip::next_audio_enc(*ref.children(), pos)->has_value());
    EXPECT_FALSE(voip::next_audio_enc(*ref.children(), pos));
    auto missing = voip::parse_audio_enc(audio({{"rate", "8000"}}).as_ref());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("<audio> missing 'enc': "));
}

}  // namespace
