#include <gtest/gtest.h>

#include "corvana_binary/binary.hpp"
#include "corvana_core/iq/server_config.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::InfoQuery;
namespace props = corvana_core::props;
namespace mediaconn = corvana_core::mediaconn;
using HostType = mediaconn::MediaHostType;

std::vector<std::string> keys(const Node& n) {
    std::vector<std::string> out;
    for (const auto& a : n.attrs) out.emplace_back(a.key.view());
    return out;
}

corvana_binary::SharedBytes payload(const Node& node) {
    return corvana_binary::SharedBytes(corvana_binary::binary::marshal(node).value());
}

TEST(PropsRequest, Attributes) {
    InfoQuery bare = props::build_iq({});
    EXPECT_EQ(bare.namespace_, "abt");
    EXPECT_EQ(bare.query_type, corvana_core::InfoQueryType::Get);
    const Node& p = bare.content->nodes()->at(0);
    EXPECT_EQ(keys(p), (std::vector<std::string>{"protocol"}));
    EXPECT_EQ(p.attr_text("protocol"), "1");
    const Node full = props::build_iq({"h", 42}).content->nodes()->at(0);
    EXPECT_EQ(keys(full), (std::vector<std::string>{"protocol", "hash", "refresh_id"}));
    EXPECT_EQ(full.attr_text("refresh_id"), "42");
}

Node prop(std::optional<std::string_view> code, std::optional<std::string_view> value) {
    NodeBuilder b("prop");
    if (code) b.attr("config_code", *code);
    if (value) b.attr("config_value", *value);
    return b.build();
}

TEST(PropsAnswer, Reads) {
    Node answer = NodeBuilder("iq")
                      .children({NodeBuilder("other").child(NodeBuilder("deep").build()).build(),
                                 NodeBuilder("props")
                                     .attr("ab_key", "k")
                                     .attr("hash", "h")
                                     .attr("refresh", "+60")
                                     .attr("refresh_id", "-1")
                                     .attr("delta_update", "true")
                                     .children({prop("12", "on"), prop("0", "zero"), prop("13", std::nullopt),
                                                NodeBuilder("abprop").attr("config_code", "14").attr("config_value", "x").build(),
                                                prop("4294967296", "big"), prop("+15", "plus")})
                                     .build()})
                      .build();
    auto read = props::parse_response(payload(answer));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->props, (std::vector<std::pair<std::uint32_t, std::string>>{{12, "on"}, {15, "plus"}}));
    EXPECT_EQ(read->ab_key, "k");
    EXPECT_EQ(read->hash, "h");
    EXPECT_EQ(read->refresh, 60u);
    EXPECT_EQ(read->refresh_id, std::nullopt);
    EXPECT_TRUE(read->delta_update);

    Node upper = NodeBuilder("iq").child(NodeBuilder("props").attr("delta_update", "TRUE").build()).build();
    EXPECT_FALSE(props::parse_response(payload(upper))->delta_update);
}

TEST(PropsAnswer, Failures) {
    EXPECT_EQ(props::parse_response(payload(NodeBuilder("iq").build())).error().to_string(), "<props> child not found");
    EXPECT_EQ(props::parse_response(payload(NodeBuilder("iq").child(NodeBuilder("x").build()).build())).error().to_string(),
              "<props> child not found");
    auto bytes = corvana_binary::binary::marshal(NodeBuilder("iq").child(NodeBuilder("props").build()).build()).value();
    bytes.resize(bytes.size() - 2);
    EXPECT_FALSE(props::parse_response(corvana_binary::SharedBytes(std::move(bytes))).has_value());
}

TEST(MediaConnRequest, BareChild) {
    InfoQuery q = mediaconn::build_iq();
    EXPECT_EQ(q.namespace_, "w:m");
    EXPECT_EQ(q.query_type, corvana_core::InfoQueryType::Set);
    EXPECT_EQ(q.to, Jid("", JidServer::Pn));
    EXPECT_FALSE(q.target);
    const Node& child = q.content->nodes()->at(0);
    EXPECT_EQ(child.tag.view(), "media_conn");
    EXPECT_TRUE(child.attrs.empty());
    EXPECT_FALSE(child.content);
}

