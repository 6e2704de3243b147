#include "corvana_signal/store/record_helpers.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"

namespace {

using namespace corvana_signal;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

KeyPair fixed_pair() {
    std::array<std::uint8_t, 32> pub{};
    pub.fill(0x21);
    std::array<std::uint8_t, 32> priv{};
    priv.fill(0x48);
    return KeyPair{PublicKey(pub), PrivateKey(priv)};
}

TEST(PreKeyRecord, WrittenFormAndReadBack) {
    Bytes out;
    write_pre_key_record(0, fixed_pair(), out);
    ASSERT_EQ(out.size(), 70u);
    EXPECT_EQ(out[0], 0x08);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x12);
    EXPECT_EQ(out[3], 0x20);
    EXPECT_EQ(out[36], 0x1A);
    EXPECT_EQ(out[37], 0x20);

    Bytes with_id{0xFF};  // appended after what the buffer held
    write_pre_key_record(300, fixed_pair(), with_id);
    EXPECT_EQ((Bytes{with_id.begin(), with_id.begin() + 4}), (Bytes{0xFF, 0x08, 0xAC, 0x02}));

    auto record = PreKeyRecordStructure::decode(std::span(with_id).subspan(1));
    ASSERT_TRUE(record.has_value());
    auto loaded = pre_key_from_record(*record);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->first, 300u);
    EXPECT_EQ(loaded->second.public_key, fixed_pair().public_key);
}

TEST(PreKeyRecord, KeyChecksInOrder) {
    auto key = [](std::size_t length, std::uint8_t first) {
        Bytes k(length, 0x33);
        if (length) k[0] = first;
        return std::optional<Bytes>(k);
    };
    const std::optional<Bytes> absent;
    struct Case {
        const char* name;
        std::optional<Bytes> pub;
        std::optional<Bytes> priv;
        Error error;
    };
    const Case cases[] = {
        {"public absent", absent, key(32, 1), Error{Error::InvalidProtobufEncoding{}}},
        {"33 bytes of type 6", key(33, 6), key(32, 1), Error{Error::BadKeyType{6}}},
        {"31 bytes", key(31, 5), key(32, 1), Error{Error::BadKeyLength{KeyType::Djb, 31}}},
        {"34 bytes", key(34, 5), key(32, 1), Error{Error::BadKeyLength{KeyType::Djb, 34}}},
        {"private absent", key(32, 1), absent, Error{Error::InvalidProtobufEncoding{}}},
        {"private of 33 bytes", key(33, 5), key(33, 1), Error{Error::BadKeyLength{KeyType::Djb, 33}}},
        // The public key is checked before the private one.
        {"both bad", key(31, 5), absent, Error{Error::BadKeyLength{KeyType::Djb, 31}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = key_pair_from_record(c.pub, c.priv);
        ASSERT_FALSE(pair.has_value());
        EXPECT_EQ(pair.error(), c.error);
        PreKeyRecordStructure record;
        record.id = 1;
        record.public_key = c.pub;
        record.private_key = c.priv;
        auto normalized = normalize_pre_key_record(record);
        ASSERT_FALSE(normalized.has_value());
        EXPECT_EQ(normalized.error(), c.error);
    }
}

TEST(PreKeyRecord, PrivateKeyIsClampedAnd33BytePublicKeyAccepted) {
    Bytes pub(33, 0x77);
    pub[0] = 5;
    const auto pair = key_pair_from_record(pub, Bytes(32, 0xFF));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->private_key.bytes()[0], 0xF8);
    EXPECT_EQ(pair->private_key.bytes()[31], 0x7F);
    EXPECT_EQ(pair->public_key.bytes()[0], 0x77);

    PreKeyRecordStructure record;
    record.public_key = pub;
    record.private_key = Bytes(32, 0xFF);
    auto normalized = normalize_pre_key_record(record);
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(normalized->id, 0u);
    EXPECT_EQ(normalized->public_key->size(), 32u);
    // Without an id the record cannot become a pre-key.
    EXPECT_EQ(pre_key_from_record(record).error(), Error{Error::InvalidProtobufEncoding{}});
}

TEST(SignedPreKeyRecord, BuildAndNormalize) {
    using namespace std::chrono;
    const auto created = sys_days{year{1970} / 1 / 2} + milliseconds(999);
    Signature signature{};
    signature.fill(0x5A);
    auto record = build_signed_pre_key_record(9, fixed_pair(), signature, created);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->timestamp, 86400u);
    EXPECT_EQ(record->id, 9u);
    EXPECT_EQ(record->public_key->size(), 32u);

    auto before_epoch = build_signed_pre_key_record(9, fixed_pair(), signature,
                                                    sys_days{year{1969} / 12 / 31});
    EXPECT_FALSE(before_epoch.has_value());

    auto no_timestamp = *record;
    no_timestamp.timestamp.reset();
    no_timestamp.id.reset();
    auto normalized = normalize_signed_pre_key_record(no_timestamp);
    ASSERT_TRUE(normalized.has_value());
    EXPECT_EQ(normalized->timestamp, 0u);
    EXPECT_EQ(normalized->id, 0u);

    auto no_signature = *record;
    no_signature.signature.reset();
    EXPECT_EQ(normalize_signed_pre_key_record(no_signature).error(),
              Error{Error::InvalidProtobufEncoding{}});
}

}  // namespace
