#pragma once

// The message a one-to-one decryption reads, what a decryption changes in a session state, and the
// transaction that makes that change final or undoes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/protocol/ciphertext_message.hpp"
#include "corvana_signal/protocol/ratchet/keys.hpp"
#include "corvana_signal/protocol/state/session.hpp"

namespace corvana_signal {

using Plaintext = std::vector<std::uint8_t>;

// Which state of a record a decryption attempt used: "current" or "previous".
enum class CurrentOrPrevious : std::uint8_t { Current, Previous };
std::string_view to_string(CurrentOrPrevious which);

// The message one decryption reads: a `SignalMessage` that stays with the caller, or an envelope
// (holding it alone or inside a pre-key message) whose ciphertext is decrypted in place.
class DecryptInput {
  public:
    static DecryptInput borrowed(const SignalMessage& message) { return DecryptInput(&message, nullptr); }
    static DecryptInput owned(OwnedCiphertext& envelope) { return DecryptInput(nullptr, &envelope); }

    bool is_owned() const { return envelope_ != nullptr; }
    // True once an owned envelope's body decryption has run.
    bool consumed() const { return envelope_ && envelope_->consumed(); }
    // The one-to-one message; only while not consumed.
    const SignalMessage& message() const;
    OwnedCiphertext* envelope() const { return envelope_; }

  private:
    DecryptInput(const SignalMessage* message, OwnedCiphertext* envelope)
        : message_(message), envelope_(envelope) {}

    const SignalMessage* message_;
    OwnedCiphertext* envelope_;
};

// The parts of a state a decryption may change, copied before it changes any: restoring hands
// them back as they were. Kept message-key lists are shared, not copied.
class RatchetSnapshot {
  public:
    static RatchetSnapshot take(const SessionState& state);
    void restore_into(SessionState& state) &&;

    RatchetSnapshot(RatchetSnapshot&&) noexcept = default;
    RatchetSnapshot& operator=(RatchetSnapshot&&) noexcept = default;
    ~RatchetSnapshot();

  private:
    RatchetSnapshot() = default;

    std::vector<ChainStructure> receiver_chains_;
    std::vector<std::shared_ptr<MessageKeyList>> message_key_lists_;
    std::optional<std::vector<std::uint8_t>> root_key_;
    std::optional<std::uint32_t> previous_counter_;
    corvana_proto::Box<ChainStructure> sender_chain_;
};

// What an in-order decryption would change but has not: the receiving chain of the message's
// ratchet key moves to `next_chain_key` (the message counter + 1) at commit.
struct DeferredChainStep {
    PublicKey sender_ratchet_key;
    ChainKey next_chain_key;
};

// The state was changed; the snapshot undoes it. `ratcheted` when a ratchet step created a
// receiving chain and a new sending chain.
struct SnapshotChange {
    RatchetSnapshot snapshot;
    bool ratcheted = false;
};

struct StateDecryptOutcome {
    Plaintext plaintext;
    std::variant<DeferredChainStep, SnapshotChange> change;
};

// One decryption staged on a record it holds exclusively: `commit` makes the change final and
// gives the plaintext; dropping it uncommitted rolls the record back to what it was.
class DecryptTransaction {
  public:
    // The current state decrypted the message in order; the state itself is untouched.
    struct Deferred {
        SessionRecord* record;
        Plaintext plaintext;
        DeferredChainStep step;
    };
    // The current state decrypted the message and was changed.
    struct Current {
        SessionRecord* record;
        Plaintext plaintext;
        SnapshotChange change;
    };
    // An archived state decrypted the message; it is out of the record until commit installs it
    // or rollback puts its stored bytes back at `index`.
    struct Previous {
        SessionRecord* record;
        Plaintext plaintext;
        std::variant<DeferredChainStep, SnapshotChange> change;
        SessionState state;
        std::size_t index;
        std::vector<std::uint8_t> stored;
    };
    struct Finished {};

    explicit DecryptTransaction(Deferred deferred) : kind_(std::move(deferred)) {}
    explicit DecryptTransaction(Current current) : kind_(std::move(current)) {}
    explicit DecryptTransaction(Previous previous) : kind_(std::move(previous)) {}
    DecryptTransaction(DecryptTransaction&& other) noexcept;
    DecryptTransaction& operator=(DecryptTransaction&&) = delete;
    ~DecryptTransaction();

    // The state that decrypted the message.
    const SessionState& session_state() const;
    bool is_previous() const { return std::holds_alternative<Previous>(kind_); }
    // Makes the change final and gives the plaintext. Never fails.
    Plaintext commit() &&;

  private:
    void rollback();

    std::variant<Deferred, Current, Previous, Finished> kind_;
};

}  // namespace corvana_signal
