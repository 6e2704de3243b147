#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decrypt_fixture.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using namespace corvana_signal;
using corvana_signal::test::DecryptFixture;
using Error = SignalProtocolError;
using Type = CiphertextMessageType;
using Bytes = std::vector<std::uint8_t>;
using corvana_runtime::log::Level;

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

SignalMessage whisper(const Bytes& bytes) { return *SignalMessage::deserialize(bytes); }

class DecryptTransactionTest : public DecryptFixture {
  protected:
    SignalResult<DecryptTransaction> attempt(SessionRecord& record, const SignalMessage& message,
                                             Type type = Type::Whisper) {
        return session_cipher::decrypt_from_record(address, record, DecryptInput::borrowed(message), type,
                                                   system_rng());
    }

    // The library's record after `count` peer sessions, each started by its own pre-key message:
    // the last is current, the earlier ones archived newest first. Each session is answered once
    // so that the peer's next message steps the ratchet.
    std::vector<peer::RatchetSession> sessions_in_record(int count) {
        std::vector<peer::RatchetSession> peers;
        for (int i = 0; i < count; ++i) {
            peers.push_back(peer_initiates(i % 2 == 0));
            EXPECT_TRUE(decrypt(Type::PreKey, peers.back().encrypt(text("start"))).has_value());
            auto reply = encrypt(text("r"));
            EXPECT_TRUE(peers.back().decrypt(reply->serialized()).has_value());
        }
        return peers;
    }
};

TEST_F(DecryptTransactionTest, InOrderMessagesAdvanceTheChainAtCommit) {
    auto peer = established();
    const auto m0 = whisper(peer.encrypt(text("0")));
    ASSERT_TRUE(decrypt(Type::Whisper, Bytes(m0.serialized().begin(), m0.serialized().end())).has_value());
    auto record = stored();
    const auto chain_index = [&] { return record.current_state()->structure().receiver_chains.back().chain_key->index; };
    const auto start = *chain_index();
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const auto before = record.serialize();
        auto transaction = attempt(record, whisper(peer.encrypt(text(std::to_string(i)))));
        ASSERT_TRUE(transaction.has_value()) << transaction.error().to_string();
        EXPECT_EQ(record.serialize(), before);  // nothing changes before the commit
        EXPECT_EQ(std::move(*transaction).commit(), text(std::to_string(i)));
        EXPECT_EQ(*chain_index(), start + static_cast<std::uint32_t>(i));
    }
    EXPECT_FALSE(record.current_state()->structure().pending_pre_key.has_value());
}

// Dropping a transaction leaves the record byte for byte as it was, on every path.
TEST_F(DecryptTransactionTest, DroppedTransactionsLeaveTheRecord) {
    auto peers = sessions_in_record(3);
    auto& newest = peers.back();
    const auto ratchet = whisper(newest.encrypt(text("new chain")));  // current state, ratchet step
    const auto skipped = whisper(newest.encrypt(text("skipped")));
    const auto ahead = whisper(newest.encrypt(text("ahead")));
    const auto archived = whisper(peers.front().encrypt(text("archived")));  // archived state 1

    auto record = stored();
    const auto before = record.serialize();
    for (const auto* message : {&ratchet, &archived}) {
        auto transaction = attempt(record, *message);
        ASSERT_TRUE(transaction.has_value()) << transaction.error().to_string();
    }
    EXPECT_EQ(record.serialize(), before);

    ASSERT_FALSE(attempt(record, ratchet)->is_previous());
    EXPECT_EQ(record.serialize(), before);
    {
        auto committed = attempt(record, ratchet);
        ASSERT_TRUE(committed.has_value());
        std::move(*committed).commit();
    }
    const auto after_ratchet = record.serialize();
    for (const auto* message : {&ahead, &skipped}) {  // snapshot path within a chain
        auto transaction = attempt(record, *message);
        ASSERT_TRUE(transaction.has_value());
    }
    EXPECT_EQ(record.serialize(), after_ratchet);
}

