#include <gtest/gtest.h>

#include "corvana_core/devices/adv.hpp"
#include "corvana_core/prekeys/prekeys.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
namespace prekeys = corvana_core::prekeys;
using Bytes = std::vector<std::uint8_t>;

Node bytes_node(corvana_binary::StaticText tag, Bytes b) { return NodeBuilder(tag).bytes(std::move(b)).build(); }

Node prekey(Bytes id, Bytes value) {
    return NodeBuilder("key").children({bytes_node("id", std::move(id)), bytes_node("value", std::move(value))}).build();
}

Node skey(Bytes id = {0, 0, 9}, Bytes value = Bytes(32, 2), Bytes sig = Bytes(64, 3)) {
    return NodeBuilder("skey")
        .children({bytes_node("id", std::move(id)), bytes_node("value", std::move(value)),
                   bytes_node("signature", std::move(sig))})
        .build();
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Node user(const Jid& jid, std::vector<Node> kids) {
    return NodeBuilder("user").attr_jid("jid", jid).children(std::move(kids)).build();
}

std::vector<Node> bundle_parts(Bytes registration = {0, 0, 1, 2}, Bytes identity = Bytes(32, 7)) {
    std::vector<Node> v;
    v.push_back(bytes_node("registration", std::move(registration)));
    v.push_back(bytes_node("identity", std::move(identity)));
    v.push_back(prekey({0, 1, 0}, Bytes(32, 5)));
    v.push_back(skey());
    return v;
}

Node response(std::vector<Node> users) {
    return NodeBuilder("iq").children({NodeBuilder("list").children(std::move(users)).build()}).build();
}

prekeys::PreKeyFetchResult parse(const Node& n, const prekeys::KnownAccountKeys& known = {}) {
    auto r = prekeys::parse_prekey_bundles(n.as_ref(), known);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : prekeys::PreKeyFetchResult{};
}

TEST(PreKeyRequest, KeyNode) {
    std::vector<Jid> addrs{Jid("1", JidServer::Pn), Jid("2", JidServer::Lid, 0, 3)};
    Node n = prekeys::build_key_node(addrs, "identity");
    EXPECT_EQ(n.tag.view(), "key");
    EXPECT_TRUE(n.attrs.empty());
    ASSERT_EQ(n.children()->size(), 2u);
    const Node& second = (*n.children())[1];
    EXPECT_EQ(second.tag.view(), "user");
    ASSERT_EQ(second.attrs.size(), 2u);
    EXPECT_EQ(*second.attrs.items()[0].value.jid(), addrs[1]);
    EXPECT_EQ(second.attrs.items()[1].value.to_string(), "identity");
    EXPECT_FALSE(second.content);
    EXPECT_EQ(prekeys::build_key_node(addrs, std::nullopt).children()->front().attrs.size(), 1u);
}

TEST(PreKeyResponse, ListAndUsers) {
    auto missing = prekeys::parse_prekey_bundles(NodeBuilder("iq").build().as_ref(), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "<list> not found in pre-key response");

    auto empty = parse(response({}));
    EXPECT_TRUE(empty.bundles.empty());
    EXPECT_TRUE(empty.rejected.empty());

    Jid a("10", JidServer::Pn);
    Jid b("11", JidServer::Pn);
    Jid c("12", JidServer::Pn);
    auto r = parse(response({
        NodeBuilder("user").children(bundle_parts()).build(),  // no jid: skipped
        user(a, {NodeBuilder("error").attr("code", "404").build()}),
        user(b, {NodeBuilder("error").attr("code", "70000").build()}),
        user(c, {NodeBuilder("error").build()}),
        user(Jid("13", JidServer::Pn), bundle_parts()),
        NodeBuilder("other").build(),
    }));
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_EQ(r.rejected[0], (std::pair<Jid, std::uint16_t>{a, 404}));
    ASSERT_EQ(r.bundles.size(), 1u);
    const auto& bundle = r.bundles.at(Jid("13", JidServer::Pn));
    EXPECT_EQ(bundle.registration_id, 258u);
    ASSERT_TRUE(bundle.pre_key);
    EXPECT_EQ(bundle.pre_key->id, 256u);
    EXPECT_EQ(bundle.signed_pre_key_id, 9u);
}

TEST(PreKeyResponse, NormalisesColonDevice) {
    auto r = parse(response({user(Jid("123:7", JidServer::Pn), bundle_parts()),
                             user(Jid("456:x", JidServer::Pn), bundle_parts()),
                             user(Jid("789:70000", JidServer::Lid), bundle_parts())}));
    // Companions without a device identity are kept, unchecked.
    EXPECT_TRUE(r.bundles.contains(Jid("123", JidServer::Pn, 0, 7)));
    EXPECT_EQ(r.bundles.at(Jid("123", JidServer::Pn, 0, 7)).device_id, 7u);
    EXPECT_TRUE(r.bundles.contains(Jid("456:x", JidServer::Pn)));
    EXPECT_TRUE(r.bundles.contains(Jid("789:70000", JidServer::Lid)));
}

TEST(PreKeyResponse, BundleFailuresCostOneUser) {
    struct Case {
        const char* name;
        std::vector<Node> parts;
    };
    auto without = [](std::string_view tag) {
        auto v = bundle_parts();
        std::erase_if(v, [&](const Node& n) { return n.tag.view() == tag; });
        return v;
    };
    std::vector<Case> cases;
    cases.push_back({"registration of 3 bytes", bundle_parts({0, 0, 1})});
    cases.push_back({"identity of 33 bytes", bundle_parts({0, 0, 0, 1}, Bytes(33, 1))});
    cases.push_back({"no registration", without("registration")});
    cases.push_back({"no signed pre-key", without("skey")});
    auto bad_skey = without("skey");
    bad_skey.push_back(skey(text_bytes("0x1f")));
    cases.push_back({"signed pre-key with unreadable id", std::move(bad_skey)});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse(response({user(Jid("1", JidServer::Pn), std::move(c.parts)),
                                 user(Jid("2", JidServer::Pn), bundle_parts())}));
        EXPECT_EQ(r.bundles.size(), 1u);
        EXPECT_TRUE(r.bundles.contains(Jid("2", JidServer::Pn)));
    }
    // Two users with one address: the second bundle wins.
    auto twice = parse(response({user(Jid("3", JidServer::Pn), bundle_parts({0, 0, 0, 1})),
                                 user(Jid("3", JidServer::Pn), bundle_parts({0, 0, 0, 2}))}));
    EXPECT_EQ(twice.bundles.at(Jid("3", JidServer::Pn)).registration_id, 2u);
    // Keys in a <keys> container.
    auto contained = parse(response({NodeBuilder("user")
                                         .attr_jid("jid", Jid("4", JidServer::Pn))
                                         .children({bytes_node("registration", {0, 0, 0, 4}),
                                                    NodeBuilder("keys")
                                                        .children({bytes_node("identity", Bytes(32, 1)), skey()})
                                                        .build()})
                                         .build()}));
    ASSERT_TRUE(contained.bundles.contains(Jid("4", JidServer::Pn)));
    EXPECT_FALSE(contained.bundles.at(Jid("4", JidServer::Pn)).pre_key);
}

