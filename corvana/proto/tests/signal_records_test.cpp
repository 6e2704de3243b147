// The Signal layer's records: wire bodies read in place, sessions read as views and made owned,
// and the stored sender-key and signed pre-key records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"
#include "entry_points.hpp"

namespace corvana_proto::signal_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::encode;
using test_support::encode_record;
using test_support::minus_one;
using test_support::operator+;
using test_support::repeat;
using test_support::tagged;

using Chain = SessionStructure::Chain;

std::string error_of(const auto& decoded) {
    return decoded ? "decoded" : decoded.error().to_string();
}

// A view's range as the bytes it covers, and where it starts in `input`.
Bytes bytes_of(std::span<const std::uint8_t> range) {
    return {range.begin(), range.end()};
}
std::ptrdiff_t offset_in(const Bytes& input, std::span<const std::uint8_t> range) {
    return range.data() - input.data();
}

// ---------------------------------------------------------------------------------------------
// Wire bodies

TEST(SignalWireBodies, ReadInPlace) {
    const Bytes body = bytes({0x0A, 0x02, 0xAA, 0xBB, 0x10, 0x07, 0x18, 0x06, 0x22, 0x03, 1, 2, 3});
    auto view = SignalMessage::decode_view(body, 100);
    ASSERT_TRUE(view);
    EXPECT_EQ(offset_in(body, *view->ratchet_key), 2);
    EXPECT_EQ(bytes_of(*view->ciphertext), bytes({1, 2, 3}));
    EXPECT_EQ(offset_in(body, *view->ciphertext), 10);
    EXPECT_EQ(view->counter, 7u);
    EXPECT_EQ(view->previous_counter, 6u);
}

TEST(SignalWireBodies, EmptyBodiesHaveEveryFieldAbsent) {
    const Bytes empty;
    auto signal = SignalMessage::decode_view(empty, 100);
    auto pre_key = PreKeySignalMessage::decode_view(empty, 100);
    auto sender = SenderKeyMessage::decode_view(empty, 100);
    auto distribution = SenderKeyDistributionMessage::decode_view(empty, 100);
    ASSERT_TRUE(signal && pre_key && sender && distribution);
    EXPECT_FALSE(signal->ratchet_key || signal->counter || signal->previous_counter ||
                 signal->ciphertext);
    EXPECT_FALSE(pre_key->pre_key_id || pre_key->base_key || pre_key->identity_key ||
                 pre_key->message || pre_key->registration_id || pre_key->signed_pre_key_id ||
                 pre_key->kyber_pre_key_id || pre_key->kyber_ciphertext);
    EXPECT_FALSE(sender->id || sender->iteration || sender->ciphertext);
    EXPECT_FALSE(distribution->id || distribution->iteration || distribution->chain_key ||
                 distribution->signing_key);
    EXPECT_EQ(decode<SenderKeyDistributionMessage>(empty), SenderKeyDistributionMessage{});
}

TEST(SignalWireBodies, LastOccurrenceWinsAndNumbersKeepTheirLow32Bits) {
    // counter 2^32 + 5, then 9; ciphertext twice.
    const Bytes body = bytes({0x10, 0x85, 0x80, 0x80, 0x80, 0x10, 0x22, 0x01, 0xAA, 0x10, 0x09,
                              0x22, 0x02, 0xBB, 0xCC});
    auto view = SignalMessage::decode_view(body, 100);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->counter, 9u);
    EXPECT_EQ(bytes_of(*view->ciphertext), bytes({0xBB, 0xCC}));
    const Bytes wide_id = bytes({0x08, 0x85, 0x80, 0x80, 0x80, 0x10});
    EXPECT_EQ(SenderKeyMessage::decode_view(wide_id, 100)->id, 5u);
}

