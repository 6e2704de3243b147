#include "corvana_signal/protocol/sender_keys.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "peer/peer.hpp"
#include "peer/sender_keys.hpp"
#include "test_bytes.hpp"

namespace corvana_signal {
namespace {

using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;
using corvana_runtime::log::Level;
using test::to_hex;

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

Bytes pattern(std::uint8_t first, std::size_t n = 32) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

Bytes bytes_of(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

const WriterToken token_a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const WriterToken token_b{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

SenderKeyState state_at(std::uint32_t iteration, const Bytes& chain_key = pattern(0),
                        std::uint32_t chain_id = 7, std::optional<KeyPair> signing = std::nullopt) {
    if (!signing) signing = KeyPair::generate();
    auto state = SenderKeyState::create(chain_id, iteration, chain_key, signing->public_key,
                                        signing->private_key);
    EXPECT_TRUE(state.has_value());
    return std::move(*state);
}

std::vector<std::uint32_t> kept_iterations(const SenderKeyState& state) {
    std::vector<std::uint32_t> out;
    for (const auto& key : state.message_keys()) out.push_back(key.iteration);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Chain and message keys

TEST(SenderChainKey, StepAndMessageKeyAgreeWithThePeerAndFrozenValues) {
    const Bytes seed = pattern(0);
    SenderChainKey chain{5, {}};
    std::copy(seed.begin(), seed.end(), chain.seed.bytes.begin());
    auto step = sender_chain_key_step(chain);
    ASSERT_TRUE(step.has_value());
    const auto peer_step = peer::chain_step(seed);
    EXPECT_EQ(bytes_of(step->message_seed.bytes), peer_step.seed);
    EXPECT_EQ(bytes_of(step->next.seed.bytes), peer_step.next_chain_key);
    EXPECT_EQ(step->next.iteration, 6u);

    const auto key = chain.sender_message_key(5, step->message_seed);
    const auto peer_key = peer::sender_message_key(peer_step.seed);
    EXPECT_EQ(key.iteration, 5u);
    EXPECT_EQ(key.seed, step->message_seed);
    EXPECT_EQ(bytes_of(key.iv.bytes), peer_key.iv);
    EXPECT_EQ(bytes_of(key.cipher_key.bytes), peer_key.cipher_key);

    // Frozen, so that a change in both implementations at once still shows.
    EXPECT_EQ(to_hex(step->message_seed.bytes),
              "9b4c8120a4823a95f47cde17a244f4507244ee6e3957d1fab9fa29b44d3829b7");
    EXPECT_EQ(to_hex(step->next.seed.bytes),
              "4304c22c84a53755ab08ead8d97a8d429be5efa480682d7ad1da27f73e1fbe1d");
    EXPECT_EQ(to_hex(key.iv.bytes), "ed1f5e26325b1399f6a34c76e47ff047");
    EXPECT_EQ(to_hex(key.cipher_key.bytes),
              "d89f10a08215e845ceb4df3fc59c052ad09e01cd499650025ff83df48ed656e6");
}

TEST(SenderChainKey, TheLastIterationCannotStep) {
    SenderChainKey chain{u32_max, {}};
    auto step = sender_chain_key_step(chain);
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(),
              (Error{Error::InvalidState{"sender_chain_key_step", "Sender chain is too long"}}));
    EXPECT_EQ(
        step.error().to_string(),
        "invalid state for call to sender_chain_key_step to succeed: Sender chain is too long");
    chain.iteration = u32_max - 1;
    EXPECT_TRUE(sender_chain_key_step(chain).has_value());
}

TEST(SenderKeyName, SplitsAtTheRecordedPosition) {
    struct Case {
        std::string_view group;
        std::string_view sender;
    };
    const Case cases[] = {
        {"120363@g.us", "555@lid.0"},
        {"a:b", "c:d@lid.3"},  // both sides hold the separator
        {"", "555@lid.0"},
        {"group", ""},
    };
    for (const auto& c : cases) {
        const auto name = SenderKeyName::create(c.group, c.sender);
        EXPECT_EQ(name.group_id(), c.group);
        EXPECT_EQ(name.sender(), c.sender);
        EXPECT_EQ(name.text(), std::string(c.group) + ":" + std::string(c.sender));
    }
}

// ---------------------------------------------------------------------------------------------
// SenderKeyState

TEST(SenderKeyState, CreateChecksTheChainKeyLengthAndKeepsTheKeys) {
    const auto signing = KeyPair::generate();
    for (std::size_t length : {0u, 31u, 33u}) {
        auto state =
            SenderKeyState::create(1, 0, pattern(0, length), signing.public_key, std::nullopt);
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error(), Error{Error::InvalidProtobufEncoding{}});
    }
    auto state = SenderKeyState::create(1, 9, pattern(0), signing.public_key, signing.private_key);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->chain_id(), 1u);
    EXPECT_EQ(state->chain_key()->iteration, 9u);
    EXPECT_EQ(state->signing_key()->public_bytes->size(), 33u);
    EXPECT_EQ((*state->signing_key()->public_bytes)[0], 0x05);
    EXPECT_EQ(state->signing_key_public(), signing.public_key);
    EXPECT_EQ(state->signing_key_private()->bytes(), signing.private_key.bytes());

    auto received = SenderKeyState::create(1, 9, pattern(0), signing.public_key, std::nullopt);
    EXPECT_EQ(received->signing_key_private().error(), "missing private key bytes");
}

TEST(SenderKeyState, SigningKeyAccessorsSayWhatIsWrong) {
    struct Case {
        std::string name;
        std::optional<SenderSigningKey> key;
        std::string_view public_error;
        std::string_view private_error;
    };
    auto key = [](std::optional<Bytes> pub, std::optional<Bytes> priv) {
        SenderSigningKey k;
        k.public_bytes = std::move(pub);
        k.private_bytes = std::move(priv);
        return k;
    };
    Bytes valid_public = pattern(0, 33);
    valid_public[0] = 0x05;
    Bytes wrong_type = valid_public;
    wrong_type[0] = 0x06;
    const Case cases[] = {
        {"no key", std::nullopt, "missing signing key", "missing signing key"},
        {"no bytes", key(std::nullopt, std::nullopt), "missing public key bytes",
         "missing private key bytes"},
        {"short public, long private", key(pattern(5, 32), pattern(0, 33)),
         "invalid public signing key", "invalid private signing key"},
        {"type 6", key(wrong_type, pattern(0, 31)), "invalid public signing key",
         "invalid private signing key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = SenderKeyState::from_parts(1, std::nullopt, c.key, {});
        EXPECT_EQ(state.signing_key_public().error(), c.public_error);
        EXPECT_EQ(state.signing_key_private().error(), c.private_error);
    }
    // 34 bytes are read from their first 33; private keys are clamped.
    Bytes long_public = valid_public;
    long_public.push_back(0xEE);
    const auto state =
        SenderKeyState::from_parts(1, std::nullopt, key(long_public, Bytes(32, 0xFF)), {});
    std::array<std::uint8_t, 32> expected{};
    std::copy(valid_public.begin() + 1, valid_public.end(), expected.begin());
    EXPECT_EQ(state.signing_key_public()->bytes(), expected);
    EXPECT_EQ(state.signing_key_private()->bytes()[0], 0xF8);
    EXPECT_EQ(state.signing_key_private()->bytes()[31], 0x7F);
}

TEST(SenderKeyState, KeysOfLaterIterationsComeFromTheChainAndAgreeWithThePeer) {
    peer::SenderChain chain{7, 10, pattern(0x40), {}, std::nullopt};
    auto state = state_at(10, pattern(0x40));
    // In order, then a gap of three, then the skipped ones out of order.
    for (std::uint32_t i : {10u, 11u, 15u, 13u, 12u, 14u}) {
        SCOPED_TRACE(i);
        auto key = state.get_sender_key(i);
        ASSERT_TRUE(key.has_value());
        const auto expected = peer::sender_message_key(chain.message_seed(i));
        EXPECT_EQ(key->iteration, i);
        EXPECT_EQ(bytes_of(key->cipher_key.bytes), expected.cipher_key);
        EXPECT_EQ(bytes_of(key->iv.bytes), expected.iv);
    }
    EXPECT_EQ(state.chain_key()->iteration, 16u);
    EXPECT_TRUE(state.message_keys().empty());
}

TEST(SenderKeyState, AKeyIsUsedOnceAndOldIterationsAreDuplicates) {
    auto state = state_at(0);
    ASSERT_TRUE(state.get_sender_key(3).has_value());
    EXPECT_EQ(kept_iterations(state), (std::vector<std::uint32_t>{0, 1, 2}));

    ASSERT_TRUE(state.get_sender_key(1).has_value());
    EXPECT_EQ(kept_iterations(state), (std::vector<std::uint32_t>{0, 2}));

    mivo_test_service::LogCapture logs;
    for (std::uint32_t i : {1u, 3u}) {
        auto again = state.get_sender_key(i);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), (Error{Error::DuplicatedMessage{4, i}}));
    }
    EXPECT_EQ(logs.count(Level::Debug, "SenderKey Duplicate message for iteration: 1"), 1u);
    EXPECT_EQ(state.chain_key()->iteration, 4u);
}

TEST(SenderKeyState, JumpsUpTo2000AheadAndNoFurther) {
    auto far = state_at(100);
    mivo_test_service::LogCapture logs;
    auto refused = far.get_sender_key(2101);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (Error{Error::InvalidMessage{CiphertextMessageType::SenderKey,
                                           "message from too far into the future"}}));
    EXPECT_EQ(refused.error().to_string(),
              "invalid SenderKey message: message from too far into the future");
    EXPECT_EQ(logs.count(Level::Error,
                         "SenderKey Exceeded future message limit: 2000, current iteration: 100)"),
              1u);
    EXPECT_EQ(far.chain_key()->iteration, 100u);
    EXPECT_TRUE(far.message_keys().empty());

