#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_signal/protocol/ratchet/ratchet.hpp"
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

class PairwiseDecryptTest : public DecryptFixture {};

// Both ways, with and without a one-time pre-key: the peer's pre-key message builds the session,
// the pre-key it used is reported and left for the caller, and messages then flow both ways.
TEST_F(PairwiseDecryptTest, PeerStartsTheSession) {
    for (const bool with_one_time : {true, false}) {
        SCOPED_TRACE(with_one_time);
        sessions->stored.clear();
        auto peer = peer_initiates(with_one_time);
        auto first = decrypt(Type::PreKey, peer.encrypt(text("first")));
        ASSERT_TRUE(first.has_value()) << first.error().to_string();
        EXPECT_EQ(first->plaintext, text("first"));
        EXPECT_EQ(first->pre_key_id, with_one_time ? std::optional<std::uint32_t>(31) : std::nullopt);
        EXPECT_TRUE(pre_keys.removed.empty());  // the caller removes it once the session is stored
        EXPECT_TRUE(pre_keys.pre_keys.contains(31));
        EXPECT_EQ(identities.saved.at(address.to_string()), PublicKey(peer_identity.public_key));

        // A second message before any answer is a pre-key message of the same session.
        auto second = decrypt(Type::PreKey, peer.encrypt(text("second")));
        ASSERT_TRUE(second.has_value()) << second.error().to_string();
        EXPECT_EQ(second->plaintext, text("second"));
        EXPECT_TRUE(stored().previous_states().empty());

        for (int round = 0; round < 3; ++round) {
            auto reply = encrypt(text("reply"));
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(reply->type(), Type::Whisper);
            EXPECT_EQ(peer.decrypt(reply->serialized()), text("reply"));
            auto next = decrypt(Type::Whisper, peer.encrypt(text("next")));
            ASSERT_TRUE(next.has_value()) << next.error().to_string();
            EXPECT_EQ(next->plaintext, text("next"));
            EXPECT_FALSE(next->pre_key_id.has_value());
        }
    }
}

TEST_F(PairwiseDecryptTest, LibraryStartsTheSession) {
    for (const bool with_one_time : {true, false}) {
        SCOPED_TRACE(with_one_time);
        const auto peer_signed = peer::KeyPair::generate();
        const auto peer_one_time = peer::KeyPair::generate();
        const auto base = KeyPair::generate();
        ratchet::AliceParameters parameters{
            identities.own, base, PublicKey(peer_identity.public_key), PublicKey(peer_signed.public_key),
            with_one_time ? std::optional(PublicKey(peer_one_time.public_key)) : std::nullopt,
            PublicKey(peer_signed.public_key)};
        auto state = ratchet::initialize_alice_session(parameters, system_rng());
        ASSERT_TRUE(state.has_value());
        state->set_unacknowledged_pre_key_message(with_one_time ? std::optional(5u) : std::nullopt, 6,
                                                  base.public_key);
        state->set_registration_ids(identities.registration_id, 99);
        store(SessionRecord(std::move(*state)));

        auto sent = encrypt(text("hello"));
        ASSERT_TRUE(sent.has_value());
        ASSERT_EQ(sent->type(), Type::PreKey);
        const auto fields = peer::parse_pre_key_message(sent->serialized());
        ASSERT_TRUE(fields.has_value());
        auto peer = peer::RatchetSession::respond(
            peer_identity, peer_signed, with_one_time ? std::optional(peer_one_time) : std::nullopt, *fields);
        EXPECT_EQ(peer.decrypt(fields->message), text("hello"));

        // The answer acknowledges the session: its commit drops the pending pre-key message.
        auto answer = decrypt(Type::Whisper, peer.encrypt(text("hello back")));
        ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
        EXPECT_EQ(answer->plaintext, text("hello back"));
        EXPECT_FALSE(stored().current_state()->structure().pending_pre_key.has_value());
        auto after = encrypt(text("again"));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->type(), Type::Whisper);
        EXPECT_EQ(peer.decrypt(after->serialized()), text("again"));
    }
}