TEST(MediaConnHost, Reads) {
    Node fallback = NodeBuilder("host").attr("hostname", "h1").attr("type", "fallback").build();
    auto read = mediaconn::parse_host(fallback.as_ref());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->host_type, HostType{HostType::Fallback{}});
    EXPECT_FALSE(read->upload);
    EXPECT_FALSE(read->download);
    EXPECT_TRUE(read->download_kinds.empty());

    EXPECT_EQ(mediaconn::parse_host(NodeBuilder("host").attr("hostname", "h").attr("type", "").build().as_ref())->host_type,
              HostType{std::string()});
    EXPECT_EQ(mediaconn::parse_host(NodeBuilder("host").attr("hostname", "h").build().as_ref())->host_type,
              HostType{HostType::Primary{}});

    Node full = NodeBuilder("host")
                    .attr("hostname", "h2")
                    .attr("fallback_hostname", "f")
                    .attr("ip4", "1.2.3.4")
                    .attr("ip6", "::1")
                    .attr("fallback_ip4", "5.6.7.8")
                    .attr("fallback_ip6", "::2")
                    .children({NodeBuilder("upload").build(),
                               NodeBuilder("download").children({NodeBuilder("image").build(), NodeBuilder("video").build()}).build(),
                               NodeBuilder("download_buckets").children({NodeBuilder("b1").build()}).build()})
                    .build();
    auto info = mediaconn::parse_host(full.as_ref());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->fallback_hostname, "f");
    EXPECT_EQ(info->fallback_ip6, "::2");
    EXPECT_TRUE(info->upload);
    EXPECT_TRUE(info->download);
    EXPECT_EQ(info->download_kinds, (std::vector<std::string>{"image", "video"}));
    EXPECT_EQ(info->download_buckets, (std::vector<std::string>{"b1"}));

    EXPECT_EQ(mediaconn::parse_host(NodeBuilder("hosts").build().as_ref()).error().to_string(), "expected <host>, got <hosts>");
    EXPECT_EQ(mediaconn::parse_host(NodeBuilder("host").build().as_ref()).error().to_string(), "missing hostname attribute");
}

Node host(std::string_view name, std::optional<std::string_view> type) {
    NodeBuilder b("host");
    if (!name.empty()) b.attr("hostname", name);
    if (type) b.attr("type", *type);
    return b.build();
}

TEST(MediaConnAnswer, PrimaryHostsFirst) {
    Node answer = NodeBuilder("iq")
                      .child(NodeBuilder("media_conn")
                                 .attr("auth", "a")
                                 .attr("auth_ttl", "30")
                                 .attr("max_buckets", "12")
                                 .children({host("f1", "fallback"), host("", "primary"), host("p1", std::nullopt),
                                            host("p2", "primary"), NodeBuilder("other").build(), host("o", "odd")})
                                 .build())
                      .build();
    auto read = mediaconn::parse_response(answer.as_ref());
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->auth, "a");
    EXPECT_EQ(read->ttl, 0u);
    EXPECT_EQ(read->auth_ttl, 30u);
    EXPECT_EQ(read->max_buckets, 12u);
    std::vector<std::string> names;
    for (const auto& h : read->hosts) names.push_back(h.hostname);
    EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "f1", "o"}));
}

TEST(MediaConnAnswer, Failures) {
    EXPECT_EQ(mediaconn::parse_response(NodeBuilder("iq").build().as_ref()).error().to_string(),
              "Missing media_conn node in response");
    Node no_auth = NodeBuilder("iq").child(NodeBuilder("media_conn").child(host("h", std::nullopt)).build()).build();
    EXPECT_EQ(mediaconn::parse_response(no_auth.as_ref()).error().to_string(),
              "Missing 'auth' attribute in media_conn response");
}

TEST(MediaConnAnswer, HostSequenceSkipsUnreadableHosts) {
    Node conn = NodeBuilder("media_conn").children({host("a", std::nullopt), host("", std::nullopt), host("c", "fallback")}).build();
    auto ref = conn.as_ref();
    std::size_t pos = 0;
    EXPECT_EQ(mediaconn::next_host(*ref.children(), "host", pos)->hostname, "a");
    EXPECT_EQ(mediaconn::next_host(*ref.children(), "host", pos)->hostname, "c");
    EXPECT_FALSE(mediaconn::next_host(*ref.children(), "host", pos));
}

}  // namespace