// Archived state 2 decrypts and is committed: it becomes current, the former current is archived
// at the front and its old entry is gone.
TEST_F(DecryptTransactionTest, CommittedArchivedStateBecomesCurrent) {
    auto peers = sessions_in_record(4);
    auto record = stored();
    ASSERT_EQ(record.previous_states().size(), 3u);
    // Archived with its sending chain moved up to the reservation its messages may have used.
    auto former = *record.current_state();
    ASSERT_NE(record.reserved_sender_index(), 0u);
    former.apply_reservation(record.reserved_sender_index());
    const auto former_current = encode_state(former);
    const auto archived = record.previous_states();
    const auto message = whisper(peers.front().encrypt(text("oldest")));

    auto transaction = attempt(record, message);
    ASSERT_TRUE(transaction.has_value()) << transaction.error().to_string();
    ASSERT_TRUE(transaction->is_previous());
    EXPECT_EQ(record.previous_states().size(), 2u);  // held by the transaction meanwhile
    EXPECT_EQ(std::move(*transaction).commit(), text("oldest"));

    ASSERT_EQ(record.previous_states().size(), 3u);
    EXPECT_EQ(record.previous_states()[0], former_current);
    EXPECT_EQ(record.previous_states()[1], archived[0]);
    EXPECT_EQ(record.previous_states()[2], archived[1]);
    EXPECT_EQ(record.reserved_sender_index(), 0u);
}

TEST_F(DecryptTransactionTest, ReservationAfterCommit) {
    struct Case {
        std::uint32_t reserved;
        bool ratchet;
        std::uint32_t after;
    };
    const Case cases[] = {
        {1000, true, 64},     // a ratchet step starts a new sending chain at 0
        {30, true, 30},       // a decryption never raises it
        {1000, false, 1000},  // out of order in a known chain: no new sending chain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reserved);
        auto peer = established();
        const auto first = whisper(peer.encrypt(text("a")));
        (void)peer.encrypt(text("b"));
        const auto third = whisper(peer.encrypt(text("c")));
        auto record = stored();
        if (!c.ratchet) std::move(*attempt(record, first)).commit();
        record.set_reserved_sender_index(c.reserved);
        auto transaction = attempt(record, c.ratchet ? first : third);
        ASSERT_TRUE(transaction.has_value());
        ASSERT_FALSE(transaction->is_previous());
        std::move(*transaction).commit();
        EXPECT_EQ(record.reserved_sender_index(), c.after);
    }
}

// An archived state installed after a ratchet step replaces the reservation's chain: 0; without one
// the reservation carries over.
TEST_F(DecryptTransactionTest, ArchivedStateReservation) {
    for (const bool ratchet : {true, false}) {
        SCOPED_TRACE(ratchet);
        sessions->stored.clear();
        auto older = peer_initiates();
        ASSERT_TRUE(decrypt(Type::PreKey, older.encrypt(text("start"))).has_value());
        const auto same_chain = peer::parse_pre_key_message(older.encrypt(text("same chain")))->message;
        if (ratchet) {
            auto reply = encrypt(text("r"));
            ASSERT_TRUE(older.decrypt(reply->serialized()).has_value());
        }
        auto newer = peer_initiates(false);
        ASSERT_TRUE(decrypt(Type::PreKey, newer.encrypt(text("newer"))).has_value());
        const auto message = ratchet ? whisper(older.encrypt(text("next chain"))) : whisper(same_chain);

        auto record = stored();
        ASSERT_EQ(record.previous_states().size(), 1u);
        record.set_reserved_sender_index(500);
        auto transaction = attempt(record, message);
        ASSERT_TRUE(transaction.has_value()) << transaction.error().to_string();
        ASSERT_TRUE(transaction->is_previous());
        std::move(*transaction).commit();
        EXPECT_EQ(record.reserved_sender_index(), ratchet ? 0u : 500u);
        EXPECT_EQ(record.previous_states().size(), 1u);
    }
}

