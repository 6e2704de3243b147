#include "corvana_core/pair_code/pair_code.hpp"

#include <gtest/gtest.h>

#include "crypto_bytes.hpp"

// Known answers from python3: hashlib.pbkdf2_hmac and the cryptography package (AES-CTR, X25519,
// HKDF, AES-GCM).

namespace {

using namespace corvana_core;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using test::FixedRng;
using test::to_hex;
using test::hex_vector;

corvana_signal::KeyPair pair_from(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    const corvana_signal::PrivateKey key(corvana_signal::clamp(bytes));
    return {key.public_key(), key};
}

template <std::size_t N>
std::array<std::uint8_t, N> array_of(std::string_view hex) {
    std::array<std::uint8_t, N> out{};
    const auto bytes = hex_vector(hex);
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

std::vector<std::uint8_t> counting(std::size_t n, std::size_t start) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

TEST(PairCode, EncodesFortyBits) {
    struct Case { std::array<std::uint8_t, 5> bytes; std::string_view code; };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "11111111"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZZZZZ"},
        {{0, 0, 0, 0, 1}, "11111112"},
        // 0x0123456789: groups 0 4 17 20 10 25 28 9.
        {{0x01, 0x23, 0x45, 0x67, 0x89}, "15JMBSWA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(pair_code::encode_code(c.bytes), c.code);
    }
    FixedRng rng({0, 0, 0, 0, 1});
    EXPECT_EQ(pair_code::generate_code(rng), "11111112");
    const std::string fresh = pair_code::generate_code();
    EXPECT_TRUE(pair_code::validate_code(fresh));
}

TEST(PairCode, ValidatesCodes) {
    struct Case { std::string_view code; bool valid; };
    const Case cases[] = {
        {"1234ABCD", true},
        {"1234abcd", true},  // lower case folds
        {"1234ABC", false},
        {"1234ABCDE", false},
        {"1234ABCI", false},
        {"1234ABCO", false},
        {"1234ABCU", false},
        {"1234ABC0", false},
        {"1234ABC\xC3", false},
        {"1234AB\xC3\x89", false},  // a non-ASCII letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(pair_code::validate_code(c.code), c.valid);
    }
}

TEST(PairCode, WrapsTheEphemeralKeyUnderTheCode) {
    std::array<std::uint8_t, 32> pub{};
    pub.fill(9);
    FixedRng rng(counting(48, 0));
    const auto wrapped = pair_code::wrap_ephemeral_key(pub, "1234ABCD", rng);
    EXPECT_EQ(to_hex(wrapped),
              "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728"
              "292a2b2c2d2e2f5efdedc11a83f85755af69fe82c5d816ef3d72dd357fe1059b999641b4e42c6b");
    auto unwrapped = pair_code::unwrap_ephemeral_key(wrapped, "1234ABCD");
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped, pub);

    // The counter is the whole block: it carries over all 128 bits.
    auto over = hex_vector(
        "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1fffffffffffffffffffffffff"
        "ffffffff5b9cb7d6d42908a7bb6bb9d33898c36a9a5484b6b35e00685ccac9a2cd5e2244");
    unwrapped = pair_code::unwrap_ephemeral_key(over, "1234ABCD");
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped, pub);

    // Fresh salt and counter every time.
    const auto a = pair_code::wrap_ephemeral_key(pub, "1234ABCD");
    const auto b = pair_code::wrap_ephemeral_key(pub, "1234ABCD");
    EXPECT_NE(a, b);
    EXPECT_EQ(pair_code::unwrap_ephemeral_key(b, "1234ABCD").value(), pub);

    auto refused = pair_code::unwrap_ephemeral_key(std::span(wrapped).first(79), "1234ABCD");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (PairCodeError{PairCodeError::InvalidWrappedData{80, 79}}));
}

TEST(PairCode, DerivesTheBundleAndAdvSecret) {
    const auto companion_ephemeral = pair_from(1);
    const auto companion_identity = pair_from(2);
    EXPECT_EQ(to_hex(companion_ephemeral.public_key.bytes()),
              "a4e09292b651c278b9772c569f5fa9bb13d906b46ab68c9df9dc2b4409f8a209");
    const auto primary_ephemeral =
        array_of<32>("5dfedd3b6bd47f6fa28ee15d969d5bb0ea53774d488bdaf9df1c6e0124b3ef22");
    const auto primary_identity =
        array_of<32>("ac01b2209e86354fb853237b5de0f4fab13c7fcbf433a61c019369617fecf10b");

    FixedRng rng(counting(76, 100));
    auto keys = pair_code::derive_bundle_keys(companion_ephemeral, primary_ephemeral,
                                              primary_identity, companion_identity, rng);
    ASSERT_TRUE(keys) << keys.error().to_string();
    EXPECT_EQ(to_hex(keys->adv_secret),
              "11733b0c50b1c4c253fb19c105ae474301cc95eb9cdaa481d83331b7c88d1e52");
    EXPECT_EQ(to_hex(keys->wrapped_bundle),
              "8485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabac"
              "adaeafd00844afe4efe6be72fe55dcca4add4677845ecebb88a94ee8cbebcbc32b84687075474323f7"
              "ae967bd3c9e039100db88461bc527fbb6c537b9e993723d5fc34fce9d3d235e7be14b23cf39d637e32"
              "ba1c56d78a0de1f84e9532191b145c0105f29b3c1e5a48bce4f83cc709675b8224");
}