// Three ratchet steps of the peer, each with messages held back; they all arrive at the end, in
// reverse order, from three different receiving chains.
TEST_F(PairwiseDecryptTest, OutOfOrderAcrossThreeRatchetSteps) {
    auto peer = established();
    std::vector<std::pair<Bytes, std::string>> held;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        std::vector<Bytes> batch;
        for (int i = 0; i < 4; ++i) batch.push_back(peer.encrypt(text("m" + std::to_string(step) + std::to_string(i))));
        // 3 first, then 1: the keys of 0, 1 and 2 are kept, then 1 is taken.
        for (int i : {3, 1}) {
            auto got = decrypt(Type::Whisper, batch[i]);
            ASSERT_TRUE(got.has_value()) << got.error().to_string();
            EXPECT_EQ(got->plaintext, text("m" + std::to_string(step) + std::to_string(i)));
        }
        held.emplace_back(batch[0], "m" + std::to_string(step) + "0");
        held.emplace_back(batch[2], "m" + std::to_string(step) + "2");
        auto reply = encrypt(text("ack"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(peer.decrypt(reply->serialized()), text("ack"));  // the peer's next message ratchets
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        auto got = decrypt(Type::Whisper, it->first);
        ASSERT_TRUE(got.has_value()) << it->second << ": " << got.error().to_string();
        EXPECT_EQ(got->plaintext, text(it->second));
    }
    // Every kept key is used up; a redelivery is a duplicate and changes nothing.
    const auto before = stored_bytes();
    mivo_test_service::LogCapture capture;
    auto again = decrypt(Type::Whisper, held.front().first);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::DuplicatedMessage>(again.error().kind));
    EXPECT_EQ(stored_bytes(), before);
}

// The peer's messages from the end of a long run, against the 2,000 limit.
TEST_F(PairwiseDecryptTest, FutureMessageLimit) {
    auto peer = established();
    std::vector<Bytes> sent;
    for (int i = 0; i < 2007; ++i) sent.push_back(peer.encrypt(text(std::to_string(i))));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(decrypt(Type::Whisper, sent[i]).has_value());

    mivo_test_service::LogCapture capture;
    const auto before = stored_bytes();
    auto too_far = decrypt(Type::Whisper, sent[2006]);  // 2,001 ahead of index 5
    ASSERT_FALSE(too_far.has_value());
    EXPECT_EQ(too_far.error().to_string(), "invalid Whisper message: decryption failed");
    EXPECT_EQ(capture.count(Level::Error, "555@lid.0 Exceeded future message limit: 2000, index: 5, counter: 2006)"),
              1u);
    EXPECT_EQ(stored_bytes(), before);

    auto furthest = decrypt(Type::Whisper, sent[2005]);  // exactly 2,000 ahead
    ASSERT_TRUE(furthest.has_value()) << furthest.error().to_string();
    EXPECT_EQ(furthest->plaintext, text("2005"));
    const auto record = stored();
    const auto& chains = record.current_state()->structure().receiver_chains;
    ASSERT_FALSE(chains.empty());
    EXPECT_EQ(chains.back().chain_key->index, 2006u);
    EXPECT_EQ(record.current_state()->message_key_lists().back()->size(), 2000u);  // counters 5 to 2,004
    ASSERT_TRUE(decrypt(Type::Whisper, sent[2006]).has_value());
    ASSERT_TRUE(decrypt(Type::Whisper, sent[5]).has_value());
}

// A session with oneself (both identities equal) allows a jump of 25,000.
TEST_F(PairwiseDecryptTest, FutureMessageLimitWithOneself) {
    peer_identity = test::to_peer(identities.own);
    auto peer = established();
    const auto first = stored_bytes();
    std::vector<Bytes> sent;
    for (int i = 0; i <= 25001; ++i) {
        if (i == 25000 || i == 25001)
            sent.push_back(peer.encrypt(text(std::to_string(i))));
        else
            (void)peer.encrypt(Bytes{});
    }
    auto too_far = decrypt(Type::Whisper, sent[1]);
    ASSERT_FALSE(too_far.has_value());
    EXPECT_EQ(stored_bytes(), first);
    auto furthest = decrypt(Type::Whisper, sent[0]);
    ASSERT_TRUE(furthest.has_value()) << furthest.error().to_string();
    EXPECT_EQ(furthest->plaintext, text("25000"));
}