// A closed chain (its key gone, its index kept) at index 11 with a kept key for counter 7.
TEST_F(DecryptTransactionTest, ClosedChain) {
    auto peer = established();
    std::vector<SignalMessage> sent;
    for (int i = 0; i <= 12; ++i) sent.push_back(whisper(peer.encrypt(text(std::to_string(i)))));
    ASSERT_TRUE(decrypt(Type::Whisper, Bytes(sent[10].serialized().begin(), sent[10].serialized().end())).has_value());
    auto record = stored();
    auto& chain = record.current_state()->structure().receiver_chains.back();
    ASSERT_EQ(chain.chain_key->index, 11u);
    chain.chain_key->key.reset();

    auto seven = attempt(record, sent[7]);
    ASSERT_TRUE(seven.has_value()) << seven.error().to_string();
    EXPECT_EQ(std::move(*seven).commit(), text("7"));

    struct Case {
        int counter;
        Error attempt_error;
    };
    const Case cases[] = {
        {7, Error{Error::DuplicatedMessage{11, 7}}},
        {11, Error{Error::InvalidSessionStructure{"receiver chain is closed"}}},
        {12, Error{Error::InvalidSessionStructure{"receiver chain is closed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        auto state = *record.current_state();
        auto outcome = session_cipher::decrypt_with_state(CurrentOrPrevious::Current, state,
                                                          DecryptInput::borrowed(sent[c.counter]), Type::Whisper,
                                                          address, system_rng());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.attempt_error);
        EXPECT_EQ(encode_state(state), encode_state(*record.current_state()));
    }
    auto closed = attempt(record, sent[12]);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), (Error{Error::InvalidMessage{Type::Whisper, "decryption failed"}}));
}

TEST_F(DecryptTransactionTest, StateWithoutVersionCountsAsTwo) {
    auto peer = established();
    const auto message = whisper(peer.encrypt(text("v3")));
    auto state = *stored().current_state();
    state.structure().session_version.reset();
    auto outcome = session_cipher::decrypt_with_state(CurrentOrPrevious::Current, state, DecryptInput::borrowed(message),
                                                      Type::Whisper, address, system_rng());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), (Error{Error::UnrecognizedMessageVersion{3}}));
    state.structure().session_version = 3;
    EXPECT_TRUE(session_cipher::decrypt_with_state(CurrentOrPrevious::Current, state, DecryptInput::borrowed(message),
                                                   Type::Whisper, address, system_rng())
                    .has_value());
}

TEST_F(DecryptTransactionTest, DuplicateTriesEveryStateAndSaysItIsAReplay) {
    auto peers = sessions_in_record(3);
    const auto bytes = peers.back().encrypt(text("once"));
    ASSERT_TRUE(decrypt(Type::Whisper, bytes).has_value());
    auto record = stored();
    const auto before = record.serialize();
    mivo_test_service::LogCapture capture;
    auto again = attempt(record, whisper(bytes));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), (Error{Error::DuplicatedMessage{1, 0}}));
    EXPECT_EQ(capture.count(Level::Debug,
                            "Replayed message from 555@lid.0: chain recognized, counter 0 already consumed (chain 1, 2 "
                            "previous states). Expected when a reconnect redelivers a message whose ack the server "
                            "never saw."),
              1u);
    EXPECT_EQ(record.serialize(), before);
    // Inside a pre-key message the duplicate stops at the current state.
    mivo_test_service::LogCapture second;
    auto as_pre_key = attempt(record, whisper(bytes), Type::PreKey);
    ASSERT_FALSE(as_pre_key.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::DuplicatedMessage>(as_pre_key.error().kind));
    EXPECT_EQ(second.count(Level::Debug, "Replayed message from"), 0u);
}

TEST_F(DecryptTransactionTest, UndecodableArchivedEntryEndsTheWalk) {
    auto peers = sessions_in_record(3);
    auto record = stored();
    ASSERT_EQ(record.previous_states().size(), 2u);
    const auto first_archived = record.previous_states()[0];
    // Replace the second archived entry with bytes that do not decode.
    SessionRecord broken;
    broken.current_state() = record.current_state();
    broken.restore_previous_bytes(0, first_archived);
    broken.restore_previous_bytes(1, Bytes{0x0A, 0x05, 0x01});
    const auto message = whisper(peers.front().encrypt(text("lost")));
    auto outcome = attempt(broken, message);
    ASSERT_FALSE(outcome.has_value());
    ASSERT_EQ(broken.previous_states().size(), 1u);
    EXPECT_EQ(broken.previous_states()[0], first_archived);
}

