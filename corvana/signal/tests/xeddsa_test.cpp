#include <sodium.h>

#include <gtest/gtest.h>

#include "corvana_signal/keys.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"
#include "test_bytes.hpp"

namespace corvana_signal {
namespace {

using test::bytes;
using test::hex;

using Key = std::array<std::uint8_t, 32>;

// The compressed Edwards public key of a Curve25519 private key, computed with libsodium alone.
Key edwards_public(const PrivateKey& key) {
    Key a = clamp(key.bytes());
    Key out{};
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.data(), a.data()), 0);
    return out;
}

std::vector<std::uint8_t> iota_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

// Known answers computed independently from the algorithm's definition with a plain big-integer
// model of Curve25519 and Ed25519 (checked against the RFC 7748 and RFC 8032 vectors); the keys
// are the RFC 7748 private keys.
struct KnownAnswer {
    std::string_view name;
    std::string_view private_key;
    std::string_view message;
    std::vector<std::uint8_t> z;
    std::string_view edwards_public;
    std::string_view signature;
};

const std::vector<KnownAnswer>& known_answers() {
    static const std::vector<KnownAnswer> answers = {
        {"alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "mivo xeddsa known answer", iota_bytes(64),
         "8120f299c37ae1ca64a179f638a6c6fafde968f1c33705e28c413c7579d988cf",
         "64edb593d03e7d241a9aa3bc359c8e9537795c4517fc2b882189ee8e84f78c0f"
         "a0d4c0a7c0cd7136cef7a099311916c6c6fb0734d97bbc0aeb53a390cc6e1488"},
        {"bob, empty message", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "", std::vector<std::uint8_t>(64, 0xAA),
         "ef4e197de29e38eae689f2f3c2954d14dd70cbcd5a14f8003a12def08174c6fa",
         "307dd5dd33bcebc74aacfab71522cdf6bcb3c5586767752cf195e510eaa176d5"
         "370dc738ad6b3ec39846afc5d1205d698e9b06b180ef1786a9aa41c8d6337285"},
    };
    return answers;
}

TEST(XeddsaSign, KnownAnswers) {
    for (const auto& c : known_answers()) {
        SCOPED_TRACE(c.name);
        const PrivateKey key(hex<32>(c.private_key));
        test::FixedRng rng(c.z);
        const Signature signature = xeddsa::sign(key, bytes(c.message), rng);
        EXPECT_EQ(signature, hex<64>(c.signature));
        EXPECT_EQ(edwards_public(key), hex<32>(c.edwards_public));
        EXPECT_TRUE(xeddsa::verify_signature(key.public_key(), bytes(c.message), signature));
    }
}

TEST(XeddsaSign, SameNonceBytesGiveTheSameSignature) {
    const PrivateKey key(hex<32>(known_answers()[0].private_key));
    test::FixedRng first(iota_bytes(64));
    test::FixedRng second(iota_bytes(64));
    EXPECT_EQ(xeddsa::sign(key, bytes("m"), first), xeddsa::sign(key, bytes("m"), second));
}

TEST(XeddsaSign, FreshSignaturesOfOneMessageDifferAndBothVerify) {
    const auto pair = KeyPair::generate();
    const auto message = bytes("the same message");
    const Signature first = pair.private_key.calculate_signature(message);
    const Signature second = pair.private_key.calculate_signature(message);
    EXPECT_NE(first, second);
    EXPECT_TRUE(pair.public_key.verify_signature(message, first));
    EXPECT_TRUE(pair.public_key.verify_signature(message, second));
}

TEST(XeddsaSign, CarriesTheSignBitOfTheEdwardsKey) {
    int seen[2] = {0, 0};
    for (int i = 0; i < 64; ++i) {
        const auto pair = KeyPair::generate();
        const Key a = edwards_public(pair.private_key);

        // The Edwards key is the signer's Montgomery key in the other curve form.
        Key montgomery{};
        ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(montgomery.data(), a.data()), 0);
        EXPECT_EQ(montgomery, pair.public_key.bytes());

        const Signature signature = pair.private_key.calculate_signature(bytes("sign bit"));
        EXPECT_EQ(signature[63] >> 7, a[31] >> 7);
        ++seen[a[31] >> 7];
        EXPECT_TRUE(pair.public_key.verify_signature(bytes("sign bit"), signature));
    }
    // 64 keys all of one sign would mean the bit is not being exercised (odds 2^-63).
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST(XeddsaSign, EmptyAndLongMessages) {
    const auto pair = KeyPair::generate();
    const std::vector<std::uint8_t> long_message(100000, 0x5A);
    for (std::span<const std::uint8_t> message :
         {std::span<const std::uint8_t>(), std::span<const std::uint8_t>(long_message)}) {
        const Signature signature = xeddsa::sign(pair.private_key, message, system_rng());
        EXPECT_TRUE(xeddsa::verify_signature(pair.public_key, message, signature));
    }
}

