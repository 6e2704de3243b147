// The companion's check of the identity the account signed for it, and its two answers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_core/devices/adv_identity.hpp"
#include "corvana_core/pair/pair_answers.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"

namespace corvana_core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using corvana_proto::ADVIdentityType;

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// What the account's primary device makes for a companion, with knobs to spoil each part.
struct Grant {
    adv::PairingKeyMaterial companion{{}, corvana_signal::KeyPair::generate()};
    corvana_signal::KeyPair account = corvana_signal::KeyPair::generate();
    std::optional<std::uint32_t> key_index = 7;
    std::optional<ADVIdentityType> device_type;
    std::optional<ADVIdentityType> account_type;
    std::function<void(corvana_proto::ADVSignedDeviceIdentity&)> edit_signed;
    std::function<void(corvana_proto::ADVSignedDeviceIdentityHmac&)> edit_container;

    Grant() {
        for (std::size_t i = 0; i < 32; ++i)
            companion.adv_secret_key[i] = static_cast<std::uint8_t>(i);
    }

    Bytes details() const {
        corvana_proto::ADVDeviceIdentity identity;
        identity.raw_id = 99;
        identity.timestamp = 1'700'000'000;
        identity.key_index = key_index;
        identity.device_type = device_type;
        return *corvana_proto::ADVDeviceIdentity::encode_to_vec(identity);
    }
    // Signed once: the signature is randomised.
    mutable std::optional<corvana_proto::ADVSignedDeviceIdentity> made;
    // The key the primary device holds for the HMAC; the companion's unless spoiled.
    std::optional<std::array<std::uint8_t, 32>> mac_key;

    corvana_proto::ADVSignedDeviceIdentity signed_identity() const {
        if (made) return *made;
        corvana_proto::ADVSignedDeviceIdentity record;
        record.details = details();
        const std::uint8_t prefix_tail = device_type == ADVIdentityType::HOSTED ? 0x05 : 0x00;
        const std::array<std::uint8_t, 2> prefix{0x06, prefix_tail};
        const auto message =
            concat({prefix, *record.details, companion.identity_key.public_key.bytes()});
        const auto signature = account.private_key.calculate_signature(message);
        record.account_signature_key =
            Bytes(account.public_key.bytes().begin(), account.public_key.bytes().end());
        record.account_signature = Bytes(signature.begin(), signature.end());
        if (edit_signed) edit_signed(record);
        made = record;
        return record;
    }
    Bytes container() const {
        corvana_proto::ADVSignedDeviceIdentityHmac wrapper;
        wrapper.details = *corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(signed_identity());
        wrapper.account_type = account_type;
        const std::array<std::uint8_t, 2> prefix{0x06, 0x05};
        const Bytes input = account_type == ADVIdentityType::HOSTED
                                ? concat({prefix, *wrapper.details})
                                : *wrapper.details;
        const auto mac =
            corvana_signal::crypto::hmac_sha256(mac_key.value_or(companion.adv_secret_key), input);
        wrapper.hmac = Bytes(mac.begin(), mac.end());
        if (edit_container) edit_container(wrapper);
        return *corvana_proto::ADVSignedDeviceIdentityHmac::encode_to_vec(wrapper);
    }
};

TEST(VerifySignedDeviceIdentity, CountersignsWhatTheAccountSigned) {
    for (auto hosted_account : {false, true}) {
        for (auto hosted_device : {false, true}) {
            Grant grant;
            if (hosted_account) grant.account_type = ADVIdentityType::HOSTED;
            if (hosted_device) grant.device_type = ADVIdentityType::HOSTED;
            auto result = adv::verify_signed_device_identity(grant.companion, grant.container());
            ASSERT_TRUE(result) << result.error().to_string();
            EXPECT_EQ(result->key_index, 7u);

            // Only the device signature is new, and it covers 06 01 whatever the device type.
            auto returned = corvana_proto::ADVSignedDeviceIdentity::decode(result->encoded);
            ASSERT_TRUE(returned);
            const auto sent = grant.signed_identity();
            EXPECT_EQ(returned->details, sent.details);
            EXPECT_EQ(returned->account_signature_key, sent.account_signature_key);
            EXPECT_EQ(returned->account_signature, sent.account_signature);
            ASSERT_TRUE(returned->device_signature);
            ASSERT_EQ(returned->device_signature->size(), 64u);
            const std::array<std::uint8_t, 2> prefix{0x06, 0x01};
            const auto message =
                concat({prefix, *sent.details, grant.companion.identity_key.public_key.bytes(),
                        grant.account.public_key.bytes()});
            EXPECT_TRUE(corvana_signal::xeddsa::verify_signature(
                grant.companion.identity_key.public_key, message,
                std::span<const std::uint8_t, 64>(returned->device_signature->data(), 64)));
        }
    }
}