// A chain keeping 2,051 keys is cut back to the 2,000 highest before it keeps the next one.
TEST_F(PairwiseDecryptTest, KeptKeysAreTrimmedPastTheirBound) {
    auto peer = established();
    std::vector<Bytes> sent;
    for (int i = 0; i <= 2060; ++i) sent.push_back(peer.encrypt(text(std::to_string(i))));
    auto kept = [&] { return stored().current_state()->message_key_lists().back()->size(); };

    ASSERT_TRUE(decrypt(Type::Whisper, sent[2000]).has_value());  // keeps 0 to 1,999
    EXPECT_EQ(kept(), 2000u);
    ASSERT_TRUE(decrypt(Type::Whisper, sent[2051]).has_value());  // keeps 2,001 to 2,050
    EXPECT_EQ(kept(), 2050u);
    ASSERT_TRUE(decrypt(Type::Whisper, sent[2053]).has_value());  // keeps 2,052: 2,051 in all
    EXPECT_EQ(kept(), 2051u);
    ASSERT_TRUE(decrypt(Type::Whisper, sent[2055]).has_value());  // cut to 2,000, then 2,054
    EXPECT_EQ(kept(), 2001u);

    // The lowest counters went; the highest stayed.
    auto dropped = decrypt(Type::Whisper, sent[0]);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::DuplicatedMessage>(dropped.error().kind));
    auto still = decrypt(Type::Whisper, sent[2054]);
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->plaintext, text("2054"));
}

// Six ratchet steps leave the five newest receiving chains; a late message on the dropped one
// fails and changes nothing.
TEST_F(PairwiseDecryptTest, FiveReceivingChains) {
    auto peer = established();
    std::optional<Bytes> late;
    for (int step = 0; step < 6; ++step) {
        auto message = peer.encrypt(text("s"));
        auto extra = peer.encrypt(text("late"));
        if (step == 0) late = extra;
        ASSERT_TRUE(decrypt(Type::Whisper, message).has_value());
        auto reply = encrypt(text("r"));
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(peer.decrypt(reply->serialized()).has_value());
    }
    EXPECT_EQ(stored().current_state()->structure().receiver_chains.size(), 5u);
    const auto before = stored_bytes();
    auto failed = decrypt(Type::Whisper, *late);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (Error{Error::BadMac{Type::Whisper}}));
    EXPECT_EQ(stored_bytes(), before);
}

TEST_F(PairwiseDecryptTest, UntrustedSenderLeavesTheRecord) {
    auto peer = established();
    const auto in_order = peer.encrypt(text("a"));
    const auto skipping = peer.encrypt(text("b"));
    const auto jumped = peer.encrypt(text("c"));
    identities.trusted = false;
    mivo_test_service::LogCapture capture;
    for (const auto* message : {&in_order, &jumped}) {  // deferred path, then snapshot path
        const auto before = stored_bytes();
        auto got = decrypt(Type::Whisper, *message);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), (Error{Error::UntrustedIdentity{address}}));
        EXPECT_EQ(stored_bytes(), before);
        EXPECT_TRUE(sessions->live.empty());
    }
    EXPECT_EQ(capture.count(Level::Warn, "Identity key " + corvana_runtime::hex_text(peer_identity.public_key) +
                                             " is not trusted for remote address 555@lid.0"),
              2u);
    identities.trusted = true;
    for (const auto* message : {&jumped, &skipping, &in_order}) ASSERT_TRUE(decrypt(Type::Whisper, *message).has_value());
}

TEST_F(PairwiseDecryptTest, FailedSaveRollsBack) {
    auto peer = established();
    const auto message = peer.encrypt(text("a"));
    identities.save_failure = Error{Error::InvalidArgument{"disk full"}};
    identities.blocking = true;  // the waiting save, which fails
    const auto before = stored_bytes();
    auto got = decrypt(Type::Whisper, message);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), *identities.save_failure);
    EXPECT_EQ(stored_bytes(), before);
}

