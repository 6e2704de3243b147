#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "corvana_binary/binary.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "mivo_test_service/bytes.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::InfoQuery;
namespace prekeys = corvana_core::prekeys;
using Bytes = std::vector<std::uint8_t>;

Node bytes_node(corvana_binary::StaticText tag, Bytes b) { return NodeBuilder(tag).bytes(std::move(b)).build(); }

std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> k;
    k.fill(fill);
    return k;
}

prekeys::PreKeyUpload upload_with(std::size_t keys, Bytes signature = Bytes(64, 0x5A)) {
    prekeys::PreKeyUpload upload;
    upload.registration_id = 0x01020304;
    upload.identity_key = key_of(0x11);
    for (std::size_t i = 0; i < keys; ++i)
        upload.pre_keys.push_back({static_cast<std::uint32_t>(0x010000 + i), key_of(static_cast<std::uint8_t>(i))});
    upload.signed_pre_key = {0x00ABCD, key_of(0x22), std::move(signature)};
    return upload;
}

corvana_core::RequestIdSource no_ids() { return {"x", std::make_shared<std::atomic<std::uint64_t>>(0)}; }

Bytes direct(const prekeys::PreKeyUpload& upload, std::string_view id) {
    Bytes out;
    EXPECT_TRUE(prekeys::build_upload_iq(upload, id, out).has_value());
    return out;
}

Bytes node_form(prekeys::PreKeyUpload upload, std::string id) {
    Node node = prekeys::build_keys_node(std::move(upload)).to_node(no_ids(), std::move(id));
    auto bytes = corvana_binary::binary::marshal(node);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes{});
}

