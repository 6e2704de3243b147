#include "corvana_proto/error.hpp"

#include <gtest/gtest.h>

namespace corvana_proto {
namespace {

TEST(DecodeErrorText, EveryKind) {
    struct Case {
        DecodeError error;
        std::string_view text;
    };
    const Case cases[] = {
        {DecodeError::UnexpectedEof{}, "unexpected end of buffer"},
        {DecodeError::VarintTooLong{}, "varint exceeded maximum length of 10 bytes"},
        {DecodeError::InvalidWireType{6}, "invalid wire type: 6"},
        {DecodeError::InvalidFieldNumber{}, "invalid field number"},
        {DecodeError::MessageTooLarge{},
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        // Wire types are small integers and must print as numbers, not as characters.
        {DecodeError::wire_type_mismatch(4, WireType::LengthDelimited, WireType::Varint),
         "wire type mismatch on field 4: expected 2, got 0"},
        {DecodeError::InvalidUtf8{}, "invalid UTF-8 in string field"},
        {DecodeError::RecursionLimitExceeded{}, "recursion limit exceeded"},
        {DecodeError::InvalidEndGroup{536870911}, "invalid end-group tag: field number 536870911"},
        {DecodeError::ElementMemoryLimitExceeded{}, "element memory limit exceeded"},
        {DecodeError::UnknownFieldLimitExceeded{}, "unknown field limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(DecodeStatus, CarriesEveryKindWithItsNumbers) {
    const DecodeError errors[] = {
        DecodeError::UnexpectedEof{},
        DecodeError::VarintTooLong{},
        DecodeError::InvalidWireType{7},
        DecodeError::InvalidFieldNumber{},
        DecodeError::MessageTooLarge{},
        DecodeError::wire_type_mismatch(536870911, WireType::Fixed32, WireType::StartGroup),
        DecodeError::InvalidUtf8{},
        DecodeError::RecursionLimitExceeded{},
        DecodeError::InvalidEndGroup{4294967295u},
        DecodeError::ElementMemoryLimitExceeded{},
        DecodeError::UnknownFieldLimitExceeded{},
    };
    for (const auto& error : errors) {
        const DecodeStatus status = std::unexpected(error);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), error) << error.to_string();
        const std::expected<void, DecodeError> result = status;
        EXPECT_EQ(result.error(), error);
        EXPECT_EQ(DecodeStatus(result).error(), error);
    }
    const DecodeStatus ok;
    EXPECT_TRUE(ok);
    EXPECT_TRUE((std::expected<void, DecodeError>(ok)));
    EXPECT_FALSE(DecodeStatus(std::unexpected(DecodeError::UnexpectedEof{})));
    static_assert(sizeof(DecodeStatus) == 8);
}

TEST(DecodeErrorText, KindsCompareWithTheirNumbers) {
    const DecodeError mismatch =
        DecodeError::wire_type_mismatch(3, WireType::Fixed32, WireType::Fixed64);
    EXPECT_TRUE(mismatch.is<DecodeError::WireTypeMismatch>());
    EXPECT_EQ(mismatch.get<DecodeError::WireTypeMismatch>()->actual, 1);
    EXPECT_EQ(mismatch, DecodeError(DecodeError::WireTypeMismatch{3, 5, 1}));
    EXPECT_NE(DecodeError(DecodeError::InvalidWireType{6}),
              DecodeError(DecodeError::InvalidWireType{7}));
}

TEST(EncodeErrorText, NamesTheSizeAndTheLimit) {
    EXPECT_EQ(fmt::format("{}", EncodeError::too_large(2147483648u)),
              "encoded size of 2147483648 bytes exceeds the 2 GiB protobuf limit");
}

}  // namespace
}  // namespace corvana_proto
