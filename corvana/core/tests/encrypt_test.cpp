#include <gtest/gtest.h>

#include "corvana_core/send/encrypt.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_proto/schema/message.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_proto::Message;
namespace send = corvana_core::send;
namespace encrypt = corvana_core::send::encrypt;

Jid P(const char* u, std::uint16_t d = 0) { return Jid(u, JidServer::Pn, 0, d); }
Jid L(const char* u, std::uint16_t d = 0) { return Jid(u, JidServer::Lid, 0, d); }

template <class T>
T& make(corvana_proto::Box<T>& box) {
    return box.emplace();
}

TEST(EncNode, AttributeOrderAndContent) {
    Node to = encrypt::build_enc_node({{1, 2, 3}, P("5", 2), "pkmsg", true}, "image", true);
    EXPECT_EQ(to.tag.view(), "to");
    ASSERT_EQ(to.attrs.size(), 1u);
    EXPECT_EQ(*to.attrs.items()[0].value.jid(), P("5", 2));
    const Node& enc = to.children()->front();
    std::vector<std::string> keys;
    for (const auto& a : enc.attrs) keys.emplace_back(a.key.view());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "type", "mediatype", "decrypt-fail"}));
    EXPECT_EQ(enc.attr_text("v"), "2");
    EXPECT_EQ(enc.attr_text("decrypt-fail"), "hide");
    EXPECT_EQ(*enc.content->bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(encrypt::build_enc_node({{}, P("5"), "msg", false}, std::nullopt, false).children()->front().attrs.size(), 2u);
}

TEST(Ciphertext, Kinds) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9, 8});
    auto pk = encrypt::ciphertext_type_and_bytes({send::SignalCiphertext::PreKey, bytes});
    ASSERT_TRUE(pk);
    EXPECT_EQ(pk->enc_type, "pkmsg");
    EXPECT_TRUE(pk->is_prekey);
    EXPECT_EQ(pk->bytes, *bytes);
    EXPECT_EQ(encrypt::ciphertext_type_and_bytes({send::SignalCiphertext::Whisper, bytes})->enc_type, "msg");
    EXPECT_FALSE(encrypt::ciphertext_type_and_bytes({send::SignalCiphertext::SenderKey, bytes}));
}