    ASSERT_TRUE(far.get_sender_key(2100).has_value());
    EXPECT_EQ(far.message_keys().size(), 2000u);
    EXPECT_EQ(far.message_keys().front().iteration, 100u);
    EXPECT_EQ(far.message_keys().back().iteration, 2099u);
    EXPECT_EQ(far.chain_key()->iteration, 2101u);
}

TEST(SenderKeyState, KeptKeysAreCutBackTo2000OncePast2050) {
    auto state = state_at(0);
    ASSERT_TRUE(state.get_sender_key(2000).has_value());  // keeps 0..1999
    ASSERT_TRUE(state.get_sender_key(2051).has_value());  // keeps 2001..2050 as well
    EXPECT_EQ(state.message_keys().size(), 2050u);
    EXPECT_EQ(state.message_keys().front().iteration, 0u);

    ASSERT_TRUE(state.get_sender_key(2053).has_value());  // 2052 makes 2051 kept keys
    EXPECT_EQ(state.message_keys().size(), 2000u);
    EXPECT_EQ(state.message_keys().front().iteration, 51u);
    EXPECT_EQ(state.message_keys().back().iteration, 2052u);

    auto cut = state.get_sender_key(50);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), (Error{Error::DuplicatedMessage{2054, 50}}));
    EXPECT_TRUE(state.get_sender_key(51).has_value());
}