// Index of `needle` in `hay`, or npos.
std::size_t find(const Bytes& hay, const Bytes& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

TEST(PreKeyUpload, DirectBytesEqualTheNodeForm) {
    struct Case {
        std::size_t keys;
        std::size_t id_len;
        std::size_t signature_len;
        char id_char = 'q';  // digits pack, letters go raw
    };
    const Case cases[] = {
        {0, 10, 64},    // the empty list is one 0x00
        {1, 10, 64},
        {256, 10, 64},  // two-byte list size
        {3, 128, 64, '7'},  // an id too long for the string forms goes as raw binary
        {3, 127, 64, '7'},
        {2, 0, 64},
        {1, 10, 300},   // a 20-bit signature length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, id " << c.id_len << ", signature " << c.signature_len);
        const std::string id(c.id_len, c.id_char);
        auto upload = upload_with(c.keys, Bytes(c.signature_len, 0x5A));
        EXPECT_EQ(mivo_test_service::to_hex(direct(upload, id)),
                  mivo_test_service::to_hex(node_form(upload, id)));
    }
}

TEST(PreKeyUpload, WireForms) {
    // The header: flag byte, ten items, and the five children.
    Bytes zero = direct(upload_with(0), "1");
    ASSERT_GE(zero.size(), 3u);
    EXPECT_EQ(zero[0], 0x00);
    EXPECT_EQ(zero[1], 0xF8);
    EXPECT_EQ(zero[2], 0x0A);
    EXPECT_EQ(zero.back(), 0x5A);

    Bytes big = direct(upload_with(256), "1");
    EXPECT_NE(find(big, {0xF9, 0x01, 0x00}), std::string::npos);
    EXPECT_NE(find(big, {0xFC, 0x03, 0x01, 0x00, 0xFF}), std::string::npos);  // id 0x0100FF

    EXPECT_NE(find(direct(upload_with(1), "1"), Bytes{0xFC, 0x40, 0x5A}), std::string::npos);
    EXPECT_NE(find(direct(upload_with(1, Bytes(300, 0x5A)), "1"), Bytes{0xFD, 0x00, 0x01, 0x2C, 0x5A}),
              std::string::npos);

    // Digits pack two to a byte up to 127 of them; 128 go as raw binary.
    Bytes long_id = direct(upload_with(0), std::string(128, '1'));
    EXPECT_NE(find(long_id, Bytes{0xFC, 0x80, '1'}), std::string::npos);
    Bytes short_id = direct(upload_with(0), std::string(127, '1'));
    EXPECT_NE(find(short_id, Bytes{0xFF, 0xC0, 0x11}), std::string::npos);
    EXPECT_EQ(find(short_id, Bytes{0xFC, 0x7F, '1'}), std::string::npos);
}

TEST(PreKeyUpload, IdsTravelAsTheirLowThreeBytes) {
    prekeys::PreKeyPublic key{0x01012345, key_of(1)};
    Node node = prekeys::one_time_prekey_node(key);
    EXPECT_EQ(node.child_by_tag("id")->content->bytes()->size(), 3u);
    EXPECT_EQ(*node.child_by_tag("id")->content->bytes(), (Bytes{0x01, 0x23, 0x45}));
}

TEST(PreKeyUpload, TooManyKeysFail) {
    auto upload = upload_with(0);
    upload.pre_keys.resize(65536);
    Bytes out;
    EXPECT_FALSE(prekeys::build_upload_iq(upload, "1", out).has_value());
}

TEST(PreKeyUpload, NodeFormShape) {
    InfoQuery query = prekeys::build_keys_node(upload_with(2));
    EXPECT_EQ(query.namespace_, "encrypt");
    EXPECT_EQ(query.query_type, corvana_core::InfoQueryType::Set);
    EXPECT_EQ(query.to, Jid("", JidServer::Pn));
    EXPECT_FALSE(query.id);
    EXPECT_FALSE(query.timeout);
    const auto& children = *query.content->nodes();
    ASSERT_EQ(children.size(), 5u);
    const char* tags[] = {"registration", "type", "identity", "list", "skey"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(children[i].tag.view(), tags[i]);
    EXPECT_EQ(*children[0].content->bytes(), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(*children[1].content->bytes(), (Bytes{5}));
    EXPECT_EQ(children[3].children()->size(), 2u);
}

TEST(PreKeyRotate, HoldsTheSignedKey) {
    prekeys::SignedPreKeyPublic key{7, key_of(3), Bytes(64, 9)};
    InfoQuery query = prekeys::build_rotate_iq(key);
    EXPECT_EQ(query.query_type, corvana_core::InfoQueryType::Set);
    const Node& rotate = query.content->nodes()->at(0);
    EXPECT_EQ(rotate.tag.view(), "rotate");
    ASSERT_EQ(rotate.children()->size(), 1u);
    Node skey = rotate.children()->at(0);
    auto back = prekeys::parse_signed_prekey(skey.as_ref());
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, key);
}

Node key_node(corvana_binary::StaticText tag, Bytes id, Bytes value, std::optional<Bytes> signature) {
    std::vector<Node> kids{bytes_node("id", std::move(id)), bytes_node("value", std::move(value))};
    if (signature) kids.push_back(bytes_node("signature", std::move(*signature)));
    return NodeBuilder(tag).children(std::move(kids)).build();
}

TEST(PreKeyReaders, Failures) {
    struct Case {
        Node node;
        bool signed_key;
        std::string_view error;
    };
    Case cases[] = {
        {key_node("skey", {0, 0, 1}, Bytes(33, 1), Bytes(64, 1)), true, "signed prekey public key must be 32 bytes"},
        {key_node("skey", {0, 1}, Bytes(32, 1), Bytes(64, 1)), true, "Expected 3 bytes for ID, got 2"},
        {key_node("skey", {0, 0, 1}, Bytes(32, 1), Bytes(63, 1)), true, "signed prekey signature must be 64 bytes"},
        {key_node("skey", {0, 0, 1}, Bytes(32, 1), std::nullopt), true, "<signature> child not found"},
        {key_node("key", {0, 0, 1}, Bytes(32, 1), std::nullopt), true, "expected <skey>, got <key>"},
        {key_node("skey", {0, 0, 1}, Bytes(32, 1), std::nullopt), false, "expected <key>, got <skey>"},
        {key_node("key", {0, 0, 1}, Bytes(31, 1), std::nullopt), false, "one-time prekey public key must be 32 bytes"},
        {NodeBuilder("key").build(), false, "<id> child not found"},
        {NodeBuilder("key").children({bytes_node("id", {0, 0, 1})}).build(), false, "<value> child not found"},
        {NodeBuilder("key").children({NodeBuilder("id").string_content("abc").build()}).build(), false,
         "missing bytes in <id>"},
        {NodeBuilder("key")
             .children({bytes_node("id", {0, 0, 1}), NodeBuilder("value").string_content("v").build()})
             .build(),
         false, "missing bytes in <value>"},
        {NodeBuilder("skey")
             .children({bytes_node("id", {0, 0, 1}), bytes_node("value", Bytes(32, 1)),
                        NodeBuilder("signature").build()})
             .build(),
         true, "missing bytes in <signature>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto ref = c.node.as_ref();
        std::string error = c.signed_key ? prekeys::parse_signed_prekey(ref).error().to_string()
                                         : prekeys::parse_one_time_prekey(ref).error().to_string();
        EXPECT_EQ(error, c.error);
    }
}

TEST(PreKeyReaders, OneTimeKeyRoundTrip) {
    prekeys::PreKeyPublic key{0xABCDEF, key_of(4)};
    Node node = prekeys::one_time_prekey_node(key);
    auto back = prekeys::parse_one_time_prekey(node.as_ref());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, key);
}

Node digest_answer(std::vector<Node> digest_children) {
    return NodeBuilder("iq").attr("type", "result").child(NodeBuilder("digest").children(std::move(digest_children)).build()).build();
}

TEST(PreKeyDigestAnswer, Reads) {
    Node full = digest_answer({
        bytes_node("registration", {0x01, 0x02}),
        bytes_node("identity", Bytes(32, 1)),
        NodeBuilder("skey")
            .children({bytes_node("id", {0, 0, 7}), bytes_node("value", Bytes(32, 2)), bytes_node("signature", Bytes(64, 3))})
            .build(),
        NodeBuilder("list").children({bytes_node("id", {0, 0, 1}), bytes_node("x", {0, 1, 0}), NodeBuilder("id").build(),
                                      bytes_node("id", {1, 2, 3, 4, 5})}).build(),
        bytes_node("hash", {9, 9}),
    });
    auto read = prekeys::parse_digest_response(full.as_ref());
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->registration_id, 258u);
    EXPECT_EQ(read->signed_pre_key_id, 7u);
    EXPECT_EQ(read->signed_pre_key_value, Bytes(32, 2));
    EXPECT_EQ(read->pre_key_ids, (std::vector<std::uint32_t>{1, 256, 0, 0x01020304}));
    EXPECT_EQ(read->hash, (Bytes{9, 9}));

    Node bare = digest_answer({bytes_node("registration", {1}), bytes_node("identity", {1}), bytes_node("hash", {1})});
    auto minimal = prekeys::parse_digest_response(bare.as_ref());
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->signed_pre_key_id, 0u);
    EXPECT_TRUE(minimal->signed_pre_key_value.empty());
    EXPECT_TRUE(minimal->signed_pre_key_signature.empty());
    EXPECT_TRUE(minimal->pre_key_ids.empty());
}