TEST(PreKeyResponse, PeersReachTheLogOnlyAsTags) {
    mivo_test_service::LogCapture logs;
    Jid refused("4915100000077", JidServer::Pn);
    Jid broken("4915100000088", JidServer::Pn, 0, 0);
    parse(response({user(refused, {NodeBuilder("error").build()}),
                    user(broken, bundle_parts({0, 1}))}));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("addr#"), std::string::npos) << line;
        EXPECT_EQ(line.find("4915100000"), std::string::npos) << line;
    }
}

TEST(PreKeyNode, Ids) {
    struct Case {
        Bytes id;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {text_bytes("0x1f"), std::nullopt},
        {text_bytes(" 1F \n"), 31},
        {text_bytes("\xC2\xA0"
                    "2a\xE3\x80\x80"),
         42},  // no-break and ideographic spaces trim too
        {{0, 1, 0}, 256},
        {text_bytes("+fff"), 4095},
        {text_bytes("abc"), 0x616263},  // three bytes are a binary id, whatever they spell
        {text_bytes("+"), std::nullopt},
        {text_bytes("-1"), std::nullopt},
        {text_bytes("    "), std::nullopt},
        {text_bytes("100000000"), std::nullopt},
        {{0xFF, 0xFE}, std::nullopt},  // not UTF-8
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = prekeys::parse_prekey_node(prekey(c.id, Bytes(32, 1)).as_ref());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->has_value(), c.expected.has_value());
        if (c.expected && *r) {
            EXPECT_EQ((*r)->id, *c.expected);
        }
    }
    // The id is looked at first: a bad id with a bad value is none.
    EXPECT_FALSE(prekeys::parse_prekey_node(prekey(text_bytes("zz"), Bytes(31, 1)).as_ref()).value());
    auto bad_value = prekeys::parse_prekey_node(prekey({0, 0, 1}, Bytes(33, 1)).as_ref());
    EXPECT_EQ(bad_value.error().to_string(), "Invalid pre-key value length");
    auto no_value = prekeys::parse_prekey_node(NodeBuilder("key").children({bytes_node("id", {0, 0, 1})}).build().as_ref());
    EXPECT_EQ(no_value.error().to_string(), "Missing pre-key value");

    EXPECT_EQ(prekeys::parse_signed_prekey_node(skey(text_bytes("q")).as_ref()).error().to_string(),
              "Signed pre-key is missing ID or value");
    EXPECT_EQ(prekeys::parse_signed_prekey_node(skey({0, 0, 1}, Bytes(32, 1), Bytes(63, 0)).as_ref()).error().to_string(),
              "Invalid signature length");
}