TEST(MediaType, Table) {
    struct Case {
        const char* name;
        Message message;
        std::optional<std::string_view> media;
        std::string_view stanza;
    };
    std::vector<Case> cases;
    {
        Message m;
        make(m.video_message).gif_playback = false;
        cases.push_back({"video, gif false", m, "video", "media"});
        make(m.video_message);
        cases.push_back({"video, gif unset", m, "video", "media"});
        m.video_message->gif_playback = true;
        cases.push_back({"gif", m, "gif", "media"});
    }
    {
        Message m;
        make(m.extended_text_message).matched_text = "  \xE2\x80\x83 ";
        cases.push_back({"blank link text", m, std::nullopt, "text"});
        m.extended_text_message->matched_text = "https://x";
        cases.push_back({"link", m, "url", "media"});
    }
    {
        Message inner;
        make(inner.audio_message).ptt = true;
        Message m;
        make(m.ephemeral_message).message = inner;
        cases.push_back({"wrapped voice note", m, "ptt", "media"});
    }
    {
        Message m;
        make(m.lottie_sticker_message).message = Message{};
        cases.push_back({"lottie", m, "sticker", "media"});
    }
    {
        Message m;
        make(m.location_message).is_live = true;
        cases.push_back({"live location", m, "livelocation", "media"});
    }
    {
        Message m;
        m.conversation = "hi";
        cases.push_back({"text", m, std::nullopt, "text"});
        make(m.reaction_message);
        cases.push_back({"reaction", m, std::nullopt, "reaction"});
    }
    {
        Message m;
        make(m.secret_encrypted_message).secret_enc_type = corvana_proto::SecretEncryptedMessage_SecretEncType::POLL_EDIT;
        cases.push_back({"poll edit", m, std::nullopt, "poll"});
        m.secret_encrypted_message->secret_enc_type = corvana_proto::SecretEncryptedMessage_SecretEncType::MESSAGE_SCHEDULE;
        cases.push_back({"schedule falls through", m, std::nullopt, "media"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encrypt::media_type_attr(c.message), c.media);
        EXPECT_EQ(encrypt::stanza_type_attr(c.message), c.stanza);
    }
}

TEST(HideDecryptFail, Rules) {
    Message plain;
    plain.conversation = "x";
    EXPECT_FALSE(encrypt::should_hide_decrypt_fail(plain));
    Message reaction;
    make(reaction.reaction_message);
    EXPECT_TRUE(encrypt::should_hide_decrypt_fail(reaction));
    Message vote;
    make(vote.poll_update_message);
    EXPECT_FALSE(encrypt::should_hide_decrypt_fail(vote));
    make(vote.poll_update_message->vote);
    EXPECT_TRUE(encrypt::should_hide_decrypt_fail(vote));
    Message welcome;
    make(welcome.protocol_message).type = corvana_proto::ProtocolMessage_Type::REQUEST_WELCOME_MESSAGE;
    EXPECT_TRUE(encrypt::should_hide_decrypt_fail(welcome));
    Message revoke;
    make(revoke.protocol_message).type = corvana_proto::ProtocolMessage_Type::REVOKE;
    EXPECT_FALSE(encrypt::should_hide_decrypt_fail(revoke));
    EXPECT_FALSE(send::messages::kind_check(revoke));
    EXPECT_FALSE(send::messages::kind_check(reaction));
    EXPECT_TRUE(send::messages::kind_check(plain));
}

TEST(DeviceIdentityBytes, IncludeFlag) {
    EXPECT_EQ(encrypt::device_identity_bytes(false, nullptr).value(), std::nullopt);
    auto missing = encrypt::device_identity_bytes(true, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "pkmsg requires <device-identity> but no ADV account is present");
    corvana_proto::ADVSignedDeviceIdentity account;
    account.details = std::vector<std::uint8_t>{1};
    EXPECT_EQ(encrypt::device_identity_bytes(true, &account).value(),
              corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(account).value());
}

TEST(DeviceResults, CountsAndFirstError) {
    encrypt::DeviceResults r;
    std::vector<Jid> uncounted{P("9", 1)};
    encrypt::record_device_result({send::DeviceEncryptOutcome::Encrypted{{{1}, P("1"), "pkmsg", true}, true}}, P("1"), r, uncounted);
    encrypt::record_device_result({send::DeviceEncryptOutcome::Skipped{}}, P("2"), r, uncounted);
    encrypt::record_device_result({send::DeviceEncryptOutcome::Failed{corvana_runtime::Error("first")}}, P("9", 1), r, uncounted);
    encrypt::record_device_result({send::DeviceEncryptOutcome::Failed{corvana_runtime::Error("second")}}, P("3"), r, uncounted);
    EXPECT_EQ(r.encrypted.size(), 1u);
    EXPECT_TRUE(r.any_prekey);
    EXPECT_EQ(r.failures, 1u);
    EXPECT_EQ(r.first_error->to_string(), "first");

    std::vector<std::optional<Jid>> slots;
    encrypt::result_slot(slots, 3, 1, P("7"));
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[1], P("7"));
    EXPECT_FALSE(slots[0]);
}

TEST(DeviceKeyText, GroupAndSender) {
    auto [text, colon] = encrypt::device_key_text(Jid::group("120363"), P("5", 3));
    EXPECT_EQ(text.substr(0, colon), Jid::group("120363").to_string());
    EXPECT_EQ(text.substr(colon), ":5:3@legacy.ruvevidu.net.0");
    EXPECT_EQ(encrypt::device_key_text(Jid::group("1"), L("8")).first.substr(
                  Jid::group("1").to_string().size()),
              ":8@lid.0");
}

TEST(AddressForDevice, PreparedReplacementOrDevice) {
    std::vector<corvana_signal::ProtocolAddress> prepared{corvana_signal::ProtocolAddress("ready@lid", {0})};
    std::vector<Jid> devices{P("1"), Jid("2", JidServer::Pn, 5, 3), L("3", 1)};
    std::vector<std::optional<Jid>> replacements{std::nullopt, std::nullopt, L("9", 4)};
    EXPECT_EQ(encrypt::address_for_device(prepared, devices, replacements, 0).text(), "ready@lid.0");
    // The agent is not part of the name; the phone-number server is written in its legacy form.
    EXPECT_EQ(encrypt::address_for_device(prepared, devices, replacements, 1).text(), "2:3@legacy.ruvevidu.net.0");
    EXPECT_EQ(encrypt::address_for_device(prepared, devices, replacements, 2).text(), "9:4@lid.0");
    EXPECT_EQ(encrypt::address_for_device({}, devices, {}, 2).text(), "3:1@lid.0");
}