TEST(PreKeyDigestAnswer, Failures) {
    struct Case {
        Node answer;
        std::string_view error;
    };
    Case cases[] = {
        {NodeBuilder("iq").build(), "missing <digest> child in response"},
        {digest_answer({bytes_node("identity", {1}), bytes_node("hash", {1})}), "<registration> child not found"},
        {digest_answer({bytes_node("registration", {1}), bytes_node("hash", {1})}), "<identity> child not found"},
        {digest_answer({bytes_node("registration", {1}), bytes_node("identity", {}), bytes_node("hash", {1})}),
         "missing or empty bytes in <identity>"},
        {digest_answer({bytes_node("registration", {1}), bytes_node("identity", {1})}), "<hash> child not found"},
        {digest_answer({bytes_node("registration", {1}), bytes_node("identity", {1}), bytes_node("hash", {})}),
         "missing or empty bytes in <hash>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto read = prekeys::parse_digest_response(c.answer.as_ref());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().to_string(), c.error);
    }
}

TEST(PreKeyFetch, UsersAndReason) {
    const std::vector<Jid> users{Jid("1", JidServer::Pn, 0, 2), Jid("3", JidServer::Lid)};
    struct Case {
        std::optional<prekeys::PreKeyFetchReason> reason;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {prekeys::PreKeyFetchReason::retry(), "retry"},
        {prekeys::PreKeyFetchReason::identity(), "identity"},
        {prekeys::PreKeyFetchReason::of("custom"), "custom"},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        InfoQuery query = prekeys::build_key_fetch_iq({users, c.reason});
        EXPECT_EQ(query.namespace_, "encrypt");
        EXPECT_EQ(query.query_type, corvana_core::InfoQueryType::Get);
        const Node& key = query.content->nodes()->at(0);
        EXPECT_EQ(key.tag.view(), "key");
        ASSERT_EQ(key.children()->size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Node& user = key.children()->at(i);
            EXPECT_EQ(*user.attrs.find("jid")->jid(), users[i]);
            EXPECT_EQ(user.attr_text("reason"), c.text);
        }
    }
}

TEST(PreKeyRetry, KeysNodeInOrder) {
    prekeys::RetryKeys keys{key_of(1), {0xABCDEF, key_of(2)}, {0x000102, key_of(3), Bytes(64, 4)}, Bytes{7, 7}};
    Node node = prekeys::build_retry_keys_node(keys);
    EXPECT_EQ(node.tag.view(), "keys");
    EXPECT_TRUE(node.attrs.empty());
    const auto& kids = *node.children();
    ASSERT_EQ(kids.size(), 5u);
    const char* tags[] = {"type", "identity", "key", "skey", "device-identity"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(kids[i].tag.view(), tags[i]);
    EXPECT_EQ(*kids[0].content->bytes(), (Bytes{5}));
    EXPECT_EQ(*kids[2].child_by_tag("id")->content->bytes(), (Bytes{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(kids[3].children()->size(), 3u);
    EXPECT_EQ(*kids[4].content->bytes(), (Bytes{7, 7}));
}

TEST(PreKeyDigest, Sha1OfTheConcatenation) {
    // SHA-1 of nothing.
    EXPECT_EQ(mivo_test_service::to_hex(prekeys::key_digest({}, {}, {}, {})),
              "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // SHA-1("abc"), split across the arguments.
    const Bytes a{'a'}, b{'b'}, c{'c'};
    EXPECT_EQ(mivo_test_service::to_hex(prekeys::key_digest(a, {}, {}, std::vector<Bytes>{b, c})),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(prekeys::key_digest(a, {}, {}, std::vector<Bytes>{c, b}),
              prekeys::key_digest(a, {}, {}, std::vector<Bytes>{b, c}));
}

TEST(StoredPublicKey, ReadsFieldTwo) {
    Bytes record{0x08, 0x96, 0x01, 0x12, 0x20};
    record.insert(record.end(), 32, 0xAA);
    record.push_back(0x1A);
    record.push_back(0x20);
    record.insert(record.end(), 32, 0xBB);
    EXPECT_EQ(prekeys::stored_public_key(record), Bytes(32, 0xAA));

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case none[] = {
        {"empty", {}},
        {"no field 2", {0x08, 0x01, 0x1A, 0x01, 0x00}},
        {"length past the end", {0x12, 0x05, 1, 2}},
        {"cut varint", {0x08, 0x80}},
        {"wire type 3", {0x0B}},
        {"fixed64 past the end", {0x09, 1, 2, 3}},
    };
    for (const Case& c : none) EXPECT_FALSE(prekeys::stored_public_key(c.bytes)) << c.what;
    // A later field 2 wins; 32- and 64-bit fields are skipped.
    EXPECT_EQ(prekeys::stored_public_key(Bytes{0x12, 0x01, 1, 0x0D, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x01, 2}),
              Bytes{2});
}

}  // namespace