TEST(SignalWireBodies, RefuseMalformedBodies) {
    const Bytes wrong_type = bytes({0x1A, 0x00});
    const Bytes unknown_length_delimited = bytes({0x4A, 0x01, 0x00, 0x10, 0x01});
    const Bytes past_end = bytes({0x22, 0x04, 1, 2, 3});
    const Bytes short_key = bytes({0x12, 0x05, 0x01});
    EXPECT_EQ(error_of(SignalMessage::decode_view(wrong_type, 100)),
              "wire type mismatch on field 3: expected 0, got 2");
    EXPECT_EQ(SignalMessage::decode_view(unknown_length_delimited, 100)->counter, 1u);
    EXPECT_EQ(error_of(SignalMessage::decode_view(past_end, 100)), "unexpected end of buffer");
    EXPECT_EQ(error_of(PreKeySignalMessage::decode_view(short_key, 100)),
              "unexpected end of buffer");
}

TEST(SignalWireBodies, DistributionMessageDecodesOwnedToo) {
    const Bytes body = bytes({0x08, 0x01, 0x10, 0x02, 0x1A, 0x01, 0xC1, 0x22, 0x01, 0x5E});
    const SenderKeyDistributionMessage owned{
        .id = 1, .iteration = 2, .chain_key = bytes({0xC1}), .signing_key = bytes({0x5E})};
    EXPECT_EQ(decode<SenderKeyDistributionMessage>(body), owned);
    EXPECT_EQ(encode(owned), body);
    auto view = SenderKeyDistributionMessage::decode_view(body, 100);
    ASSERT_TRUE(view);
    EXPECT_EQ(SenderKeyDistributionMessage::from_view(*view), owned);
}

// ---------------------------------------------------------------------------------------------
// Sessions

// A session with every field set: two receiving chains, a stored message key of each form.
Bytes full_session_bytes() {
    const Bytes chain_key = bytes({0x08, 0x03, 0x12, 0x02, 0xC0, 0xC1});
    const Bytes three_keys = bytes({0x08, 0x04, 0x12, 0x01, 0xA1, 0x1A, 0x01, 0xA2, 0x22, 0x01,
                                    0xA3});
    const Bytes seed_key = bytes({0x08, 0x05}) + bytes({0xA2, 0x06, 0x20}) + repeat(0x5E, 32);
    const Bytes sender_chain = tagged(0x0A, bytes({0x51})) + tagged(0x12, bytes({0x52})) +
                               tagged(0x1A, chain_key);
    const Bytes receiver_chain =
        tagged(0x0A, bytes({0x61})) + tagged(0x1A, chain_key) + tagged(0x22, three_keys) +
        tagged(0x22, seed_key);
    const Bytes exchange = bytes({0x08, 0x09}) + tagged(0x12, bytes({1})) +
                           tagged(0x1A, bytes({2})) + tagged(0x22, bytes({3})) +
                           tagged(0x2A, bytes({4})) + tagged(0x3A, bytes({5})) +
                           tagged(0x42, bytes({6}));
    const Bytes pre_key = bytes({0x08, 0x0B}) + tagged(0x12, bytes({0xBA})) + bytes({0x18}) +
                          minus_one + bytes({0x20, 0x00}) + tagged(0x2A, Bytes{});
    return bytes({0x08, 0x03}) + tagged(0x12, bytes({0x11})) + tagged(0x1A, bytes({0x22})) +
           tagged(0x22, Bytes{}) + bytes({0x28, 0x07}) + tagged(0x32, sender_chain) +
           tagged(0x3A, receiver_chain) + tagged(0x3A, Bytes{}) + tagged(0x42, exchange) +
           tagged(0x4A, pre_key) + bytes({0x50, 0x8E, 0x01, 0x58, 0x01, 0x60, 0x01}) +
           tagged(0x6A, bytes({0xAB}));
}

