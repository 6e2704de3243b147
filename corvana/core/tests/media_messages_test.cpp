#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvana_core/messages/edit_revoke.hpp"
#include "corvana_core/upload/media_messages.hpp"
#include "corvana_core/upload/upload_request.hpp"

namespace corvana_core::upload {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_proto::Message;

UploadResult sample_result() {
    UploadResult r;
    r.url = "https://media.ruvevidu.net/v/t62/abc";
    r.direct_path = "/v/t62/abc";
    r.streaming_sidecar = std::vector<std::uint8_t>{9, 9};
    r.media_key.fill(1);
    r.file_enc_sha256.fill(2);
    r.file_sha256.fill(3);
    r.file_length = 4096;
    r.media_key_timestamp = 1'700'000'000;
    return r;
}

template <class Content>
void expect_common(const Content& c, const UploadResult& r) {
    EXPECT_EQ(c.url, r.url);
    EXPECT_EQ(c.direct_path, r.direct_path);
    EXPECT_EQ(c.media_key, std::vector<std::uint8_t>(32, 1));
    EXPECT_EQ(c.file_enc_sha256, std::vector<std::uint8_t>(32, 2));
    EXPECT_EQ(c.file_sha256, std::vector<std::uint8_t>(32, 3));
    EXPECT_EQ(c.file_length, 4096u);
    EXPECT_EQ(c.media_key_timestamp, 1'700'000'000);
}

// Only the one content field is set: comparing with a message holding just that content.
template <class Content>
Message only(corvana_proto::Box<Content> Message::*field, const Message& m) {
    Message expected;
    expected.*field = m.*field;
    return expected;
}

TEST(MediaMessages, AudioTakesItsDefaultsAndTheSidecar) {
    const auto r = sample_result();
    const Message plain = audio_message(r, {});
    ASSERT_TRUE(plain.audio_message);
    EXPECT_EQ(plain, only(&Message::audio_message, plain));
    expect_common(*plain.audio_message, r);
    EXPECT_EQ(plain.audio_message->mimetype, "audio/ogg; codecs=opus");
    EXPECT_EQ(plain.audio_message->streaming_sidecar, r.streaming_sidecar);
    EXPECT_FALSE(plain.audio_message->ptt.has_value());
    EXPECT_FALSE(plain.audio_message->context_info);

    corvana_proto::ContextInfo context;
    context.stanza_id = "Q1";
    const Message voice = audio_message(r, {.mimetype = "audio/mpeg",
                                            .waveform = std::vector<std::uint8_t>{1, 2, 3},
                                            .seconds = 7,
                                            .context_info = context,
                                            .ptt = true});
    EXPECT_EQ(voice.audio_message->mimetype, "audio/mpeg");
    EXPECT_EQ(voice.audio_message->waveform, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(voice.audio_message->seconds, 7u);
    EXPECT_EQ(voice.audio_message->ptt, true);
    ASSERT_TRUE(voice.audio_message->context_info);
    EXPECT_EQ(*voice.audio_message->context_info, context);
}

TEST(MediaMessages, ImageHasNoDimensions) {
    const auto r = sample_result();
    const Message m = image_message(r, {.caption = "look", .thumbnail = std::vector<std::uint8_t>{0xFF, 0xD8}});
    ASSERT_TRUE(m.image_message);
    EXPECT_EQ(m, only(&Message::image_message, m));
    expect_common(*m.image_message, r);
    EXPECT_EQ(m.image_message->mimetype, "image/jpeg");
    EXPECT_EQ(m.image_message->caption, "look");
    EXPECT_EQ(m.image_message->jpeg_thumbnail, (std::vector<std::uint8_t>{0xFF, 0xD8}));
    EXPECT_FALSE(m.image_message->width.has_value());
    EXPECT_FALSE(m.image_message->height.has_value());
}

TEST(MediaMessages, VideoCarriesPlaybackAndSidecar) {
    const auto r = sample_result();
    const Message m = video_message(r, {.seconds = 12, .gif_playback = true});
    ASSERT_TRUE(m.video_message);
    EXPECT_EQ(m, only(&Message::video_message, m));
    expect_common(*m.video_message, r);
    EXPECT_EQ(m.video_message->mimetype, "video/mp4");
    EXPECT_EQ(m.video_message->seconds, 12u);
    EXPECT_EQ(m.video_message->gif_playback, true);
    EXPECT_EQ(m.video_message->streaming_sidecar, r.streaming_sidecar);
    EXPECT_FALSE(m.video_message->caption.has_value());
}

TEST(MediaMessages, DocumentKeepsNamesAsGiven) {
    const auto r = sample_result();
    const Message m = document_message(r, {.file_name = " report (final).PDF",
                                           .title = "",
                                           .page_count = 3});
    ASSERT_TRUE(m.document_message);
    EXPECT_EQ(m, only(&Message::document_message, m));
    expect_common(*m.document_message, r);
    EXPECT_EQ(m.document_message->mimetype, "application/octet-stream");
    EXPECT_EQ(m.document_message->file_name, " report (final).PDF");
    EXPECT_EQ(m.document_message->title, "");
    EXPECT_EQ(m.document_message->page_count, 3u);
    EXPECT_FALSE(m.document_message->caption.has_value());
}

TEST(EditAndRevoke, ProtocolMessages) {
    const Jid group("120363000000000002", JidServer::Group);
    const Jid member("15550003333", JidServer::Pn);
    Message replacement;
    replacement.conversation = "fixed";

    const Message edit = message::build_edit(group, "ID1", member, replacement, 1'700'000'000'123);
    ASSERT_TRUE(edit.protocol_message);
    EXPECT_EQ(edit, only(&Message::protocol_message, edit));
    const auto& p = *edit.protocol_message;
    EXPECT_EQ(p.type, corvana_proto::ProtocolMessage_Type::MESSAGE_EDIT);
    ASSERT_TRUE(p.key);
    EXPECT_EQ(p.key->remote_jid, group.to_string());
    EXPECT_EQ(p.key->from_me, true);
    EXPECT_EQ(p.key->id, "ID1");
    EXPECT_EQ(p.key->participant, member.to_string());
    ASSERT_TRUE(p.edited_message);
    EXPECT_EQ(*p.edited_message, replacement);
    EXPECT_EQ(p.timestamp_ms, 1'700'000'000'123);

    const Message own = message::build_revoke(group, true, "ID2", std::nullopt);
    EXPECT_EQ(own, only(&Message::protocol_message, own));
    EXPECT_EQ(own.protocol_message->type, corvana_proto::ProtocolMessage_Type::REVOKE);
    EXPECT_EQ(own.protocol_message->key->from_me, true);
    EXPECT_FALSE(own.protocol_message->key->participant.has_value());
    EXPECT_FALSE(own.protocol_message->timestamp_ms.has_value());
    EXPECT_FALSE(own.protocol_message->edited_message);

    const Message admin = message::build_revoke(group, false, "ID3", member);
    EXPECT_EQ(admin.protocol_message->key->from_me, false);
    EXPECT_EQ(admin.protocol_message->key->participant, member.to_string());
}

TEST(UploadRequest, UrlAndHeaders) {
    const auto fresh = build_upload_request("media.ruvevidu.net", "/mms/image", "AUTH+/=", "TOK", std::nullopt);
    EXPECT_EQ(fresh.method, "POST");
    EXPECT_EQ(fresh.url, "https://media.ruvevidu.net/mms/image/TOK?auth=AUTH+/=&token=TOK");
    EXPECT_EQ(fresh.headers.size(), 2u);
    EXPECT_EQ(fresh.headers.at("Content-Type"), "application/octet-stream");
    EXPECT_EQ(fresh.headers.at("Origin"), "https://web.ruvevidu.net");
    EXPECT_EQ(fresh.body, nullptr);

    const auto from_zero = build_upload_request("h", "/p", "a", "t", 0);
    EXPECT_TRUE(from_zero.url.ends_with("&file_offset=0"));
    const auto resumed = build_upload_request("h", "/p", "a", "t", 123456, "https://example.invalid");
    EXPECT_EQ(resumed.url, "https://h/p/t?auth=a&token=t&file_offset=123456");
    EXPECT_EQ(resumed.headers.at("Origin"), "https://example.invalid");
}

corvana_http_client::HttpResponse answer(std::uint16_t status, std::string_view body) {
    return {status, std::vector<std::uint8_t>(body.begin(), body.end())};
}

TEST(ResumableUploadFromJson, Answers) {
    using R = ResumableUpload;
    struct Case {
        const char* what;
        std::uint16_t status;
        std::string_view body;
        R expected;
    };
    const Case cases[] = {
        {"complete", 200, R"({"resume":"complete","url":"u","direct_path":"/d"})", R{R::Complete{"u", "/d"}}},
        {"complete without a path", 200, R"({"resume":"complete","url":"u"})", R{R::Restart{}}},
        {"plus sign", 200, R"( {"resume":"+100","other":[1,{"x":null}]} )", R{R::ResumeFrom{100}}},
        {"zero", 200, R"({"resume":"0"})", R{R::Restart{}}},
        {"whole file", 200, R"({"resume":"1000"})", R{R::Restart{}}},
        {"past the file", 200, R"({"resume":"1001"})", R{R::Restart{}}},
        {"last byte missing", 200, R"({"resume":"999"})", R{R::ResumeFrom{999}}},
        {"lone plus", 200, R"({"resume":"+"})", R{R::Restart{}}},
        {"minus", 200, R"({"resume":"-5"})", R{R::Restart{}}},
        {"letters", 200, R"({"resume":"10a"})", R{R::Restart{}}},
        {"overflow", 200, R"({"resume":"18446744073709551616"})", R{R::Restart{}}},
        {"a number, not a text", 200, R"({"resume":100})", R{R::Restart{}}},
        {"no resume", 200, R"({"url":"u"})", R{R::Restart{}}},
        {"null resume", 200, R"({"resume":null})", R{R::Restart{}}},
        {"repeated key", 200, R"({"resume":"5","resume":"6"})", R{R::Restart{}}},
        {"trailing text", 200, R"({"resume":"5"} x)", R{R::Restart{}}},
        {"not an object", 200, R"(["resume","5"])", R{R::Restart{}}},
        {"empty body", 200, "", R{R::Restart{}}},
        {"not found", 404, R"({"resume":"5"})", R{R::Restart{}}},
        {"status 399 still read", 399, R"({"resume":"5"})", R{R::ResumeFrom{5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::from_json(answer(c.status, c.body), 1000), c.expected);
    }
}

}  // namespace
}  // namespace corvana_core::upload