TEST_F(DecryptTransactionTest, FailureDescription) {
    auto peer = established();
    auto record = stored();
    ASSERT_EQ(record.current_state()->structure().receiver_chains.size(), 1u);
    const auto message = whisper(peer.encrypt(text("m")));
    const Error bad_mac{Error::BadMac{Type::Whisper}};
    const auto ratchet_hex = corvana_runtime::hex_text(message.sender_ratchet_key().bytes());
    const auto chain = record.current_state()->receiver_chain_info().front();
    const std::string expected =
        "Message from 555@lid.0 failed to decrypt; sender ratchet public key " + ratchet_hex +
        " message counter 0\nCandidate session 0 failed with 'MAC verification failed for Whisper message', had 1 "
        "receiver chains\nReceiver chain with sender ratchet public key " +
        corvana_runtime::hex_text(chain.ratchet_key) + " chain key index " + std::to_string(*chain.index);
    EXPECT_EQ(session_cipher::describe_decrypt_failure(address, std::span(&bad_mac, 1), record, message), expected);

    // Three archived states and one error: the archived candidates are described without one.
    sessions->stored.clear();
    sessions_in_record(4);
    const auto full = session_cipher::describe_decrypt_failure(address, std::span(&bad_mac, 1), stored(), message);
    EXPECT_NE(full.find("\nCandidate session 0 failed with"), std::string::npos);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(full.find("\nCandidate session " + std::to_string(i) + " had 1 receiver chains"), std::string::npos);
    EXPECT_EQ(full.find("No current session"), std::string::npos);
    EXPECT_EQ(session_cipher::describe_decrypt_failure(address, {}, SessionRecord{}, message),
              "Message from 555@lid.0 failed to decrypt; sender ratchet public key " + ratchet_hex +
                  " message counter 0\nNo current session");
}