// A pre-key message whose inner message does not decrypt leaves the store as it was: no record
// when there was none, the old one otherwise; the one-time pre-key stays.
TEST_F(PairwiseDecryptTest, FailedPreKeyMessageLeavesTheStore) {
    // The pre-key message of a fresh peer session with the inner message's MAC broken.
    auto tampered = [&] {
        auto peer = peer_initiates();
        auto fields = *peer::parse_pre_key_message(peer.encrypt(text("x")));
        fields.message.back() ^= 1;
        return peer::pre_key_message(fields);
    };
    auto failed = decrypt(Type::PreKey, tampered());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (Error{Error::BadMac{Type::PreKey}}));
    EXPECT_FALSE(sessions->stored.contains(address.to_string()));
    EXPECT_TRUE(sessions->live.empty());
    EXPECT_TRUE(pre_keys.pre_keys.contains(31));

    established();
    const auto before = stored_bytes();
    ASSERT_FALSE(decrypt(Type::PreKey, tampered()).has_value());
    EXPECT_EQ(stored_bytes(), before);
    EXPECT_TRUE(pre_keys.removed.empty());
}

// A pre-key message delivered twice: the second finds its session, is a duplicate of the current
// state's chain, and changes nothing.
TEST_F(PairwiseDecryptTest, RepeatedPreKeyMessage) {
    auto peer = peer_initiates();
    const auto message = peer.encrypt(text("once"));
    ASSERT_TRUE(decrypt(Type::PreKey, message).has_value());
    const auto before = stored_bytes();
    mivo_test_service::LogCapture capture;
    auto again = decrypt(Type::PreKey, message);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), (Error{Error::DuplicatedMessage{1, 0}}));
    EXPECT_EQ(stored_bytes(), before);
}

TEST_F(PairwiseDecryptTest, OtherKindsAreRefusedBeforeAnyStore) {
    const auto signing = KeyPair::generate();
    const auto sender_key = SenderKeyMessage::create(1, 2, Bytes(16, 0), signing.private_key);
    const PlaintextContent plain(std::make_shared<const Bytes>(Bytes{1, 2}));
    struct Case {
        CiphertextMessage message;
        std::string borrowed;
        std::string owned;
    };
    const Case cases[] = {
        {CiphertextMessage{sender_key}, "invalid argument: message_decrypt cannot be used to decrypt SenderKey messages",
         "invalid argument: message_decrypt_owned cannot decrypt SenderKey messages"},
        {CiphertextMessage{plain}, "invalid argument: message_decrypt cannot be used to decrypt Plaintext messages",
         "invalid argument: message_decrypt_owned cannot decrypt Plaintext messages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.borrowed);
        auto borrowed = runtime.block_on(session_cipher::message_decrypt(c.message, address, sessions, identities,
                                                                         pre_keys, pre_keys, system_rng()));
        ASSERT_FALSE(borrowed.has_value());
        EXPECT_EQ(borrowed.error().to_string(), c.borrowed);
        OwnedCiphertext envelope(c.message);
        auto owned = decrypt_owned(envelope);
        ASSERT_FALSE(owned.has_value());
        EXPECT_EQ(owned.error().to_string(), c.owned);
        EXPECT_FALSE(envelope.consumed());
    }
    EXPECT_TRUE(sessions->stored.empty());
    EXPECT_TRUE(sessions->live.empty());
}

TEST_F(PairwiseDecryptTest, OwnedEnvelopeDecryptsInPlaceOnce) {
    auto peer = peer_initiates();
    auto envelope = OwnedCiphertext::parse(Type::PreKey, peer.encrypt(text("owned pre-key")));
    ASSERT_TRUE(envelope.has_value());
    auto first = decrypt_owned(*envelope);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(first->plaintext, text("owned pre-key"));
    EXPECT_EQ(first->pre_key_id, 31u);
    EXPECT_TRUE(envelope->consumed());
    auto twice = decrypt_owned(*envelope);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().to_string(), "invalid argument: owned ciphertext was already consumed");

    // A whisper envelope whose bytes someone else also holds is decrypted into a buffer of its own.
    auto reply = encrypt(text("r"));
    ASSERT_TRUE(peer.decrypt(reply->serialized()).has_value());
    OwnedCiphertext shared(test::parse_ciphertext(Type::Whisper, peer.encrypt(text("shared"))));
    const auto keep = *shared.message();
    auto second = decrypt_owned(shared);
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_EQ(second->plaintext, text("shared"));
    EXPECT_EQ(keep.type(), Type::Whisper);
}

