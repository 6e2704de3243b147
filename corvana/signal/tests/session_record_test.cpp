#include "corvana_signal/protocol/state/session.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace corvana_signal;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

PublicKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PublicKey(bytes);
}

SessionState state_with_base(std::uint8_t base, std::uint32_t chain_index = 0) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(base);
    SessionState state(3, key_of(1), key_of(2), RootKey{SecretBytes<32>(bytes)}, key_of(base));
    state.set_sender_chain(KeyPair::generate(), ChainKey{SecretBytes<32>(bytes), chain_index});
    return state;
}

Error invalid(std::string_view text) { return Error{Error::InvalidSessionStructure{text}}; }

Bytes with_fields(Bytes record, const Bytes& extra) {
    record.insert(record.end(), extra.begin(), extra.end());
    return record;
}

TEST(SessionRecord, ArchiveKeepsTheNewest40) {
    SessionRecord record;
    for (int i = 0; i < 42; ++i) record.promote_state(state_with_base(static_cast<std::uint8_t>(i + 1)));
    EXPECT_EQ(record.previous_states().size(), 40u);
    // The newest archived is the one before the current.
    auto newest = record.take_previous_state(0);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ((*newest->structure().alice_base_key)[1], 41);
}

TEST(SessionRecord, StoredFormRoundTripAndTheFirst40Archived) {
    SessionRecord record(state_with_base(50));
    for (int i = 0; i < 45; ++i)
        record.restore_previous_state(1000, state_with_base(static_cast<std::uint8_t>(i + 1)));
    ASSERT_EQ(record.previous_states().size(), 45u);  // no limit when restoring
    const auto bytes = record.serialize();
    auto decoded = SessionRecord::deserialize(bytes);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->previous_states().size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(decoded->previous_states()[i], record.previous_states()[i]);
    EXPECT_EQ(*decoded->current_state(), *record.current_state());

    // Every one of the 45 must still be well-formed.
    auto broken = bytes;
    broken.insert(broken.end(), {0x12, 0x02, 0x0A, 0x05});
    EXPECT_EQ(SessionRecord::deserialize(broken).error(),
              invalid("failed to decode session record protobuf"));
}

TEST(SessionRecord, LocalMetadataRules) {
    SessionRecord record(state_with_base(7, 10));
    record.set_reserved_sender_index(20);
    const WriterGeneration ours{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto written = record.serialize(ours);

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<WriterGeneration> reader;
        std::optional<std::uint32_t> chain_index;  // none: the decode fails
    };
    const auto plain = SessionRecord(state_with_base(7, 10)).serialize();
    Bytes fifteen{0xA0, 0x06, 20, 0xAA, 0x06, 0x0F};
    fifteen.insert(fifteen.end(), 15, 1);
    const Case cases[] = {
        {"same writer: no fix-up", written, ours, 10},
        {"other writer", written, WriterGeneration{}, 20},
        {"no writer given", written, std::nullopt, 20},
        {"no field 101", with_fields(plain, {0xA0, 0x06, 20}), ours, 20},
        {"field 101 of 15 bytes", with_fields(plain, fifteen), ours, 20},
        {"field 100 twice", with_fields(plain, {0xA0, 0x06, 20, 0xA0, 0x06, 20}), ours, std::nullopt},
        {"field 100 length-delimited", with_fields(plain, {0xA2, 0x06, 0x01, 0x00}), ours, std::nullopt},
        {"field 100 beyond 32 bits", with_fields(plain, {0xA0, 0x06, 0x80, 0x80, 0x80, 0x80, 0x10}),
         ours, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = SessionRecord::deserialize(c.bytes, c.reader);
        if (!c.chain_index) {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), invalid("invalid local session metadata"));
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(decoded->current_state()->sender_chain_key()->index, *c.chain_index);
        EXPECT_EQ(decoded->reserved_sender_index(), 20u);
        EXPECT_FALSE(decoded->reservation_raised());
    }
}

TEST(SessionRecord, ReservationTooFarAheadMakesTheStoredRecordUnreadable) {
    SessionRecord record(state_with_base(7, 10));
    record.set_reserved_sender_index(2011);
    EXPECT_EQ(SessionRecord::deserialize(record.serialize()).error(),
              invalid("reserved sender chain index implausibly far ahead"));
    record.set_reserved_sender_index(2010);
    auto at_bound = SessionRecord::deserialize(record.serialize());
    ASSERT_TRUE(at_bound.has_value());
    EXPECT_EQ(at_bound->current_state()->sender_chain_key()->index, 2010u);

    // Installing a new state only drops the old state's unusable sending chain.
    record.set_reserved_sender_index(5000);
    record.promote_state(state_with_base(8));
    EXPECT_EQ(record.reserved_sender_index(), 0u);
    auto archived = record.take_previous_state(0);
    ASSERT_TRUE(archived.has_value());
    EXPECT_FALSE(archived->has_sender_chain());
}

TEST(SessionRecord, NoReservationWritesNoMetadata) {
    SessionRecord record(state_with_base(7));
    const auto without = record.serialize();
    EXPECT_EQ(record.serialize(WriterGeneration{}), without);
}

TEST(SessionRecord, PreviousStateEdges) {
    SessionRecord record(state_with_base(9));
    for (std::uint8_t i = 1; i <= 3; ++i) record.restore_previous_state(99, state_with_base(i));
    EXPECT_FALSE(record.take_previous_state(3).has_value());
    EXPECT_EQ(record.previous_states().size(), 3u);
    const auto fourth = state_with_base(4);
    record.restore_previous_state(7, fourth);
    ASSERT_EQ(record.previous_states().size(), 4u);
    EXPECT_EQ(record.previous_states()[3], encode_state(fourth));
}

TEST(SessionRecord, PromoteMatchingSession) {
    SessionRecord record(state_with_base(9));
    auto versionless = state_with_base(3);
    versionless.structure().session_version.reset();
    record.restore_previous_state(0, versionless);
    record.restore_previous_state(1, state_with_base(4));
    const auto base3 = key_of(3).serialize();
    const auto base9 = key_of(9).serialize();

    EXPECT_EQ(record.promote_matching_session(3, base9), true);  // current: nothing changes
    EXPECT_EQ(record.previous_states().size(), 2u);
    EXPECT_EQ(record.promote_matching_session(3, base3), false);  // version 3 versus absent
    EXPECT_EQ(record.promote_matching_session(2, base3), true);
    EXPECT_EQ((*record.current_state()->structure().alice_base_key)[1], 3);
    EXPECT_EQ(record.previous_states().size(), 2u);  // the old current was archived in its place
    const std::array<std::uint8_t, 32> short_key{};
    EXPECT_EQ(record.promote_matching_session(3, short_key), false);
}

TEST(SessionRecord, CopiesShareArchivedStatesUntilOneChanges) {
    SessionRecord record(state_with_base(9));
    record.restore_previous_state(0, state_with_base(1));
    const SessionRecord snapshot = record;
    const auto before = snapshot.serialize();
    record.promote_state(state_with_base(2));
    ASSERT_TRUE(record.take_previous_state(1).has_value());
    EXPECT_EQ(snapshot.serialize(), before);
}

}  // namespace