// Stored states that are damaged in one field: each attempt fails with that field's error, never
// a crash, and leaves the state as it was.
TEST_F(DecryptTransactionTest, DamagedStatesGiveTheirErrors) {
    auto peer = peer_initiates();
    const auto m0 = peer.encrypt(text("0"));
    const auto m1 = peer.encrypt(text("1"));
    const auto m2 = peer.encrypt(text("2"));
    const auto m3 = peer.encrypt(text("3"));
    ASSERT_TRUE(decrypt(Type::PreKey, m0).has_value());
    ASSERT_TRUE(decrypt(Type::PreKey, m2).has_value());  // keeps the key of 1
    auto reply = encrypt(text("r"));
    ASSERT_TRUE(peer.decrypt(reply->serialized()).has_value());
    const auto in_order = whisper(peer::parse_pre_key_message(m3)->message);
    const auto kept = whisper(peer::parse_pre_key_message(m1)->message);
    const auto ratchet = whisper(peer.encrypt(text("new key")));
    const auto structure = stored().current_state()->to_structure();

    using Mutate = void (*)(SessionStructure&);
    struct Case {
        const char* name;
        Mutate mutate;
        const SignalMessage* message;
        Error error;
    };
    const auto no_session = Error{Error::InvalidMessage{Type::Whisper, "No session available to decrypt"}};
    const Case cases[] = {
        {"no root key", [](SessionStructure& s) { s.root_key.reset(); }, &in_order, no_session},
        {"short root key", [](SessionStructure& s) { s.root_key->pop_back(); }, &ratchet, no_session},
        {"34-byte receiving ratchet key",
         [](SessionStructure& s) { s.receiver_chains[0].sender_ratchet_key->push_back(0); }, &in_order,
         Error{Error::InvalidSessionStructure{"invalid receiver chain ratchet key"}}},
        {"receiving chain without its key", [](SessionStructure& s) { s.receiver_chains[0].chain_key = {}; },
         &in_order, Error{Error::InvalidSessionStructure{"missing receiver chain key"}}},
        {"no remote identity", [](SessionStructure& s) { s.remote_identity_public.reset(); }, &in_order,
         Error{Error::InvalidSessionStructure{"cannot decrypt without remote identity key"}}},
        {"32-byte remote identity", [](SessionStructure& s) { s.remote_identity_public->pop_back(); }, &kept,
         Error{Error::InvalidSessionStructure{"invalid remote identity key"}}},
        {"local identity of type 6", [](SessionStructure& s) { (*s.local_identity_public)[0] = 6; }, &in_order,
         Error{Error::InvalidSessionStructure{"invalid local identity key"}}},
        {"no sending chain", [](SessionStructure& s) { s.sender_chain = {}; }, &ratchet,
         Error{Error::InvalidSessionStructure{"missing sender chain"}}},
        {"31-byte ratchet private key",
         [](SessionStructure& s) { s.sender_chain->sender_ratchet_key_private->pop_back(); }, &ratchet,
         Error{Error::InvalidSessionStructure{"invalid sender chain private ratchet key"}}},
        {"kept key without index",
         [](SessionStructure& s) {
             StoredMessageKey broken;
             broken.cipher_key = corvana_proto::SharedBytes(Bytes(32, 1));
             auto& keys = s.receiver_chains[0].message_keys;
             keys.insert(keys.begin(), broken);
         },
         &kept, Error{Error::InvalidSessionStructure{"missing message key index"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = structure;
        c.mutate(damaged);
        auto state = SessionState::from_structure(damaged);
        const auto before = encode_state(state);
        auto outcome = session_cipher::decrypt_with_state(CurrentOrPrevious::Current, state,
                                                          DecryptInput::borrowed(*c.message), Type::Whisper, address,
                                                          system_rng());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(encode_state(state), before);
    }
}

// A receiving chain at the last index yields no further key: the step fails before any MAC is
// checked, and the state stays as it was.
TEST_F(DecryptTransactionTest, LastChainIndex) {
    auto peer = established();
    const auto known = whisper(peer.encrypt(text("on the chain")));
    ASSERT_TRUE(decrypt(Type::Whisper, Bytes(known.serialized().begin(), known.serialized().end())).has_value());
    const auto base_state = *stored().current_state();
    const auto their_key = known.sender_ratchet_key();
    const Error overflow{Error::InvalidState{"step_with_message_keys", "chain key index overflow (u32::MAX)"}};
    struct Case {
        std::uint32_t chain_index;
        std::uint32_t counter;
    };
    const Case cases[] = {
        {UINT32_MAX, UINT32_MAX},      // in order at the last index
        {UINT32_MAX - 1, UINT32_MAX},  // one key kept, then the last step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain_index);
        auto state = base_state;
        auto& chain = state.structure().receiver_chains.back();
        ASSERT_EQ(chain.sender_ratchet_key->size(), 33u);
        chain.chain_key->index = c.chain_index;
        const auto before = encode_state(state);
        const auto message = *SignalMessage::create(3, Bytes(32, 7), their_key, c.counter, 0, Bytes(16, 0),
                                                    PublicKey(peer_identity.public_key), identities.own.public_key);
        auto outcome = session_cipher::decrypt_with_state(CurrentOrPrevious::Current, state,
                                                          DecryptInput::borrowed(message), Type::Whisper, address,
                                                          system_rng());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), overflow);
        EXPECT_EQ(encode_state(state), before);
    }
}

// A state whose sending chain was dropped still trims its receiving chains; the line names why its
// base key cannot be shown.
TEST(ReceiverChainTrim, LineWithoutASendingChain) {
    SessionState state;
    mivo_test_service::LogCapture capture;
    for (std::uint8_t i = 0; i < 6; ++i) {
        std::array<std::uint8_t, 32> key{};
        key[0] = i;
        state.add_receiver_chain(PublicKey(key), ChainKey{});
    }
    EXPECT_EQ(state.structure().receiver_chains.size(), 5u);
    EXPECT_EQ(capture.count(Level::Debug, "Trimming excessive receiver_chain for session with base key <error: "
                                          "missing sender chain>, chain count: 6"),
              1u);
}

TEST(OwnedCiphertext, InPlaceOnlyWhenTheBytesAreItsAlone) {
    auto peer = peer::RatchetSession::initiate(peer::KeyPair::generate(), 1, peer::KeyPair::generate().public_key, 2,
                                               peer::KeyPair::generate().public_key, std::nullopt);
    const auto bytes = peer::parse_pre_key_message(peer.encrypt(text("body")))->message;
    const auto parsed = whisper(bytes);
    const Bytes ciphertext(parsed.ciphertext().begin(), parsed.ciphertext().end());

    auto alone = OwnedCiphertext::parse(Type::Whisper, bytes);
    ASSERT_TRUE(alone.has_value());
    auto taken = alone->take_ciphertext();
    ASSERT_TRUE(taken.in_place.has_value());
    EXPECT_EQ(*taken.in_place, ciphertext);
    EXPECT_TRUE(alone->consumed());

    auto shared = OwnedCiphertext::parse(Type::Whisper, bytes);
    const auto copy = *shared->message();  // a second holder of the bytes
    auto viewed = shared->take_ciphertext();
    EXPECT_FALSE(viewed.in_place.has_value());
    EXPECT_EQ(Bytes(viewed.ciphertext.begin(), viewed.ciphertext.end()), ciphertext);

    auto wrong = OwnedCiphertext::parse(Type::PreKey, Bytes{0x33});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), (Error{Error::InvalidProtobufEncoding{}}));
}

}  // namespace