// A body that authenticates but does not unpad: a borrowed message goes on to the archived state
// and ends in BadMac; an owned one is consumed and fails at once.
TEST_F(PairwiseDecryptTest, AuthenticBodyThatDoesNotUnpad) {
    auto peer = established();
    // A second session from the peer archives the first.
    auto second = peer_initiates(false);
    ASSERT_TRUE(decrypt(Type::PreKey, second.encrypt(text("new"))).has_value());
    ASSERT_EQ(stored().previous_states().size(), 1u);
    auto reply = encrypt(text("r"));
    ASSERT_TRUE(second.decrypt(reply->serialized()).has_value());

    const auto bad = second.encrypt_raw_body(Bytes(17, 0x55));  // not whole blocks
    const auto before = stored_bytes();
    mivo_test_service::LogCapture capture;
    auto borrowed = decrypt(Type::Whisper, bad);
    ASSERT_FALSE(borrowed.has_value());
    EXPECT_EQ(borrowed.error(), (Error{Error::BadMac{Type::Whisper}}));
    EXPECT_EQ(capture.count(Level::Warn, "failed to decrypt 1:1 message: failed to decrypt"), 1u);
    EXPECT_EQ(stored_bytes(), before);

    auto envelope = OwnedCiphertext::parse(Type::Whisper, bad);
    ASSERT_TRUE(envelope.has_value());
    auto owned = decrypt_owned(*envelope);
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error(), (Error{Error::InvalidMessage{Type::Whisper, "failed to decrypt"}}));
    EXPECT_TRUE(envelope->consumed());
    EXPECT_EQ(stored_bytes(), before);

    // A message of the archived session decrypts with it and makes it current again.
    auto old = peer.encrypt(text("old session"));
    auto owned_old = OwnedCiphertext::parse(Type::Whisper, old);
    auto got = decrypt_owned(*owned_old);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(got->plaintext, text("old session"));
    EXPECT_EQ(stored().previous_states().size(), 1u);
}

// On a MAC mismatch only the MAC that arrived is logged: the computed one would be a valid MAC for
// bytes the sender chose.
TEST_F(PairwiseDecryptTest, MacMismatchLogsTheReceivedMacOnly) {
    auto peer = established();
    auto message = peer.encrypt(text("m"));
    message.back() ^= 0xFF;
    mivo_test_service::LogCapture capture;
    auto got = decrypt(Type::Whisper, message);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), (Error{Error::BadMac{Type::Whisper}}));
    const std::string received = corvana_runtime::hex_text(std::span(message).last(8));
    bool seen = false;
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.find("Our Mac"), std::string::npos) << line;
        if (line.find("Bad Mac! Their Mac: " + received) != std::string::npos) seen = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(capture.count(Level::Warn, "MAC verification failed for message from 555@lid.0. Remote Identity: " +
                                             corvana_runtime::hex_text(peer_identity.public_key) +
                                             ", Local Identity: " +
                                             corvana_runtime::hex_text(identities.own.public_key.bytes())),
              1u);
}

TEST_F(PairwiseDecryptTest, RecordWithoutStatesIsSessionNotFound) {
    auto established_message = [&] {
        auto peer = peer_initiates();
        return peer::parse_pre_key_message(peer.encrypt(text("x")))->message;
    };
    store(SessionRecord{});
    mivo_test_service::LogCapture capture;
    auto got = decrypt(Type::Whisper, established_message());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), (Error{Error::SessionNotFound{address}}));
    EXPECT_EQ(capture.count(Level::Warn, "Session record for 555@lid.0 exists but has no usable state (no current, 0 "
                                         "previous). Treating as SessionNotFound."),
              1u);
    sessions->stored.clear();
    auto none = decrypt(Type::Whisper, established_message());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), (Error{Error::SessionNotFound{address}}));
}

}  // namespace