TEST(SignalSessions, AViewBecomesAnOwnedSessionThatEncodesTheSameBytes) {
    const Bytes stored = full_session_bytes();
    auto view = SessionStructure::decode_view(stored, 100);
    ASSERT_TRUE(view) << view.error().to_string();
    const SessionStructure session = SessionStructure::from_view(*view);

    EXPECT_EQ(session.session_version, 3u);
    EXPECT_EQ(session.root_key, Bytes{});  // present and empty
    ASSERT_EQ(session.receiver_chains.size(), 2u);
    const auto& keys = session.receiver_chains[0].message_keys;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(bytes_of(*keys[0].mac_key), bytes({0xA2}));
    EXPECT_EQ(keys[1].seed->size(), 32u);
    EXPECT_FALSE(keys[1].cipher_key);
    EXPECT_EQ(session.pending_pre_key->signed_pre_key_id, -1);
    EXPECT_EQ(session.remote_registration_id, 142u);
    EXPECT_EQ(session.needs_refresh, true);

    EXPECT_EQ(encode_record(session), stored);
}

TEST(SignalSessions, ConversionRefersIntoTheSourceBufferWhenGivenOne) {
    const SharedBytes source(full_session_bytes());
    auto view = SessionStructure::decode_view(source.span(), 100);
    ASSERT_TRUE(view);

    const SessionStructure shared = SessionStructure::from_view(*view, &source);
    const auto& key = *shared.sender_chain->chain_key->key;
    EXPECT_TRUE(key.shares_storage_with(source));
    EXPECT_EQ(key.data(), view->sender_chain->chain_key->key->data());

    const SessionStructure copied = SessionStructure::from_view(*view);
    EXPECT_FALSE(copied.sender_chain->chain_key->key->shares_storage_with(source));
    EXPECT_EQ(copied, shared);

    // The owned session outlives both the view and the caller's handle on the buffer.
    SessionStructure kept;
    {
        const SharedBytes transient(full_session_bytes());
        kept = SessionStructure::from_view(*SessionStructure::decode_view(transient.span(), 100),
                                           &transient);
    }
    EXPECT_EQ(kept, copied);
}

TEST(SignalSessions, ScalarsAndEmptyFieldsSurviveTheRoundTrip) {
    struct Case {
        const char* name;
        Bytes stored;
        Bytes rewritten;
    };
    const Case cases[] = {
        {"needs_refresh of 2 is true, written as 1", bytes({0x60, 0x02}), bytes({0x60, 0x01})},
        {"version keeps its low 32 bits", bytes({0x08, 0x83, 0x80, 0x80, 0x80, 0x10}),
         bytes({0x08, 0x03})},
        {"an empty root key stays present", bytes({0x22, 0x00}), bytes({0x22, 0x00})},
        {"a negative signed pre-key id takes ten bytes",
         tagged(0x4A, bytes({0x18}) + minus_one), tagged(0x4A, bytes({0x18}) + minus_one)},
        {"field 6 of a pending exchange is dropped",
         tagged(0x42, bytes({0x08, 0x01, 0x30, 0x05, 0x3A, 0x00})),
         tagged(0x42, bytes({0x08, 0x01, 0x3A, 0x00}))},
        {"a seed goes last under its two-byte tag",
         tagged(0x32, tagged(0x22, bytes({0xA2, 0x06, 0x01, 0x5E, 0x08, 0x02}))),
         tagged(0x32, tagged(0x22, bytes({0x08, 0x02, 0xA2, 0x06, 0x01, 0x5E})))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = SessionStructure::decode_view(c.stored, 100);
        ASSERT_TRUE(view) << view.error().to_string();
        EXPECT_EQ(encode_record(SessionStructure::from_view(*view)), c.rewritten);
    }
}

TEST(SignalSessions, RecordsMergeTheCurrentSessionAndListThePrevious) {
    // The store's own fields 100 and 101 follow the sessions.
    const Bytes stored = tagged(0x0A, bytes({0x08, 0x03, 0x28, 0x01})) +
                         tagged(0x0A, bytes({0x28, 0x02, 0x58, 0x07})) +
                         tagged(0x12, bytes({0x08, 0x02})) + tagged(0x12, Bytes{}) +
                         bytes({0xA0, 0x06, 0x01, 0xAA, 0x06, 0x10}) + repeat(0x77, 16);
    auto record = RecordStructure::decode_view(stored, 100);
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_TRUE(record->current_session);
    EXPECT_EQ(record->current_session->session_version, 3u);
    EXPECT_EQ(record->current_session->previous_counter, 2u);
    EXPECT_EQ(record->current_session->local_registration_id, 7u);
    EXPECT_EQ(record->previous_sessions.size(), 2u);

    const Bytes empty;
    auto nothing = RecordStructure::decode_view(empty, 100);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->current_session);
    EXPECT_TRUE(nothing->previous_sessions.empty());
}