TEST(VerifySignedDeviceIdentity, FailureTable) {
    using Signed = corvana_proto::ADVSignedDeviceIdentity;
    using Container = corvana_proto::ADVSignedDeviceIdentityHmac;
    struct Row {
        std::string name;
        std::function<void(Grant&)> spoil;
        std::optional<Bytes> raw;  // instead of the container
        std::uint16_t code;
        std::string text;
        std::string source;  // empty: any
    };
    const Bytes garbage{0x0A, 0x05, 0x01};  // a length running past the end
    const std::vector<Row> rows = {
        {"undecodable container", {}, garbage, 500, "internal-error", ""},
        {"no details",
         [](Grant& g) { g.edit_container = [](Container& c) { c.details.reset(); }; },
         {},
         500,
         "internal-error",
         "HMAC container missing details"},
        {"no hmac",
         [](Grant& g) { g.edit_container = [](Container& c) { c.hmac.reset(); }; },
         {},
         500,
         "internal-error",
         "HMAC container missing hmac"},
        {"flipped hmac bit",
         [](Grant& g) { g.edit_container = [](Container& c) { (*c.hmac)[31] ^= 1; }; },
         {},
         401,
         "hmac-mismatch",
         "ADV signed-device-identity HMAC verification failed"},
        {"hmac 33 bytes",
         [](Grant& g) { g.edit_container = [](Container& c) { c.hmac->push_back(0); }; },
         {},
         401,
         "hmac-mismatch",
         "ADV signed-device-identity HMAC verification failed"},
        {"hmac 31 bytes",
         [](Grant& g) { g.edit_container = [](Container& c) { c.hmac->pop_back(); }; },
         {},
         401,
         "hmac-mismatch",
         "ADV signed-device-identity HMAC verification failed"},
        {"hosted flag without the prefix",
         [](Grant& g) {
             g.edit_container = [](Container& c) { c.account_type = ADVIdentityType::HOSTED; };
         },
         {},
         401,
         "hmac-mismatch",
         "ADV signed-device-identity HMAC verification failed"},
        {"wrong adv key",
         [](Grant& g) {
             g.mac_key = g.companion.adv_secret_key;
             (*g.mac_key)[0] ^= 1;
         },
         {},
         401,
         "hmac-mismatch",
         "ADV signed-device-identity HMAC verification failed"},
        {"no signed details",
         [](Grant& g) { g.edit_signed = [](Signed& s) { s.details.reset(); }; },
         {},
         500,
         "internal-error",
         "ADVSignedDeviceIdentity missing details"},
        {"undecodable identity details",
         [garbage](Grant& g) { g.edit_signed = [garbage](Signed& s) { s.details = garbage; }; },
         {},
         500,
         "internal-error",
         ""},
        {"no account key",
         [](Grant& g) { g.edit_signed = [](Signed& s) { s.account_signature_key.reset(); }; },
         {},
         401,
         "invalid-key",
         ""},
        {"short account key",
         [](Grant& g) { g.edit_signed = [](Signed& s) { s.account_signature_key->pop_back(); }; },
         {},
         401,
         "invalid-key",
         ""},
        {"no account signature",
         [](Grant& g) { g.edit_signed = [](Signed& s) { s.account_signature.reset(); }; },
         {},
         401,
         "signature-mismatch",
         "libsignal signature verification failed"},
        {"account signature 63 bytes",
         [](Grant& g) { g.edit_signed = [](Signed& s) { s.account_signature->pop_back(); }; },
         {},
         401,
         "signature-mismatch",
         "libsignal signature verification failed"},
        {"forged account signature",
         [](Grant& g) { g.edit_signed = [](Signed& s) { (*s.account_signature)[5] ^= 1; }; },
         {},
         401,
         "signature-mismatch",
         "libsignal signature verification failed"},
        {"signed for another companion",
         [](Grant& g) {
             g.signed_identity();
             g.companion.identity_key = corvana_signal::KeyPair::generate();
         },
         {},
         401,
         "signature-mismatch",
         "libsignal signature verification failed"},
        {"no key index",
         [](Grant& g) { g.key_index.reset(); },
         {},
         500,
         "internal-error",
         "ADVDeviceIdentity missing key_index"},
        // The signature is checked before the key index.
        {"no key index and a bad signature",
         [](Grant& g) {
             g.key_index.reset();
             g.edit_signed = [](Signed& s) { (*s.account_signature)[0] ^= 1; };
         },
         {},
         401,
         "signature-mismatch",
         "libsignal signature verification failed"},
    };
    for (const auto& row : rows) {
        Grant grant;
        if (row.spoil) row.spoil(grant);
        const Bytes input = row.raw ? *row.raw : grant.container();
        auto result = adv::verify_signed_device_identity(grant.companion, input);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error().code, row.code) << row.name;
        EXPECT_EQ(result.error().message, row.text) << row.name;
        if (!row.source.empty()) {
            EXPECT_EQ(result.error().source_error.to_string(), row.source) << row.name;
            EXPECT_EQ(result.error().to_string(),
                      fmt::format("pairing crypto failed with code {}: {} (source: {})", row.code,
                                  row.text, row.source))
                << row.name;
        }
    }
}

