#include <gtest/gtest.h>

#include "corvana_binary/binary.hpp"
#include "corvana_core/iq/account.hpp"
#include "corvana_core/iq/blocklist.hpp"
#include "corvana_core/iq/mex.hpp"
#include "corvana_core/iq/privacy.hpp"
#include "corvana_core/iq/profile.hpp"
#include "corvana_core/iq/server_config.hpp"
#include "corvana_core/iq/tctoken.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "iq/answers_b.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

namespace fx = mivo_fixtures::iq;
using corvana_binary::Jid;
using corvana_binary::JidServer;

// Each answer is read as it arrives: encoded, then decoded.
struct Decoded {
    explicit Decoded(const corvana_binary::Node& node)
        : bytes(corvana_binary::binary::marshal(node).value()),
          decoded(corvana_binary::binary::unmarshal(corvana_binary::SharedBytes(bytes).slice(1, bytes.size() - 1)).value()) {}
    const corvana_binary::NodeRef& operator*() const { return decoded.root(); }
    std::vector<std::uint8_t> bytes;
    corvana_binary::binary::DecodedNode decoded;
};

TEST(IqAnswers, PreKeyDigest) {
    Decoded answer(fx::prekey_digest());
    auto digest = corvana_core::prekeys::parse_digest_response(*answer);
    ASSERT_TRUE(digest.has_value()) << digest.error().to_string();
    EXPECT_EQ(digest->registration_id, 258u);
    EXPECT_EQ(digest->signed_pre_key_id, 7u);
    EXPECT_EQ(digest->pre_key_ids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(digest->hash.size(), 20u);
}

TEST(IqAnswers, Pictures) {
    auto request = corvana_core::profile::ProfilePictureRequest::make(Jid("111", JidServer::Pn),
                                                                      corvana_core::profile::ProfilePictureType::Image);
    using Result = corvana_core::profile::ProfilePictureResult;
    Decoded found(fx::picture_found());
    EXPECT_EQ(corvana_core::profile::parse_picture_response(request, *found).value(),
              (Result{corvana_core::profile::ProfilePicture{"1701", "https://media.ruvevidu.net/p/1701", "/p/1701", std::nullopt}}));
    Decoded limited(fx::picture_rate_limited());
    EXPECT_EQ(corvana_core::profile::parse_picture_response(request, *limited).value(), Result{Result::RateLimited{}});
}

TEST(IqAnswers, BlocklistPrivacyAndCount) {
    mivo_test_service::LogCapture logs;
    Decoded blocked(fx::blocklist());
    auto entries = corvana_core::blocklist::parse_items(*blocked);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].t, 1700000000u);
    EXPECT_EQ(entries[1].jid, Jid("5", JidServer::Lid));

    Decoded settings(fx::privacy_settings());
    EXPECT_EQ(corvana_core::privacy::parse_settings(*settings)->size(), 3u);

    Decoded count(fx::count());
    EXPECT_EQ(corvana_core::iq::parse_count_response(*count).value(), 812u);
}

TEST(IqAnswers, Tokens) {
    Decoded notification(fx::tctoken_notification());
    EXPECT_EQ(corvana_core::tctoken::parse_notification(*notification)->size(), 1u);
    Decoded issued(fx::tctoken_issued());
    auto tokens = corvana_core::tctoken::parse_tokens(*issued);
    ASSERT_EQ(tokens->size(), 1u);
    EXPECT_EQ((*tokens)[0].jid, Jid("111", JidServer::Pn));
    EXPECT_EQ((*tokens)[0].token, (std::vector<std::uint8_t>{4, 5, 6}));
}

TEST(IqAnswers, ServerConfiguration) {
    Decoded conn(fx::media_conn());
    auto media = corvana_core::mediaconn::parse_response(*conn);
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(media->ttl, 300u);
    ASSERT_EQ(media->hosts.size(), 3u);
    EXPECT_EQ(media->hosts[0].hostname, "media.ruvevidu.net");
    EXPECT_EQ(media->hosts[1].hostname, "media-2.ruvevidu.net");
    EXPECT_EQ(media->hosts[2].hostname, "media-alt.ruvevidu.net");

    auto props = corvana_core::props::parse_response(corvana_binary::SharedBytes(corvana_binary::binary::marshal(fx::props()).value()));
    ASSERT_TRUE(props.has_value()) << props.error().to_string();
    EXPECT_EQ(props->props, (std::vector<std::pair<std::uint32_t, std::string>>{{1021, "1"}, {1022, "false"}}));
    EXPECT_EQ(props->refresh_id, 3u);
}

TEST(IqAnswers, GraphQL) {
    mivo_test_service::LogCapture logs;
    const corvana_core::mex::MexRequest request{"RvWebMexJoinNewsletterJobMutation", "24404358912487870", {}};
    Decoded data(fx::mex_data());
    auto read = corvana_core::mex::parse_response(request, *data);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_NE(read->data->find("xwa2_newsletter_join_v2"), nullptr);
    Decoded errors(fx::mex_errors());
    auto failed = corvana_core::mex::parse_response(request, *errors);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(),
              "MEX fatal error (query=RvWebMexJoinNewsletterJobMutation, code=400): PersistedQuery not found");
    EXPECT_EQ(logs.records().size(), 1u);
}

}  // namespace
