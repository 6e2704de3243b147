#include "corvana_signal/protocol/group_cipher.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "peer/peer.hpp"
#include "peer/sender_keys.hpp"
#include "sender_key_store.hpp"
#include "test_bytes.hpp"

namespace corvana_signal {
namespace {

using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;
using corvana_runtime::log::Level;
using test::FixedRng;
using test::TestSenderKeyStore;

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

Bytes pattern(std::uint8_t first, std::size_t n = 32) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}
Bytes text(std::string_view t) {
    return {t.begin(), t.end()};
}
std::array<std::uint8_t, 64> nonce(std::uint8_t fill) {
    std::array<std::uint8_t, 64> out{};
    out.fill(fill);
    return out;
}

class GroupCipherTest : public ::testing::Test {
  protected:
    corvana_runtime::TestRuntime runtime;
    TestSenderKeyStore store;
    const SenderKeyName own = SenderKeyName::create("120363@g.us", "111@lid.0");
    const SenderKeyName theirs = SenderKeyName::create("120363@g.us", "222@lid.0");

    // A sender on the peer's side with a fresh signing key pair.
    peer::SenderChain peer_chain(std::uint32_t chain_id, std::uint32_t iteration = 0) {
        const auto pair = KeyPair::generate();
        return peer::SenderChain{chain_id, iteration, pattern(static_cast<std::uint8_t>(chain_id)),
                                 pair.public_key.bytes(), pair.private_key.bytes()};
    }

    SignalResult<SenderKeyDistributionMessage> create(Rng& rng) {
        return runtime.block_on(group_cipher::create_distribution_message(own, store, rng));
    }
    SignalResult<SenderKeyDistributionMessage> create() { return create(system_rng()); }
    SignalResult<void> process(const SenderKeyName& name, std::span<const std::uint8_t> bytes) {
        auto message = SenderKeyDistributionMessage::deserialize(bytes);
        if (!message) return std::unexpected(message.error());
        return runtime.block_on(group_cipher::process_distribution_message(name, *message, store));
    }
    SignalResult<Bytes> encrypt(std::span<const std::uint8_t> plaintext, Rng& rng) {
        return runtime.block_on(group_cipher::encrypt(own, plaintext, store, rng));
    }
    SignalResult<Bytes> encrypt(std::span<const std::uint8_t> plaintext) {
        return encrypt(plaintext, system_rng());
    }
    SignalResult<Bytes> decrypt(std::span<const std::uint8_t> message,
                                const SenderKeyName* name = nullptr) {
        return runtime.block_on(group_cipher::decrypt(message, name ? *name : theirs, store));
    }
    Bytes stored(const SenderKeyName& name) { return store.stored[std::string(name.text())]; }
};

// ---------------------------------------------------------------------------------------------
// With the peer

TEST_F(GroupCipherTest, ThePeerReadsOurDistributionAndMessages) {
    auto distribution = create();
    ASSERT_TRUE(distribution.has_value());
    const auto parsed = peer::parse_sender_key_distribution(distribution->serialized());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->iteration, 0u);
    EXPECT_LT(parsed->id, 0x8000'0000u);
    const peer::SenderChain chain{parsed->id, parsed->iteration, parsed->chain_key,
                                  parsed->signing_key, std::nullopt};

    for (const auto& plaintext : {text("first"), Bytes{}, Bytes(1024, 0x5A), text("fourth")}) {
        auto message = encrypt(plaintext);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(chain.decrypt(*message), plaintext);
    }
    // A distribution made later carries the chain where it now stands.
    auto later = create();
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->iteration(), 4u);
    EXPECT_EQ(later->key_id(), parsed->id);
}

TEST_F(GroupCipherTest, WeReadThePeersMessagesInAnyOrder) {
    const auto chain = peer_chain(42);
    ASSERT_TRUE(process(theirs, chain.distribution()).has_value());
    std::vector<Bytes> messages;
    for (std::uint32_t i = 0; i < 8; ++i)
        messages.push_back(chain.encrypt(i, text("message " + std::to_string(i)),
                                         nonce(static_cast<std::uint8_t>(i))));
    for (std::uint32_t i : {5u, 0u, 7u, 3u, 1u, 2u, 6u, 4u}) {
        SCOPED_TRACE(i);
        auto plaintext = decrypt(messages[i]);
        ASSERT_TRUE(plaintext.has_value()) << plaintext.error().to_string();
        EXPECT_EQ(*plaintext, text("message " + std::to_string(i)));
    }
    auto again = decrypt(messages[3]);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), (Error{Error::DuplicatedMessage{8, 3}}));
}

