#include <gtest/gtest.h>

#include "corvana_signal/prekey_bundle.hpp"

namespace corvana_signal {
namespace {

PublicKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PublicKey(bytes);
}

TEST(PreKeyBundleCreate, TakesOnlyA64ByteSignature) {
    struct Case {
        std::size_t signature_length;
        bool with_one_time_pre_key;
        bool accepted;
    };
    const Case cases[] = {
        {64, true, true},  {64, false, true},  {63, true, false}, {63, false, false},
        {65, true, false}, {65, false, false}, {0, false, false}, {128, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signature_length << " bytes, one-time pre-key "
                                        << c.with_one_time_pre_key);
        std::vector<std::uint8_t> signature(c.signature_length);
        for (std::size_t i = 0; i < signature.size(); ++i)
            signature[i] = static_cast<std::uint8_t>(i);
        std::optional<OneTimePreKey> pre_key;
        if (c.with_one_time_pre_key) pre_key = OneTimePreKey{77, key_of(0x11)};

        auto bundle =
            PreKeyBundle::create(1234, 5, pre_key, 99, key_of(0x22), signature, key_of(0x33));

        if (!c.accepted) {
            ASSERT_FALSE(bundle.has_value());
            EXPECT_EQ(bundle.error().signature_length, c.signature_length);
            EXPECT_EQ(bundle.error().to_string(), "signed_pre_key_signature must be 64 bytes");
            EXPECT_EQ(fmt::format("{}", bundle.error()),
                      "signed_pre_key_signature must be 64 bytes");
            continue;
        }
        ASSERT_TRUE(bundle.has_value());
        EXPECT_EQ(bundle->registration_id, 1234u);
        EXPECT_EQ(bundle->device_id, 5u);
        EXPECT_EQ(bundle->pre_key.has_value(), c.with_one_time_pre_key);
        if (bundle->pre_key) {
            EXPECT_EQ(bundle->pre_key->id, 77u);
            EXPECT_EQ(bundle->pre_key->public_key, key_of(0x11));
        }
        EXPECT_EQ(bundle->signed_pre_key_id, 99u);
        EXPECT_EQ(bundle->signed_pre_key_public, key_of(0x22));
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(),
                               bundle->signed_pre_key_signature.begin()));
        EXPECT_EQ(bundle->identity_key, key_of(0x33));
    }
}

}  // namespace
}  // namespace corvana_signal