TEST(SenderKeyState, CopiesShareKeptKeysUntilOneChanges) {
    auto state = state_at(0);
    ASSERT_TRUE(state.get_sender_key(5).has_value());
    const SenderKeyState before = state;
    auto copy = state;
    EXPECT_TRUE(copy.shares_message_keys_with(state));

    ASSERT_TRUE(copy.get_sender_key(2).has_value());
    EXPECT_FALSE(copy.shares_message_keys_with(state));
    EXPECT_EQ(state, before);
    EXPECT_EQ(kept_iterations(copy), (std::vector<std::uint32_t>{0, 1, 3, 4}));

    // A key of a later iteration needs no kept key and copies nothing.
    auto reader = state;
    ASSERT_TRUE(reader.get_sender_key(6).has_value());
    EXPECT_TRUE(reader.shares_message_keys_with(state));
}

TEST(SenderKeyState, TheChainEndsAtTheLastIteration) {
    auto state = state_at(u32_max - 1);
    auto key = state.get_sender_key(u32_max);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(),
              (Error{Error::InvalidState{"sender_chain_key_step", "Sender chain is too long"}}));
    // It got as far as the last iteration, keeping the key passed over.
    EXPECT_EQ(state.chain_key()->iteration, u32_max);
    EXPECT_EQ(kept_iterations(state), (std::vector<std::uint32_t>{u32_max - 1}));
    EXPECT_TRUE(state.get_sender_key(u32_max - 1).has_value());

    auto no_chain = SenderKeyState::from_parts(1, std::nullopt, std::nullopt, {});
    EXPECT_EQ(no_chain.get_sender_key(0).error(), Error{Error::InvalidSenderKeySession{}});
}

