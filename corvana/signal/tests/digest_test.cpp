#include "corvana_signal/crypto/digest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace {

using namespace corvana_signal::crypto;
using corvana_signal::test::bytes;
using corvana_signal::test::hex;
using corvana_signal::test::hex_vector;
using corvana_signal::test::to_hex;

TEST(Md5, KnownAnswersWholeAndByteByByte) {
    struct Case { std::string input; std::string_view digest; };
    const Case cases[] = {
        // RFC 1321's test suite.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding boundary (python3 hashlib.md5).
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        Md5State whole;
        md5_update(whole, bytes(c.input));
        EXPECT_EQ(to_hex(md5_finalize(whole)), c.digest);

        Md5State pieces;
        for (char ch : c.input) md5_update(pieces, bytes(std::string_view(&ch, 1)));
        EXPECT_EQ(to_hex(md5_finalize(pieces)), c.digest);
        // A finished state starts over.
        md5_update(pieces, bytes(c.input));
        EXPECT_EQ(to_hex(md5_finalize(pieces)), c.digest);
    }
}

TEST(Sha256, OneShotAndStreamingAgree) {
    EXPECT_EQ(to_hex(sha256_digest(bytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_concat(bytes("abc")), sha256_digest(bytes("abc")));
    Sha256 running;
    running.update(bytes("a"));
    running.update(bytes("bc"));
    EXPECT_EQ(to_hex(running.finalize()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(running.finalize()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HmacSha256, KnownAnswers) {
    // RFC 4231 test case 2.
    EXPECT_EQ(to_hex(hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block is hashed first (python3 hmac).
    std::vector<std::uint8_t> long_key(65);
    for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<std::uint8_t>(i);
    const auto expected = "2d55f05a56fff8d5ba47a50eb1c006240377002f70e09d8862f8a5cb1c880e4a";
    EXPECT_EQ(to_hex(hmac_sha256(long_key, bytes("message"))), expected);
    const auto hashed = sha256_digest(long_key);
    EXPECT_EQ(to_hex(hmac_sha256(hashed, bytes("message"))), expected);
    // An empty key is a key like any other.
    EXPECT_EQ(to_hex(hmac_sha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(HmacSha256, RestartsUnderTheSameKeyAfterFinish) {
    HmacSha256 mac(bytes("Jefe"));
    mac.update(bytes("what do ya "));
    mac.update(bytes("want for nothing?"));
    const auto first = mac.finalize();
    mac.update(bytes("what do ya want for nothing?"));
    EXPECT_EQ(mac.finalize(), first);
    EXPECT_EQ(to_hex(first), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(HkdfSha256, Rfc5869Vectors) {
    const std::vector<std::uint8_t> ikm(22, 0x0b);
    // Test case 1.
    const auto salt = hex_vector("000102030405060708090a0b0c");
    const auto info = hex_vector("f0f1f2f3f4f5f6f7f8f9");
    std::vector<std::uint8_t> okm(42);
    ASSERT_TRUE(hkdf_sha256(ikm, std::span<const std::uint8_t>(salt), info, okm));
    EXPECT_EQ(
        to_hex(okm),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3: no salt, no info; an absent salt is 32 zero bytes.
    ASSERT_TRUE(hkdf_sha256(ikm, std::nullopt, {}, okm));
    EXPECT_EQ(
        to_hex(okm),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    const std::array<std::uint8_t, 32> zeros{};
    std::vector<std::uint8_t> with_zero_salt(42);
    ASSERT_TRUE(hkdf_sha256(ikm, std::span<const std::uint8_t>(zeros), {}, with_zero_salt));
    EXPECT_EQ(with_zero_salt, okm);
}

TEST(HkdfSha256, OutputLengthLimits) {
    const auto ikm = hex<32>("00");
    std::vector<std::uint8_t> max(hkdf_sha256_max_length);
    EXPECT_TRUE(hkdf_sha256(ikm, std::nullopt, bytes("x"), max));

    std::vector<std::uint8_t> too_long(hkdf_sha256_max_length + 1, 0xAA);
    auto refused = hkdf_sha256(ikm, std::nullopt, bytes("x"), too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), InvalidHkdfLength{});
    EXPECT_EQ(fmt::format("{:?}", refused.error()), "InvalidHkdfLength");
    EXPECT_EQ(too_long, std::vector<std::uint8_t>(hkdf_sha256_max_length + 1, 0xAA));

    EXPECT_FALSE(hkdf_sha256(ikm, std::nullopt, bytes("x"), std::span<std::uint8_t>()));
}

}  // namespace
