#include "corvana_signal/protocol/decrypt_transaction.hpp"

#include <algorithm>

#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_signal {

namespace {

using corvana_runtime::Overloaded;

// How far the reservation may stay ahead after a ratchet step: the new sending chain starts at 0.
constexpr std::uint32_t reservation_after_ratchet = 64;

void apply_step(SessionState& state, const DeferredChainStep& step) {
    auto set = state.set_receiver_chain_key(step.sender_ratchet_key, step.next_chain_key);
    if (!set) corvana_runtime::fatal("the deferred in-order receiver chain remains installed");
}

}  // namespace

std::string_view to_string(CurrentOrPrevious which) {
    return which == CurrentOrPrevious::Current ? "current" : "previous";
}

const SignalMessage& DecryptInput::message() const {
    if (message_) return *message_;
    const CiphertextMessage* held = envelope_ ? envelope_->message() : nullptr;
    if (held) {
        if (const auto* signal = std::get_if<SignalMessage>(&held->message)) return *signal;
        if (const auto* pre_key = std::get_if<PreKeySignalMessage>(&held->message))
            return pre_key->message();
    }
    corvana_runtime::fatal("owned Signal decrypt input has a Signal envelope");
}

RatchetSnapshot RatchetSnapshot::take(const SessionState& state) {
    const auto& structure = state.structure();
    RatchetSnapshot snapshot;
    snapshot.receiver_chains_ = structure.receiver_chains;
    snapshot.message_key_lists_ = state.message_key_lists();
    snapshot.root_key_ = structure.root_key;
    snapshot.previous_counter_ = structure.previous_counter;
    snapshot.sender_chain_ = structure.sender_chain;
    return snapshot;
}

void RatchetSnapshot::restore_into(SessionState& state) && {
    state.replace_ratchet_state(std::move(receiver_chains_), std::move(message_key_lists_), RootKey{},
                                std::nullopt, 0);
    // Back exactly as they were, absent ones included, so the state encodes to the same bytes.
    auto& structure = state.structure();
    if (structure.root_key) wipe(*structure.root_key);
    structure.root_key = std::move(root_key_);
    root_key_.reset();
    structure.previous_counter = previous_counter_;
    structure.sender_chain = std::move(sender_chain_);
}

RatchetSnapshot::~RatchetSnapshot() {
    wipe(root_key_);
    if (sender_chain_) wipe(sender_chain_->sender_ratchet_key_private);
}

DecryptTransaction::DecryptTransaction(DecryptTransaction&& other) noexcept
    : kind_(std::exchange(other.kind_, Finished{})) {}

DecryptTransaction::~DecryptTransaction() { rollback(); }

const SessionState& DecryptTransaction::session_state() const {
    return std::visit(
        Overloaded{
            [](const Deferred& d) -> const SessionState& {
                if (!d.record->current_state())
                    corvana_runtime::fatal("a deferred decrypt keeps the current state installed");
                return *d.record->current_state();
            },
            [](const Current& c) -> const SessionState& {
                if (!c.record->current_state())
                    corvana_runtime::fatal("a current decrypt transaction keeps the current state installed");
                return *c.record->current_state();
            },
            [](const Previous& p) -> const SessionState& { return p.state; },
            [](const Finished&) -> const SessionState& {
                corvana_runtime::fatal("a live decrypt transaction owns its rollback");
            }},
        kind_);
}

Plaintext DecryptTransaction::commit() && {
    auto kind = std::exchange(kind_, Finished{});
    return std::visit(
        Overloaded{
            [](Deferred& d) {
                auto& state = d.record->current_state();
                if (!state) corvana_runtime::fatal("a deferred decrypt keeps the current state installed");
                apply_step(*state, d.step);
                state->clear_unacknowledged_pre_key_message();
                return std::move(d.plaintext);
            },
            [](Current& c) {
                auto& state = c.record->current_state();
                if (!state)
                    corvana_runtime::fatal("a current decrypt transaction keeps the current state installed");
                state->clear_unacknowledged_pre_key_message();
                if (c.change.ratcheted)
                    c.record->set_reserved_sender_index(
                        std::min(c.record->reserved_sender_index(), reservation_after_ratchet));
                return std::move(c.plaintext);
            },
            [](Previous& p) {
                bool ratcheted = false;
                if (const auto* step = std::get_if<DeferredChainStep>(&p.change))
                    apply_step(p.state, *step);
                else
                    ratcheted = std::get<SnapshotChange>(p.change).ratcheted;
                p.state.clear_unacknowledged_pre_key_message();
                if (ratcheted)
                    p.record->promote_state(std::move(p.state));
                else
                    p.record->promote_old_session(std::move(p.state));
                return std::move(p.plaintext);
            },
            [](Finished&) -> Plaintext {
                corvana_runtime::fatal("a live decrypt transaction owns its rollback");
            }},
        kind);
}

void DecryptTransaction::rollback() {
    auto kind = std::exchange(kind_, Finished{});
    if (auto* current = std::get_if<Current>(&kind)) {
        auto& state = current->record->current_state();
        if (!state)
            corvana_runtime::fatal("a current decrypt transaction keeps the current state installed");
        std::move(current->change.snapshot).restore_into(*state);
    } else if (auto* previous = std::get_if<Previous>(&kind)) {
        // The entry's own stored bytes go back: the state has not changed in the record's eyes.
        previous->record->restore_previous_bytes(previous->index, std::move(previous->stored));
    }
}

}  // namespace corvana_signal