TEST(SenderKeyState, FastForwardMovesTheChainWithoutKeepingKeys) {
    auto stepped = state_at(10);
    ASSERT_TRUE(stepped.get_sender_key(2009).has_value());  // chain at 2010

    auto forwarded = state_at(10);
    ASSERT_TRUE(fast_forward_sender_chain(forwarded, 2010).has_value());
    EXPECT_EQ(forwarded.chain_key(), stepped.chain_key());
    EXPECT_TRUE(forwarded.message_keys().empty());

    auto too_far = state_at(10);
    auto refused = fast_forward_sender_chain(too_far, 2011);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (Error{Error::InvalidState{"fast_forward_sender_chain",
                                         "reserved sender-key iteration implausibly far ahead"}}));
    EXPECT_EQ(too_far.chain_key()->iteration, 10u);

    // Backwards or in place: nothing changes; no chain: nothing to do.
    auto behind = state_at(10);
    const auto chain = behind.chain_key();
    ASSERT_TRUE(fast_forward_sender_chain(behind, 3).has_value());
    ASSERT_TRUE(fast_forward_sender_chain(behind, 10).has_value());
    EXPECT_EQ(behind.chain_key(), chain);
    auto no_chain = SenderKeyState::from_parts(1, std::nullopt, std::nullopt, {});
    EXPECT_TRUE(fast_forward_sender_chain(no_chain, 5000).has_value());
}

// ---------------------------------------------------------------------------------------------
// SenderKeyRecord

class SenderKeyRecordTest : public ::testing::Test {
  protected:
    KeyPair signing = KeyPair::generate();

    void add(SenderKeyRecord& record, std::uint32_t chain_id, const KeyPair& key,
             std::uint32_t iteration = 0) {
        ASSERT_TRUE(record
                        .add_state(3, chain_id, iteration,
                                   pattern(static_cast<std::uint8_t>(chain_id)), key.public_key,
                                   key.private_key)
                        .has_value());
    }
    std::vector<std::uint32_t> chain_ids(const SenderKeyRecord& record) {
        std::vector<std::uint32_t> out;
        for (const auto& s : record.states()) out.push_back(s.chain_id());
        return out;
    }
};

TEST_F(SenderKeyRecordTest, AddStateKeepsFiveChainsNewestFirst) {
    SenderKeyRecord record;
    for (std::uint32_t id = 1; id <= 5; ++id) add(record, id, signing);
    EXPECT_EQ(chain_ids(record), (std::vector<std::uint32_t>{5, 4, 3, 2, 1}));
    add(record, 6, signing);
    EXPECT_EQ(chain_ids(record), (std::vector<std::uint32_t>{6, 5, 4, 3, 2}));
    EXPECT_EQ(record.state_for_chain_id(1), nullptr);
}