TEST(SignalSessions, RefuseMalformedRecords) {
    const Bytes chains_as_varint = bytes({0x38, 0x01});
    const Bytes one_byte_short = bytes({0x0A, 0x03, 0x08, 0x01});
    EXPECT_EQ(error_of(SessionStructure::decode_view(chains_as_varint, 100)),
              "wire type mismatch on field 7: expected 2, got 0");
    EXPECT_EQ(error_of(RecordStructure::decode_view(one_byte_short, 100)),
              "unexpected end of buffer");
    // A session with a sending chain needs two levels below the record.
    const Bytes chain = tagged(0x0A, tagged(0x32, Bytes{}));
    EXPECT_EQ(error_of(RecordStructure::decode_view(chain, 1)), "recursion limit exceeded");
    EXPECT_TRUE(RecordStructure::decode_view(chain, 2));
    const Bytes flat = tagged(0x0A, bytes({0x08, 0x03}));
    EXPECT_TRUE(RecordStructure::decode_view(flat, 1));
}

TEST(SignalSessions, PreviousSessionsAreChargedToTheElementBudget) {
    const Bytes one_previous = tagged(0x12, Bytes{});
    const std::size_t charge = sizeof(SessionStructure_View);

    std::size_t short_budget = charge - 1;
    EXPECT_EQ(error_of(RecordStructure::decode_view(
                  one_previous, DecodeContext{.element_memory = &short_budget})),
              "element memory limit exceeded");
    EXPECT_EQ(short_budget, charge - 1);

    std::size_t exact_budget = charge;
    EXPECT_TRUE(RecordStructure::decode_view(one_previous,
                                             DecodeContext{.element_memory = &exact_budget}));
    EXPECT_EQ(exact_budget, 0u);

    // A current session holding no lists costs nothing.
    const Bytes current_only = tagged(0x0A, bytes({0x08, 0x03}));
    std::size_t none = 0;
    EXPECT_TRUE(RecordStructure::decode_view(current_only, DecodeContext{.element_memory = &none}));
}

// ---------------------------------------------------------------------------------------------
// Stored sender keys and signed pre-keys

TEST(SignalStore, SenderKeyRecordsRoundTrip) {
    using State = SenderKeyStateStructure;
    const SenderKeyRecordStructure record{.sender_key_states = {
        State{.sender_key_id = 0,
              .sender_chain_key = State::SenderChainKey{.iteration = 4,
                                                        .seed = SharedBytes(bytes({0xC4}))},
              .sender_signing_key = State::SenderSigningKey{.public_ = SharedBytes(bytes({0x05}))},
              .sender_message_keys = {State::SenderMessageKey{.iteration = 3},
                                      State::SenderMessageKey{}}},
        State{}}};
    const Bytes stored = bytes({0x0A, 0x14, 0x08, 0x00, 0x12, 0x05, 0x08, 0x04, 0x12, 0x01, 0xC4,
                                0x1A, 0x03, 0x0A, 0x01, 0x05, 0x22, 0x02, 0x08, 0x03, 0x22, 0x00,
                                0x0A, 0x00});
    EXPECT_EQ(encode(record), stored);
    EXPECT_EQ(decode<SenderKeyRecordStructure>(stored), record);

    EXPECT_EQ(encode(SenderKeyRecordStructure{}), Bytes{});
    EXPECT_EQ(decode<SenderKeyRecordStructure>({}), SenderKeyRecordStructure{});

    // A copy shares its keys rather than copying them.
    const SenderKeyRecordStructure copy = record;
    EXPECT_TRUE(copy.sender_key_states[0].sender_chain_key->seed->shares_storage_with(
        *record.sender_key_states[0].sender_chain_key->seed));

    // Unknown fields are dropped at every level.
    const Bytes with_unknown = bytes({0x0A, 0x0A, 0x08, 0x01, 0x12, 0x04, 0x38, 0x01, 0x08, 0x01,
                                      0x50, 0x02});
    EXPECT_EQ(encode(decode<SenderKeyRecordStructure>(with_unknown)),
              bytes({0x0A, 0x06, 0x08, 0x01, 0x12, 0x02, 0x08, 0x01}));
}