TEST(PairAnswers, DeviceSignAndErrorNodes) {
    const std::string server = corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
    const Bytes identity{1, 2, 3};
    const auto sign = pair::build_pair_device_sign_iq("req-1", identity, 4'000'000'000u);
    EXPECT_EQ(sign.tag, "iq");
    ASSERT_EQ(sign.attrs.size(), 3u);
    EXPECT_EQ(sign.attrs.find("to")->to_string(), server);
    EXPECT_EQ(sign.attr_text("id"), "req-1");
    EXPECT_EQ(sign.attr_text("type"), "result");
    EXPECT_EQ(sign.attrs.items()[0].key, "to");
    EXPECT_EQ(sign.attrs.items()[1].key, "id");
    EXPECT_EQ(sign.attrs.items()[2].key, "type");
    const auto* body = sign.child_by_tag("pair-device-sign");
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->attrs.empty());
    const auto* device_identity = body->child_by_tag("device-identity");
    ASSERT_TRUE(device_identity);
    EXPECT_EQ(device_identity->attr_text("key-index"), "4000000000");
    ASSERT_TRUE(device_identity->content && device_identity->content->bytes());
    EXPECT_EQ(
        Bytes(device_identity->content->bytes()->begin(), device_identity->content->bytes()->end()),
        identity);

    const auto error = pair::build_pair_error_node("req-2", 401, "hmac-mismatch");
    ASSERT_EQ(error.attrs.size(), 3u);
    EXPECT_EQ(error.attrs.items()[0].key, "to");
    EXPECT_EQ(error.attrs.items()[1].key, "type");
    EXPECT_EQ(error.attrs.items()[2].key, "id");
    EXPECT_EQ(error.attr_text("type"), "error");
    EXPECT_EQ(error.attr_text("id"), "req-2");
    const auto* child = error.child_by_tag("error");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->attr_text("code"), "401");
    EXPECT_EQ(child->attr_text("text"), "hmac-mismatch");
    EXPECT_EQ(child->attrs.items()[0].key, "code");
}

}  // namespace
}  // namespace corvana_core