TEST_F(SenderKeyRecordTest, TheSameChainAndKeyMovesToTheFrontUnchanged) {
    SenderKeyRecord record;
    add(record, 1, signing);
    add(record, 2, signing);
    ASSERT_TRUE(record.states()[1].chain_key().has_value());
    ASSERT_TRUE(record.state_for_chain_id(1)->get_sender_key(3).has_value());
    const SenderKeyState moved = *record.state_for_chain_id(1);
    record.set_reserved_iteration(99);

    mivo_test_service::LogCapture logs;
    // A different iteration and chain key are ignored: the chain keeps its position and keys.
    ASSERT_TRUE(
        record.add_state(3, 1, 500, pattern(0x99), signing.public_key, std::nullopt).has_value());
    EXPECT_EQ(chain_ids(record), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(record.states().front(), moved);
    EXPECT_EQ(record.reserved_iteration(), 0u);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(SenderKeyRecordTest, TheSameChainWithAnotherKeyReplacesIt) {
    SenderKeyRecord record;
    add(record, 1, signing);
    add(record, 2, signing);
    mivo_test_service::LogCapture logs;
    const auto other = KeyPair::generate();
    add(record, 1, other, 40);
    EXPECT_EQ(chain_ids(record), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(record.states().front().signing_key_public(), other.public_key);
    EXPECT_EQ(record.states().front().chain_key()->iteration, 40u);
    EXPECT_EQ(logs.count(Level::Warn,
                         "Removed a matching chain_id (1) found with a different public key"),
              1u);
}

TEST_F(SenderKeyRecordTest, AFailedAddKeepsTheRemovalsOnly) {
    SenderKeyRecord record;
    add(record, 1, signing);
    add(record, 2, signing);
    auto failed =
        record.add_state(3, 1, 0, pattern(0, 31), KeyPair::generate().public_key, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), Error{Error::InvalidProtobufEncoding{}});
    EXPECT_EQ(chain_ids(record), (std::vector<std::uint32_t>{2}));
}

TEST_F(SenderKeyRecordTest, DistributionMessageOfTheNewestState) {
    SenderKeyRecord record;
    add(record, 9, signing, 12);
    auto message = record.distribution_message();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->key_id(), 9u);
    EXPECT_EQ(message->iteration(), 12u);
    EXPECT_EQ(bytes_of(message->chain_key()), pattern(9));
    EXPECT_EQ(message->signing_key(), signing.public_key);
    const auto expected =
        peer::sender_key_distribution(9, 12, pattern(9), signing.public_key.bytes());
    EXPECT_EQ(message->serialized(), expected);

    const Error invalid{Error::InvalidSenderKeySession{}};
    EXPECT_EQ(SenderKeyRecord{}.distribution_message().error(), invalid);
    SenderKeyRecord no_chain;
    no_chain.states().push_back(SenderKeyState::from_parts(1, std::nullopt, std::nullopt, {}));
    EXPECT_EQ(no_chain.distribution_message().error(), invalid);
    SenderKeyRecord short_key;
    SenderSigningKey key;
    key.public_bytes = pattern(5, 32);
    short_key.states().push_back(SenderKeyState::from_parts(1, SenderChainKey{0, {}}, key, {}));
    EXPECT_EQ(short_key.distribution_message().error(), invalid);
}

// ---------------------------------------------------------------------------------------------
// Stored form

Bytes varint(std::uint64_t v) {
    Bytes out;
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
Bytes field(std::uint32_t number, std::uint8_t wire_type, const Bytes& value) {
    Bytes out = varint(std::uint64_t{number} << 3 | wire_type);
    if (wire_type == 2) {
        const auto length = varint(value.size());
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A stored state: chain id, chain key at `iteration`, signing key, kept keys.
Bytes stored_state(std::uint32_t chain_id, std::uint32_t iteration, const Bytes& seed,
                   std::vector<std::pair<std::uint32_t, Bytes>> kept = {}) {
    Bytes public_key = pattern(0x60, 33);
    public_key[0] = 0x05;
    Bytes out = cat({field(1, 0, varint(chain_id)),
                     field(2, 2, cat({field(1, 0, varint(iteration)), field(2, 2, seed)})),
                     field(3, 2, field(1, 2, public_key))});
    for (const auto& [i, s] : kept)
        out = cat({out, field(4, 2, cat({field(1, 0, varint(i)), field(2, 2, s)}))});
    return out;
}

TEST_F(SenderKeyRecordTest, StoredFormRoundTripsWithStatesThenReservationThenToken) {
    SenderKeyRecord record;
    add(record, 1, signing);
    add(record, 2, signing, 7);
    ASSERT_TRUE(record.states().front().get_sender_key(10).has_value());

    const Bytes plain = record.serialize(token_a);
    EXPECT_EQ(plain, record.serialize());  // no reservation: neither field 100 nor 101
    auto back = SenderKeyRecord::deserialize(plain, token_a);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, record);
    EXPECT_EQ(back->serialize(), plain);

    record.set_reserved_iteration(300);
    const Bytes with_token = record.serialize(token_a);
    const Bytes without_token = record.serialize();
    EXPECT_EQ(without_token, cat({plain, Bytes{0xA0, 0x06, 0xAC, 0x02}}));
    EXPECT_EQ(with_token,
              cat({without_token, Bytes{0xAA, 0x06, 0x10}, Bytes(token_a.begin(), token_a.end())}));

    // The generated decoder reads the same states.
    const auto generated = corvana_proto::signal_proto::SenderKeyRecordStructure::decode(plain);
    ASSERT_TRUE(generated.has_value());
    EXPECT_EQ(corvana_proto::signal_proto::SenderKeyRecordStructure::encode_to_vec(*generated),
              plain);
}

TEST_F(SenderKeyRecordTest, OnlyTheFirstFiveStoredStatesAreRead) {
    Bytes stored;
    for (std::uint32_t id = 1; id <= 7; ++id)
        stored = cat({stored, field(1, 2, stored_state(id, 0, pattern(0)))});
    auto record = SenderKeyRecord::deserialize(stored);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(chain_ids(*record), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(SenderKeyRecord::deserialize(record->serialize())->states().size(), 5u);
}

TEST_F(SenderKeyRecordTest, ReservationFastForwardsUnlessTheSameWriterStoredIt) {
    const Bytes states = field(1, 2, stored_state(1, 500, pattern(0)));
    auto stored = [&](std::uint32_t reserved, std::optional<Bytes> token) {
        Bytes out = cat({states, field(100, 0, varint(reserved))});
        if (token) out = cat({out, field(101, 2, *token)});
        return out;
    };
    const Bytes a(token_a.begin(), token_a.end());
    SenderKeyState reference = state_at(500, pattern(0));
    ASSERT_TRUE(fast_forward_sender_chain(reference, 2500).has_value());

    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<WriterToken> reader;
        std::optional<std::uint32_t> chain_at;  // none: refused
    };
    Bytes a17 = a;
    a17.push_back(17);
    const Case cases[] = {
        {"another writer, 2,000 ahead", stored(2500, a), token_b, 2500},
        {"another writer, 2,500 ahead", stored(3000, a), token_b, std::nullopt},
        {"the same writer", stored(3000, a), token_a, 500},
        {"no reader token", stored(2500, a), std::nullopt, 2500},
        {"no stored token", stored(2500, std::nullopt), token_a, 2500},
        {"15-byte token", stored(2500, Bytes(a.begin(), a.end() - 1)), token_a, 2500},
        {"17-byte token", stored(2500, a17), token_a, 2500},
        {"two tokens", cat({stored(2500, a), field(101, 2, a)}), token_a, 2500},
        {"token as a varint", cat({stored(2500, std::nullopt), field(101, 0, varint(3))}), token_a,
         2500},
        {"token before a varint one", cat({stored(2500, a), field(101, 0, varint(3))}), token_a,
         2500},
        {"reservation behind the chain", stored(200, std::nullopt), token_a, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SenderKeyRecord::deserialize(c.bytes, c.reader);
        if (!c.chain_at) {
            ASSERT_FALSE(record.has_value());
            EXPECT_EQ(record.error(), (Error{Error::InvalidState{
                                          "fast_forward_sender_chain",
                                          "reserved sender-key iteration implausibly far ahead"}}));
            continue;
        }
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->states().front().chain_key()->iteration, *c.chain_at);
        if (*c.chain_at == 2500) {
            EXPECT_EQ(record->states().front().chain_key(), reference.chain_key());
        }
        EXPECT_FALSE(record->reservation_advanced());
        EXPECT_NE(record->reserved_iteration(), 0u);
    }

    // Only the newest state moves; a record without states keeps the reservation.
    const Bytes two =
        cat({states, field(1, 2, stored_state(2, 10, pattern(1))), field(100, 0, varint(600))});
    auto record = SenderKeyRecord::deserialize(two);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->states()[0].chain_key()->iteration, 600u);
    EXPECT_EQ(record->states()[1].chain_key()->iteration, 10u);
    auto empty = SenderKeyRecord::deserialize(field(100, 0, varint(9000)));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->reserved_iteration(), 9000u);
}

TEST_F(SenderKeyRecordTest, BadStoredFormsAreRefused) {
    const Bytes good = field(1, 2, stored_state(1, 0, pattern(0), {{3, pattern(1)}}));
    ASSERT_TRUE(SenderKeyRecord::deserialize(good).has_value());
    auto state_with = [](Bytes inner) { return field(1, 2, inner); };
    Bytes public_key = pattern(0x60, 33);
    public_key[0] = 0x05;

    struct Case {
        std::string name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"truncated", Bytes(good.begin(), good.end() - 1)},
        {"field 100 twice", cat({good, field(100, 0, varint(1)), field(100, 0, varint(2))})},
        {"field 100 as bytes", cat({good, field(100, 2, Bytes{1})})},
        {"field 100 past 32 bits", cat({good, field(100, 0, varint(0x1'0000'0000))})},
        {"wire type 6", cat({good, Bytes{0x0E}})},
        {"wire type 7", cat({good, Bytes{0x0F}})},
        {"field number 0", cat({good, Bytes{0x00, 0x01}})},
        {"truncated field 101", cat({good, Bytes{0xAA, 0x06, 0x10, 0x01}})},
        {"31-byte chain seed", state_with(stored_state(1, 0, pattern(0, 31)))},
        {"33-byte chain seed", state_with(stored_state(1, 0, pattern(0, 33)))},
        {"chain key without seed", state_with(field(2, 2, field(1, 0, varint(4))))},
        {"31-byte kept seed", state_with(stored_state(1, 9, pattern(0), {{3, pattern(1, 31)}}))},
        {"kept key without seed",
         state_with(cat({stored_state(1, 9, pattern(0)), field(4, 2, field(1, 0, varint(3)))}))},
        {"signing key of the wrong wire type", state_with(field(3, 0, varint(1)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SenderKeyRecord::deserialize(c.bytes);
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error(), Error{Error::InvalidProtobufEncoding{}});
    }

    // Unknown fields (groups included) are skipped; absent iterations read as 0; a bad seed in a
    // sixth state is never looked at.
    const Bytes group = Bytes{0xCB, 0x01, 0x08, 0x01, 0xCC, 0x01};  // field 25 as a group
    const Bytes relaxed = cat(
        {field(1, 2,
               cat({field(2, 2, field(2, 2, pattern(0))), field(4, 2, field(2, 2, pattern(1))),
                    field(9, 0, varint(1))})),
         group, field(1, 2, stored_state(2, 0, pattern(0))),
         field(1, 2, stored_state(3, 0, pattern(0))), field(1, 2, stored_state(4, 0, pattern(0))),
         field(1, 2, stored_state(5, 0, pattern(0))),
         field(1, 2, stored_state(6, 0, pattern(0, 3)))});
    auto record = SenderKeyRecord::deserialize(relaxed);
    ASSERT_TRUE(record.has_value()) << record.error().to_string();
    EXPECT_EQ(record->states().size(), 5u);
    const auto& first = record->states().front();
    EXPECT_FALSE(first.stored_chain_id().has_value());
    EXPECT_EQ(first.chain_id(), 0u);
    EXPECT_EQ(first.chain_key()->iteration, 0u);
    EXPECT_EQ(kept_iterations(first), (std::vector<std::uint32_t>{0}));
    EXPECT_FALSE(first.signing_key().has_value());
}

}  // namespace
}  // namespace corvana_signal