TEST(PairCode, RefusesLowOrderPeerKeys) {
    const auto companion = pair_from(1);
    const auto good = array_of<32>("ac01b2209e86354fb853237b5de0f4fab13c7fcbf433a61c019369617fecf10b");
    std::array<std::uint8_t, 32> zero{};
    std::array<std::uint8_t, 32> one{};
    one[0] = 1;  // a point of order 4
    using corvana_signal::KeyError;
    const KeyError agreement{KeyError::AgreementFailed{corvana_signal::crypto::ProviderError::BadInput}};

    for (const auto& low : {zero, one}) {
        auto ephemeral = pair_code::derive_bundle_keys(companion, low, good, companion);
        ASSERT_FALSE(ephemeral);
        EXPECT_EQ(ephemeral.error(), (PairCodeError{PairCodeError::EphemeralKeyAgreement{agreement}}));
        EXPECT_EQ(ephemeral.error().to_string(), "ephemeral key agreement failed");

        auto identity = pair_code::derive_bundle_keys(companion, good, low, companion);
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error(), (PairCodeError{PairCodeError::IdentityKeyAgreement{agreement}}));
    }
}

TEST(PairCode, BuildsTheTwoStanzas) {
    std::array<std::uint8_t, 80> wrapped{};
    wrapped.fill(1);
    std::array<std::uint8_t, 32> noise{};
    noise.fill(2);
    const Node hello = pair_code::build_companion_hello_iq("15551234567", wrapped, noise, "1",
                                                           "Chrome (Linux)", true, "req-1");
    EXPECT_EQ(hello.tag, "iq");
    ASSERT_EQ(hello.attrs.size(), 4u);
    EXPECT_EQ(hello.attrs.items()[0].key, "xmlns");
    EXPECT_EQ(hello.attr_text("xmlns"), "md");
    EXPECT_EQ(hello.attr_text("type"), "set");
    EXPECT_EQ(hello.attr_text("to"), "pn.ruvevidu.net");
    EXPECT_EQ(hello.attr_text("id"), "req-1");
    const Node* reg = hello.child_by_tag("link_code_companion_reg");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->attr_text("jid"), "15551234567@pn.ruvevidu.net");
    EXPECT_EQ(reg->attr_text("stage"), "companion_hello");
    EXPECT_EQ(reg->attr_text("should_show_push_notification"), "true");
    const std::vector<std::string_view> tags = {
        "link_code_pairing_wrapped_companion_ephemeral_pub", "companion_server_auth_key_pub",
        "companion_platform_id", "companion_platform_display", "link_code_pairing_nonce"};
    ASSERT_EQ(reg->children()->size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ((*reg->children())[i].tag, tags[i]);
    EXPECT_EQ(*(*reg->children())[3].content->bytes(),
              std::vector<std::uint8_t>(test::as_bytes("Chrome (Linux)").begin(),
                                        test::as_bytes("Chrome (Linux)").end()));
    EXPECT_EQ(*(*reg->children())[4].content->bytes(), std::vector<std::uint8_t>{0});

    std::array<std::uint8_t, 156> bundle{};
    const std::vector<std::uint8_t> ref = {7, 8, 9};
    const Node finish = pair_code::build_companion_finish_iq("15551234567", bundle, noise, ref, "r2");
    const Node* finish_reg = finish.child_by_tag("link_code_companion_reg");
    ASSERT_NE(finish_reg, nullptr);
    EXPECT_EQ(finish_reg->attr_text("stage"), "companion_finish");
    EXPECT_FALSE(finish_reg->attr_text("should_show_push_notification"));
    ASSERT_EQ(finish_reg->children()->size(), 3u);
    EXPECT_EQ((*finish_reg->children())[2].tag, "link_code_pairing_ref");
    EXPECT_EQ(*(*finish_reg->children())[2].content->bytes(), ref);
}

TEST(PairCode, ExtractsThePairingReference) {
    auto answer = [](std::optional<Node> ref_child) {
        NodeBuilder reg("link_code_companion_reg");
        if (ref_child) reg.child(std::move(*ref_child));
        return NodeBuilder("iq").child(reg.build()).build();
    };
    const auto ref = pair_code::extract_pairing_ref(
        answer(NodeBuilder("link_code_pairing_ref").bytes({1, 2, 3}).build()));
    ASSERT_TRUE(ref);
    EXPECT_EQ(*ref, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(pair_code::extract_pairing_ref(answer(std::nullopt)));
    EXPECT_FALSE(pair_code::extract_pairing_ref(
        answer(NodeBuilder("link_code_pairing_ref").string_content("text").build())));
    EXPECT_FALSE(pair_code::extract_pairing_ref(NodeBuilder("iq").build()));
}

}  // namespace