TEST(PreKeyResponse, CompanionDeviceIdentityCheck) {
    std::array<std::uint8_t, 32> a{}, d{};
    a.fill(0x21);
    d.fill(0x43);
    corvana_signal::PrivateKey account(a), device(d);
    auto device_public = device.public_key().bytes();
    auto account_public = account.public_key().bytes();

    corvana_proto::ADVDeviceIdentity details;
    details.raw_id = 5;
    auto details_bytes = corvana_proto::ADVDeviceIdentity::encode_to_vec(details).value();
    auto acc_msg = corvana_core::adv::account_signature_message(details_bytes, device_public, false);
    auto acc_sig = corvana_signal::xeddsa::sign(account, acc_msg, corvana_signal::system_rng());
    auto dev_msg = corvana_core::adv::device_signature_message(acc_msg, account_public, false);
    auto dev_sig = corvana_signal::xeddsa::sign(device, dev_msg, corvana_signal::system_rng());
    corvana_proto::ADVSignedDeviceIdentity record;
    record.details = details_bytes;
    record.account_signature = Bytes(acc_sig.begin(), acc_sig.end());
    record.device_signature = Bytes(dev_sig.begin(), dev_sig.end());
    Bytes identity_without_key = corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(record).value();

    Jid companion("5", JidServer::Pn, 0, 2);
    auto with_identity = [&](Bytes id_key) {
        auto parts = bundle_parts({0, 0, 0, 1}, Bytes(device_public.begin(), device_public.end()));
        parts.push_back(bytes_node("device-identity", std::move(id_key)));
        return response({user(companion, std::move(parts))});
    };
    // No account key anywhere: kept unchecked.
    EXPECT_TRUE(parse(with_identity(identity_without_key)).bundles.contains(companion));
    // The known key checks it.
    prekeys::KnownAccountKeys known{{companion, account_public}};
    EXPECT_TRUE(parse(with_identity(identity_without_key), known).bundles.contains(companion));
    // A wrong known key refuses it.
    prekeys::KnownAccountKeys wrong{{companion, device_public}};
    EXPECT_TRUE(parse(with_identity(identity_without_key), wrong).bundles.empty());
    // A primary device is never checked.
    auto parts = bundle_parts();
    parts.push_back(bytes_node("device-identity", {1, 2, 3}));
    EXPECT_EQ(parse(response({user(Jid("5", JidServer::Pn), std::move(parts))}), wrong).bundles.size(), 1u);
}

}  // namespace