TEST(XeddsaVerify, RejectsTamperedSignatures) {
    const auto pair = KeyPair::generate();
    const std::string message = "tamper with me";
    const Signature good = pair.private_key.calculate_signature(bytes(message));
    ASSERT_TRUE(pair.public_key.verify_signature(bytes(message), good));

    struct Case {
        std::string_view what;
        std::size_t byte;
        std::uint8_t mask;
    };
    const Case cases[] = {
        {"sign bit flipped: the other Edwards key is used", 63, 0x80},
        {"bit 5 of the last byte: s too large", 63, 0x20},
        {"bit 6 of the last byte: s too large", 63, 0x40},
        {"a bit of R", 0, 0x01},
        {"a bit of s", 40, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Signature bad = good;
        bad[c.byte] ^= c.mask;
        EXPECT_FALSE(pair.public_key.verify_signature(bytes(message), bad));
    }

    for (std::size_t i = 0; i < message.size(); i += 5) {
        std::string changed = message;
        changed[i] ^= 0x01;
        EXPECT_FALSE(pair.public_key.verify_signature(bytes(changed), good)) << i;
    }
    EXPECT_FALSE(pair.public_key.verify_signature(bytes(message + "!"), good));
    EXPECT_FALSE(KeyPair::generate().public_key.verify_signature(bytes(message), good));
}

// The signature with s replaced by s + k*l, which names the same scalar modulo l.
Signature with_s_plus_multiple_of_l(Signature sig, unsigned k) {
    const auto l = hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    const std::uint8_t sign = sig[63] & 0x80;
    sig[63] &= 0x7F;
    for (unsigned i = 0; i < k; ++i) {
        unsigned carry = 0;
        for (std::size_t j = 0; j < 32; ++j) {
            carry += sig[32 + j] + l[j];
            sig[32 + j] = static_cast<std::uint8_t>(carry);
            carry >>= 8;
        }
    }
    sig[63] |= sign;
    return sig;
}

TEST(XeddsaVerify, SBelow2To253IsReducedModuloTheGroupOrder) {
    const auto& c = known_answers()[0];
    const PublicKey key = PrivateKey(hex<32>(c.private_key)).public_key();
    const Signature sig = with_s_plus_multiple_of_l(hex<64>(c.signature), 1);
    ASSERT_LT(sig[63] & 0x7F, 0x20);
    EXPECT_NE(sig, hex<64>(c.signature));
    EXPECT_TRUE(xeddsa::verify_signature(key, bytes(c.message), sig));
}

TEST(XeddsaVerify, SWithBit5Or6OfTheLastByteSetFails) {
    // s + k*l for these k reaches 2^253 or more: same scalar, but refused by the bit rule.
    const auto& c = known_answers()[0];
    const PublicKey key = PrivateKey(hex<32>(c.private_key)).public_key();
    for (unsigned k : {2u, 3u, 4u, 7u}) {
        SCOPED_TRACE(k);
        const Signature sig = with_s_plus_multiple_of_l(hex<64>(c.signature), k);
        ASSERT_GE(sig[63] & 0x7F, 0x20);
        EXPECT_FALSE(xeddsa::verify_signature(key, bytes(c.message), sig));
    }
}

TEST(XeddsaVerify, MontgomeryKeyEdgeCases) {
    // A signature by the scalar 1, whose key is the base point u = 9 (Edwards sign 0).
    const auto base_sig = hex<64>(
        "4c2dadce8fc877af52bbbd2adc0cd163fd1bc27fe2f3fa69470a7c5e7f6fdbb8"
        "a9803a4e1887f6ce569a73924cc012eee3b8cb92699682cd32fabd015179e701");
    // A signature for u = 0, the point (0, -1) of order 2: compressing it gives sign 0 whatever
    // sign bit the signature carries, and only with that form in the hash does it verify.
    auto zero_sig = hex<64>(
        "2f1132ca61ab38dff00f2fea3228f24c6c71d58085b80e47e19515cb27e8d047"
        "0400000000000000000000000000000000000000000000000000000000000080");
    auto zero_sig_sign0 = zero_sig;
    zero_sig_sign0[63] &= 0x7F;

    struct Case {
        std::string_view what;
        std::string_view u;
        std::string_view message;
        Signature signature;
        bool valid;
    };
    const Case cases[] = {
        {"u = 9", "0900000000000000000000000000000000000000000000000000000000000000", "base point",
         base_sig, true},
        {"u = 9 + p: reduced modulo p",
         "f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "base point", base_sig,
         true},
        {"u = 9 with the top bit set: the bit is ignored",
         "0900000000000000000000000000000000000000000000000000000000000080", "base point", base_sig,
         true},
        {"u = 9, another message",
         "0900000000000000000000000000000000000000000000000000000000000000", "base point!",
         base_sig, false},
        {"u = 0 with sign bit 1",
         "0000000000000000000000000000000000000000000000000000000000000000", "order two", zero_sig,
         true},
        {"u = 0 with sign bit 0",
         "0000000000000000000000000000000000000000000000000000000000000000", "order two",
         zero_sig_sign0, true},
        {"u = -1 has no Edwards form",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "base point", base_sig,
         false},
        {"u = 2 lies on the twist",
         "0200000000000000000000000000000000000000000000000000000000000000", "base point", base_sig,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(xeddsa::verify_signature(PublicKey(hex<32>(c.u)), bytes(c.message), c.signature),
                  c.valid);
        // A cached key answers the same, from a filled slot as well, and so does a copy.
        const xeddsa::VerificationCache cache(PublicKey(hex<32>(c.u)));
        EXPECT_EQ(cache.verify_signature(bytes(c.message), c.signature), c.valid);
        const auto copy = cache;
        EXPECT_EQ(copy.verify_signature(bytes(c.message), c.signature), c.valid);
    }
}

}  // namespace
}  // namespace corvana_signal