TEST(SignalStore, SenderKeyElementsAreChargedToTheElementBudget) {
    // Empty message keys until their charges pass the 32 MiB allowance.
    const std::size_t charge = sizeof(SenderKeyStateStructure::SenderMessageKey);
    const std::size_t fitting = (element_memory_allowance - sizeof(SenderKeyStateStructure)) /
                                charge;
    Bytes state;
    for (std::size_t i = 0; i < fitting; ++i) state.insert(state.end(), {0x22, 0x00});
    EXPECT_TRUE(SenderKeyRecordStructure::decode(tagged(0x0A, state)));
    state.insert(state.end(), {0x22, 0x00});
    EXPECT_EQ(decode_error<SenderKeyRecordStructure>(tagged(0x0A, state)),
              "element memory limit exceeded");
}

TEST(SignalStore, SignedPreKeyRecords) {
    const SignedPreKeyRecordStructure record{.id = 9,
                                             .public_key = bytes({0x05, 0x01}),
                                             .private_key = bytes({0x02}),
                                             .signature = Bytes{},
                                             .timestamp = 0};
    const Bytes stored = bytes({0x08, 0x09, 0x12, 0x02, 0x05, 0x01, 0x1A, 0x01, 0x02, 0x22, 0x00,
                                0x29}) + repeat(0x00, 8);
    EXPECT_EQ(encode(record), stored);
    EXPECT_EQ(decode<SignedPreKeyRecordStructure>(stored), record);

    EXPECT_EQ(decode<SignedPreKeyRecordStructure>(bytes({0x29, 1, 2, 3, 4, 5, 6, 7, 8})).timestamp,
              0x0807060504030201u);
    EXPECT_EQ(decode_error<SignedPreKeyRecordStructure>(bytes({0x29, 1, 2, 3, 4, 5, 6, 7})),
              "unexpected end of buffer");
}

// ---------------------------------------------------------------------------------------------
// Shared buffers

TEST(SharedBytes, RefersIntoItsSourceOnlyForRangesInsideIt) {
    const SharedBytes whole(bytes({0, 1, 2, 3, 4, 5}));
    const auto source = SharedBytes::refer(&whole, whole.span().subspan(1, 4));  // 1 2 3 4
    const auto inside = SharedBytes::refer(&source, source.span().subspan(1, 2));
    EXPECT_TRUE(inside.shares_storage_with(source));
    EXPECT_EQ(inside.data(), source.data() + 1);

    const Bytes elsewhere = bytes({2, 3});
    const auto outside = SharedBytes::refer(&source, elsewhere);
    EXPECT_FALSE(outside.shares_storage_with(source));
    EXPECT_EQ(outside, inside);

    // Inside the storage, but not inside the source's own range.
    const auto straddling = SharedBytes::refer(&source, whole.span().subspan(3, 3));
    EXPECT_FALSE(straddling.shares_storage_with(source));
    EXPECT_EQ(straddling, SharedBytes(bytes({3, 4, 5})));

    EXPECT_TRUE(SharedBytes::refer(nullptr, elsewhere) == inside);
    EXPECT_TRUE(SharedBytes().empty());
    EXPECT_EQ(SharedBytes(Bytes{}), SharedBytes());
}

}  // namespace
}  // namespace corvana_proto::signal_proto