TEST_F(GroupCipherTest, SignaturesAndMessageBytesMatchThePeerByteForByte) {
    // Our own chain, from fixed randomness: chain id, chain key, signing key.
    FixedRng setup(pattern(0x10, 200));
    ASSERT_TRUE(create(setup).has_value());
    const auto record = store.read(own);
    const auto& state = record->states().front();
    const auto private_key = state.signing_key_private();
    ASSERT_TRUE(private_key.has_value());
    const peer::SenderChain chain{
        state.chain_id(), 0,
        Bytes(state.chain_key()->seed.bytes.begin(), state.chain_key()->seed.bytes.end()),
        state.signing_key_public()->bytes(), private_key->bytes()};

    FixedRng signing(Bytes(64, 0x77));
    auto message = encrypt(text("same bytes"), signing);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, chain.encrypt(0, text("same bytes"), nonce(0x77)));
    // Frozen: the distribution and the message made from this randomness.
    EXPECT_EQ(test::to_hex(record->distribution_message()->serialized()),
              "33088891a44c10001a201415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132"
              "33222105dd4ce872dcf9af7b11990880fd6c5986e643131b90d4a69f75ef7c76a1213d39");
    EXPECT_EQ(test::to_hex(*message),
              "33088891a44c10001a103b98c8b69314f139bd0d50cd7496856f08b3b1c221dc43ed559ed730414a09"
              "a9e0c98693214ad2df38fa0fab3cf40751f8b3bedd05896c03a89f48a749b1e7f39823697362dcf69c"
              "7e1d7f7559b60e81");

    // Each side checks the other's signatures.
    const auto parsed = SenderKeyMessage::deserialize(chain.encrypt(1, text("x"), nonce(1)));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->verify_signature(*state.signing_key_public()));
    const auto ours = peer::parse_sender_key_message(*message);
    EXPECT_TRUE(peer::xeddsa_verify(chain.signing_public, ours->signed_part, ours->signature));
    auto flipped = ours->signature;
    flipped[63] ^= 0x80;
    EXPECT_FALSE(peer::xeddsa_verify(chain.signing_public, ours->signed_part, flipped));
}

TEST_F(GroupCipherTest, DistributionMessagesBothWays) {
    ASSERT_TRUE(create().has_value());
    auto ours = create();
    // The peer's view of our chain, handed back to us under another name, reads our messages.
    const SenderKeyName mirror = SenderKeyName::create("120363@g.us", "111@lid.1");
    const auto parsed = peer::parse_sender_key_distribution(ours->serialized());
    ASSERT_TRUE(
        process(mirror, peer::sender_key_distribution(parsed->id, parsed->iteration,
                                                      parsed->chain_key, parsed->signing_key))
            .has_value());
    auto message = encrypt(text("to myself"));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(decrypt(*message, &mirror), text("to myself"));

    // A received chain has no private key: it cannot be used to send.
    const auto chain = peer_chain(3);
    ASSERT_TRUE(process(own, chain.distribution()).has_value());
    const Bytes before = stored(own);
    auto refused = encrypt(text("no"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error{Error::InvalidSenderKeySession{}});
    EXPECT_EQ(stored(own), before);
}

// ---------------------------------------------------------------------------------------------
// Our own chain

TEST_F(GroupCipherTest, CreatingMakesOneChainWithA31BitId) {
    FixedRng rng(Bytes(100, 0xFF));
    mivo_test_service::LogCapture logs;
    auto first = create(rng);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->key_id(), 0x7FFF'FFFFu);
    EXPECT_EQ(first->iteration(), 0u);
    EXPECT_EQ(logs.count(Level::Debug, "Creating SenderKey with chain ID 2147483647"), 1u);
    EXPECT_EQ(store.writes, 1);

    auto second = create();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->serialized(), first->serialized());
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(store.read(own)->states().size(), 1u);
}