TEST(Participants, AddedOnceEach) {
    Node message = NodeBuilder("message").attr("id", "1").build();
    std::vector<Jid> first{P("1"), P("2")};
    message = send::group_send::build_participants_node(std::move(message), first);
    std::vector<Jid> second{P("2"), P("3"), P("3")};
    message = send::group_send::build_participants_node(std::move(message), second);
    const Node& participants = message.children()->front();
    ASSERT_EQ(participants.children()->size(), 3u);
    EXPECT_EQ(*(*participants.children())[2].attrs.find("jid")->jid(), P("3"));
    EXPECT_FALSE(send::group_send::parse_participant_jid(corvana_binary::NodeValue(corvana_binary::ShortString("@@x@"))));
}

TEST(RetryDestination, Checks) {
    using send::RetryTarget;
    auto err = [](RetryTarget t, Jid enc) {
        auto e = send::retry::resolve_destination(t, enc);
        return e ? e->to_string() : std::string();
    };
    Jid status("status", JidServer::Broadcast);
    EXPECT_EQ(err({RetryTarget::Participant, std::nullopt, status, P("1")}, P("1")),
              "participant retry destination must be a group or broadcast list");
    EXPECT_EQ(err({RetryTarget::Participant, std::nullopt, Jid::group("g"), P("1")}, P("1")),
              "group retry requires an addressing mode");
    EXPECT_EQ(err({RetryTarget::Participant, corvana_json::AddressingMode::Lid, Jid("b", JidServer::Broadcast), P("1")}, P("1")),
              "broadcast retry must not carry a group addressing mode");
    EXPECT_EQ(err({RetryTarget::Participant, corvana_json::AddressingMode::Lid, Jid::group("g"), P("1")}, P("1")), "");
    EXPECT_EQ(err({RetryTarget::Direct, std::nullopt, Jid::group("g"), P("1")}, P("1")),
              "direct retry recipient must be a user JID");
    EXPECT_EQ(err({RetryTarget::Direct, std::nullopt, std::nullopt, Jid::group("g")}, P("1")),
              "direct retry destination must be a user JID");
    EXPECT_EQ(err({RetryTarget::Direct, std::nullopt, std::nullopt, P("2")}, Jid::group("g")),
              "pairwise retry encryption target must be a user device JID");
}

TEST(RecipientLists, SelectionAndFilters) {
    corvana_core::GroupRoutingInfo routing({}, corvana_json::AddressingMode::Lid, {{"77", P("100")}});
    std::vector<Jid> participants{L("77"), P("5"), P("6")};
    std::vector<Jid> excluded{P("6")};
    auto texts = send::context::select_device_list(true, {}, participants, excluded, routing);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"100", "5", "77"}));
    EXPECT_TRUE(send::context::select_device_list(false, {}, participants, excluded, routing).empty());

    std::vector<Jid> devices{P("1", 0), P("1", 2), P("2", 0), Jid("3", JidServer::Hosted, 0, 1), P("4", 99), P("me", 5)};
    send::devices::remove_self_and_hosted(devices, P("me", 5));
    EXPECT_EQ(devices, (std::vector<Jid>{P("1", 0), P("1", 2), P("2", 0)}));
    std::vector<Jid> allowed{P("1", 0)};
    auto kept = devices;
    send::context::retain_devices_in_set(kept, allowed);
    EXPECT_EQ(kept, (std::vector<Jid>{P("1", 0), P("1", 2)}));
    std::vector<Jid> same_length{P("9"), P("8"), P("7")};
    kept = devices;
    send::context::retain_devices_in_set(kept, same_length);
    EXPECT_EQ(kept, devices);

    auto unique = send::devices::collect_unique_jids(std::vector<Jid>{P("b"), P("a", 1), P("b")}, P("a", 1));
    EXPECT_EQ(unique, (std::vector<Jid>{P("a", 1), P("b")}));

    std::vector<Jid> users{P("b", 1), L("a"), P("b", 2), P("a", 4)};
    send::jids::sort_dedup(users);
    EXPECT_EQ(users, (std::vector<Jid>{P("a", 4), L("a"), P("b", 1)}));

    EXPECT_EQ(send::compare_server_user_device(L("z"), P("a")),
              corvana_binary::jid_server::name(JidServer::Lid) <=> corvana_binary::jid_server::name(JidServer::Pn));
    EXPECT_EQ(send::compare_server_user_device(P("a", 1), Jid("a", JidServer::Pn, 3, 1)), std::strong_ordering::equal);
}

}  // namespace