TEST_F(GroupCipherTest, EncryptingKeepsTheReservation64Ahead) {
    ASSERT_TRUE(create().has_value());
    struct Step {
        std::uint32_t iteration;
        std::uint32_t reserved;
        bool advanced;
    };
    const Step steps[] = {{0, 64, true}, {1, 64, false}, {63, 64, false}, {64, 128, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.iteration);
        auto record = *store.read(own);
        auto& state = record.states().front();
        // Move our chain to the iteration under test.
        state.set_chain_key(SenderChainKey{step.iteration, state.chain_key()->seed});
        record.set_reserved_iteration(step.iteration == 0 ? 0 : record.reserved_iteration());
        store.put(own, record);

        auto message = encrypt(text("m"));
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(SenderKeyMessage::deserialize(*message)->iteration(), step.iteration);
        EXPECT_EQ(store.read(own)->reserved_iteration(), step.reserved);
        EXPECT_EQ(store.last_advanced, step.advanced);
        EXPECT_EQ(store.read(own)->states().front().chain_key()->iteration, step.iteration + 1);
    }
}

TEST_F(GroupCipherTest, TheReservationStopsAtTheLastIteration) {
    ASSERT_TRUE(create().has_value());
    auto record = *store.read(own);
    const auto seed = record.states().front().chain_key()->seed;
    record.states().front().set_chain_key(SenderChainKey{u32_max - 5, seed});
    store.put(own, record);
    ASSERT_TRUE(encrypt(text("m")).has_value());
    EXPECT_EQ(store.read(own)->reserved_iteration(), u32_max);

    // At the last iteration nothing more can be sent, and nothing is written.
    record = *store.read(own);
    record.states().front().set_chain_key(SenderChainKey{u32_max, seed});
    store.put(own, record);
    const Bytes before = stored(own);
    const int writes = store.writes;
    auto refused = encrypt(text("m"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (Error{Error::InvalidState{"sender_chain_key_step", "Sender chain is too long"}}));
    EXPECT_EQ(stored(own), before);
    EXPECT_EQ(store.writes, writes);
}

TEST_F(GroupCipherTest, AnotherWriterSkipsIterationsThatMayHaveBeenUsed) {
    ASSERT_TRUE(create().has_value());
    ASSERT_TRUE(encrypt(text("m")).has_value());  // iteration 0, reservation 64
    ASSERT_TRUE(encrypt(text("m")).has_value());  // iteration 1

    // The same bytes read by a writer with another token: iterations up to 64 may have been
    // used by the writer that never saved them.
    TestSenderKeyStore other;
    other.writer[0] ^= 0xFF;
    other.stored = store.stored;
    auto message = runtime.block_on(group_cipher::encrypt(own, text("m"), other, system_rng()));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(SenderKeyMessage::deserialize(*message)->iteration(), 64u);
    EXPECT_EQ(other.read(own)->reserved_iteration(), 128u);

    // The original writer goes on where it stood.
    auto own_next = encrypt(text("m"));
    EXPECT_EQ(SenderKeyMessage::deserialize(*own_next)->iteration(), 2u);
}

TEST_F(GroupCipherTest, EncryptWithoutAUsableRecord) {
    auto missing = encrypt(text("m"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              (Error{Error::NoSenderKeyState{
                  "no sender key record for group 120363@g.us sender 111@lid.0"}}));
    EXPECT_EQ(missing.error().to_string(),
              "no sender key state: no sender key record for group 120363@g.us sender 111@lid.0");

    store.put(own, SenderKeyRecord{});
    EXPECT_EQ(encrypt(text("m")).error(), Error{Error::InvalidSenderKeySession{}});
    SenderKeyRecord no_chain;
    no_chain.states().push_back(SenderKeyState::from_parts(1, std::nullopt, std::nullopt, {}));
    store.put(own, no_chain);
    EXPECT_EQ(encrypt(text("m")).error(), Error{Error::InvalidSenderKeySession{}});
    EXPECT_EQ(store.writes, 0);
}

// ---------------------------------------------------------------------------------------------
// Receiving

TEST_F(GroupCipherTest, FiveChainsPerSender) {
    std::vector<peer::SenderChain> chains;
    for (std::uint32_t id = 1; id <= 6; ++id) {
        chains.push_back(peer_chain(id));
        ASSERT_TRUE(process(theirs, chains.back().distribution()).has_value());
    }
    EXPECT_EQ(store.read(theirs)->states().size(), 5u);
    for (std::uint32_t id = 2; id <= 6; ++id)
        EXPECT_EQ(decrypt(chains[id - 1].encrypt(0, text("x"), nonce(0))), text("x"));

    mivo_test_service::LogCapture logs;
    auto dropped = decrypt(chains[0].encrypt(0, text("x"), nonce(0)));
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(),
              (Error{Error::NoSenderKeyState{
                  "no sender key state for chain id 1 (known chain IDs: [6, 5, 4, 3, 2])"}}));
    EXPECT_EQ(logs.count(Level::Debug,
                         "SenderKey could not find chain ID 1 (known chain IDs: [6, 5, 4, 3, 2])"),
              1u);
}

TEST_F(GroupCipherTest, AnUnknownChainNamesTheKnownOnesInOrder) {
    const auto five = peer_chain(5);
    const auto three = peer_chain(3);
    ASSERT_TRUE(process(theirs, five.distribution()).has_value());
    ASSERT_TRUE(process(theirs, three.distribution()).has_value());
    const auto seven = peer_chain(7);
    auto refused = decrypt(seven.encrypt(0, text("x"), nonce(0)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "no sender key state: no sender key state for chain id 7 (known chain IDs: [3, 5])");

    auto no_record = decrypt(seven.encrypt(0, text("x"), nonce(0)), &own);
    EXPECT_EQ(no_record.error(),
              (Error{Error::NoSenderKeyState{
                  "no sender key record for group 120363@g.us sender 111@lid.0"}}));
}

TEST_F(GroupCipherTest, JumpsOf2000AndNoFurther) {
    const auto chain = peer_chain(9, 100);
    ASSERT_TRUE(process(theirs, chain.distribution()).has_value());
    const Bytes before = stored(theirs);
    auto refused = decrypt(chain.encrypt(2101, text("x"), nonce(0)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (Error{Error::InvalidMessage{CiphertextMessageType::SenderKey,
                                           "message from too far into the future"}}));
    EXPECT_EQ(stored(theirs), before);

    EXPECT_EQ(decrypt(chain.encrypt(2100, text("far"), nonce(0))), text("far"));
    EXPECT_EQ(store.read(theirs)->states().front().message_keys().size(), 2000u);
    EXPECT_EQ(decrypt(chain.encrypt(100, text("first"), nonce(0))), text("first"));
}

// Every failure leaves the stored record byte for byte as it was, and writes nothing.
TEST_F(GroupCipherTest, FailuresLeaveTheRecordUntouched) {
    const auto chain = peer_chain(4);
    ASSERT_TRUE(process(theirs, chain.distribution()).has_value());
    ASSERT_TRUE(decrypt(chain.encrypt(3, text("x"), nonce(0))).has_value());
    const Bytes before = stored(theirs);
    const int writes = store.writes;

    auto good = chain.encrypt(5, text("x"), nonce(0));
    auto bad_signature = good;
    bad_signature[bad_signature.size() - 40] ^= 0x01;
    auto other_signer = peer_chain(4);
    other_signer.start_chain_key = chain.start_chain_key;
    // Ciphertexts the chain's key cannot decrypt: unaligned, and bad padding.
    const auto key = peer::sender_message_key(chain.message_seed(6));
    Bytes bad_padding = peer::cbc_encrypt(key.cipher_key, key.iv, Bytes(16, 0x20));
    bad_padding.resize(16);

    struct Case {
        std::string name;
        Bytes message;
        Error error;
    };
    const Case cases[] = {
        {"empty", {}, Error{Error::CiphertextMessageTooShort{0}}},
        {"8 bytes", Bytes(8, 0x33), Error{Error::CiphertextMessageTooShort{8}}},
        {"9 bytes", Bytes(9, 0x33), Error{Error::CiphertextMessageTooShort{9}}},
        {"64 bytes", Bytes(64, 0x33), Error{Error::CiphertextMessageTooShort{64}}},
        {"65 bytes", Bytes(65, 0x33), Error{Error::InvalidProtobufEncoding{}}},
        {"version 2",
         [&] {
             auto m = good;
             m[0] = 0x23;
             return m;
         }(),
         Error{Error::LegacyCiphertextVersion{2}}},
        {"version 4",
         [&] {
             auto m = good;
             m[0] = 0x43;
             return m;
         }(),
         Error{Error::UnrecognizedCiphertextVersion{4}}},
        {"version 5",
         [&] {
             auto m = good;
             m[0] = 0x53;
             return m;
         }(),
         Error{Error::UnrecognizedCiphertextVersion{5}}},
        {"empty ciphertext", peer::sender_key_message(4, 6, {}, *chain.signing_private, nonce(0)),
         Error{Error::InvalidMessage{CiphertextMessageType::SenderKey, "decryption failed"}}},
        {"bad signature", bad_signature, Error{Error::SignatureValidationFailed{}}},
        {"another signer", other_signer.encrypt(5, text("x"), nonce(0)),
         Error{Error::SignatureValidationFailed{}}},
        {"already used", chain.encrypt(3, text("x"), nonce(0)),
         Error{Error::DuplicatedMessage{4, 3}}},
        {"unaligned ciphertext",
         peer::sender_key_message(4, 6, Bytes(15, 1), *chain.signing_private, nonce(0)),
         Error{Error::InvalidMessage{CiphertextMessageType::SenderKey, "decryption failed"}}},
        {"bad padding",
         peer::sender_key_message(4, 6, bad_padding, *chain.signing_private, nonce(0)),
         Error{Error::InvalidMessage{CiphertextMessageType::SenderKey, "decryption failed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mivo_test_service::LogCapture logs;
        auto result = decrypt(c.message);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error) << result.error().to_string();
        EXPECT_EQ(stored(theirs), before);
        EXPECT_EQ(store.writes, writes);
        if (std::holds_alternative<Error::InvalidMessage>(c.error.kind)) {
            EXPECT_EQ(logs.count(Level::Error, "sender key decryption failed: failed to decrypt"),
                      1u);
        }
    }
    EXPECT_EQ(decrypt(good), text("x"));
}

TEST_F(GroupCipherTest, AChainWithoutAUsableSigningKeyIsAnInvalidSession) {
    SenderSigningKey key;
    key.public_bytes = pattern(5, 32);
    SenderKeyRecord record;
    record.states().push_back(SenderKeyState::from_parts(4, SenderChainKey{0, {}}, key, {}));
    store.put(theirs, record);
    const auto chain = peer_chain(4);
    EXPECT_EQ(decrypt(chain.encrypt(0, text("x"), nonce(0))).error(),
              Error{Error::InvalidSenderKeySession{}});
}

TEST_F(GroupCipherTest, ADistributionWithABadChainKeyIsNotStored) {
    const auto chain = peer_chain(4);
    ASSERT_TRUE(process(theirs, chain.distribution()).has_value());
    const Bytes before = stored(theirs);
    // The codec refuses such a message; a record refuses it all the same.
    SenderKeyRecord record = *store.read(theirs);
    auto added =
        record.add_state(3, 5, 0, pattern(0, 31), KeyPair::generate().public_key, std::nullopt);
    EXPECT_EQ(added.error(), Error{Error::InvalidProtobufEncoding{}});
    Bytes wrong = chain.distribution();
    wrong[wrong.size() - 33] = 0x06;  // the signing key's type byte
    EXPECT_EQ(process(theirs, wrong).error(), Error{Error::BadKeyType{6}});
    EXPECT_EQ(stored(theirs), before);
}

TEST_F(GroupCipherTest, StoreFailuresComeBackAsTheyAre) {
    const Error failure{Error::InvalidState{"test", "store failed"}};
    const auto chain = peer_chain(4);
    ASSERT_TRUE(process(theirs, chain.distribution()).has_value());
    store.store_failure = failure;
    EXPECT_EQ(decrypt(chain.encrypt(0, text("x"), nonce(0))).error(), failure);
    EXPECT_EQ(process(theirs, peer_chain(5).distribution()).error(), failure);
    EXPECT_EQ(create().error(), failure);
    store.store_failure.reset();
    store.load_failure = failure;
    EXPECT_EQ(decrypt(chain.encrypt(0, text("x"), nonce(0))).error(), failure);
    EXPECT_EQ(encrypt(text("x")).error(), failure);
    store.load_failure.reset();
    // Nothing was lost: the first message still decrypts.
    EXPECT_EQ(decrypt(chain.encrypt(0, text("x"), nonce(0))), text("x"));
}

TEST_F(GroupCipherTest, ProcessingLogsTheSenderAndChain) {
    mivo_test_service::LogCapture logs;
    ASSERT_TRUE(process(theirs, peer_chain(12).distribution()).has_value());
    EXPECT_EQ(logs.count(Level::Debug,
                         "Processing SenderKey distribution for group 120363@g.us "
                         "from sender 222@lid.0 with chain ID 12"),
              1u);
}

}  // namespace
}  // namespace corvana_signal
