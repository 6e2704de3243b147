#include "corvana_signal/protocol/session_decrypt.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/session.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_signal {

namespace {

using Error = SignalProtocolError;
namespace log = corvana_runtime::log;
using corvana_runtime::hex_text;

constexpr std::string_view session_decrypt_log_target = "corvana_signal::protocol::session_cipher";
// How far ahead of its chain a message may be: the keys skipped on the way are kept.
constexpr std::uint32_t max_forward_jump = 2000;
constexpr std::uint32_t max_forward_jump_with_self = 25000;

std::unexpected<Error> invalid(std::string_view text) {
    return std::unexpected(Error{Error::InvalidSessionStructure{text}});
}

// The text an accessor failed with, without the error's own wording around it.
std::string failure_text(const Error& error) {
    if (const auto* structure = std::get_if<Error::InvalidSessionStructure>(&error.kind))
        return std::string(structure->text);
    return error.to_string();
}

// The "base key" of the log lines: the sending chain's ratchet key.
std::string base_key_text(const SessionState& state) {
    auto key = state.sender_ratchet_key();
    if (key) return hex_text(key->bytes());
    return fmt::format("<error: {}>", failure_text(key.error()));
}

bool is_duplicate(const Error& error) {
    return std::holds_alternative<Error::DuplicatedMessage>(error.kind);
}

std::optional<SessionState> decode_archived(std::span<const std::uint8_t> bytes) {
    corvana_proto::DecodeBudget budget;
    auto view = SessionStructure::decode_view(bytes, corvana_proto::DecodeContext::top_level(budget));
    if (!view) return std::nullopt;
    return SessionState::from_structure(SessionStructure::from_view(*view));
}

// The thread's reusable output buffer for bodies of borrowed messages; it is handed out as the
// plaintext and replaced, and trimmed every 100th use so one large message does not keep it large.
struct DecryptScratch {
    static constexpr std::size_t initial_capacity = 1024;
    static constexpr std::size_t max_kept_capacity = 16384;

    std::vector<std::uint8_t> buffer;
    std::uint64_t uses = 0;

    DecryptScratch() { buffer.reserve(initial_capacity); }

    void renew() {
        std::vector<std::uint8_t> fresh;
        fresh.reserve(initial_capacity);
        buffer.swap(fresh);
    }

    void maintain() {
        if (++uses % 100 != 0) return;
        if (buffer.capacity() > max_kept_capacity)
            renew();
        else if (buffer.empty() && buffer.capacity() > 2 * initial_capacity)
            renew();
    }
};

thread_local DecryptScratch decrypt_scratch;

constexpr std::string_view failed_to_decrypt = "failed to decrypt";

std::expected<Plaintext, std::optional<std::string_view>> decrypt_body(
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> cipher_key,
    std::span<const std::uint8_t> iv) {
    auto& scratch = decrypt_scratch;
    scratch.maintain();
    if (cipher_key.size() != 32 || iv.size() != 16) return std::unexpected(std::nullopt);
    auto decrypted = crypto::active_provider().aes_256_cbc_decrypt(
        crypto::Aes256CbcKey(cipher_key.data(), 32), crypto::Aes256CbcIv(iv.data(), 16), ciphertext,
        scratch.buffer);
    if (!decrypted) {
        wipe(scratch.buffer);
        scratch.buffer.clear();
        return std::unexpected(failed_to_decrypt);
    }
    Plaintext plaintext = std::move(scratch.buffer);
    scratch.renew();
    return plaintext;
}

// The message's facts the logs show, kept apart from the message: an owned one goes away once
// its body is decrypted.
struct MessageFacts {
    PublicKey ratchet_key;
    std::uint32_t counter = 0;
};

void log_failure(CiphertextMessageType type, const ProtocolAddress& address, const MessageFacts& message,
                 const SessionState& state, const Error& error) {
    const auto level = is_duplicate(error) ? log::Level::Debug : log::Level::Warn;
    if (!log::enabled(level, session_decrypt_log_target)) return;
    log::record(level, session_decrypt_log_target,
                "Failed to decrypt {} message with ratchet key: {} and counter: {}. Session loaded for {}. "
                "Local session has base key: {} and counter: {}. {}",
                to_string(type), hex_text(message.ratchet_key.bytes()), message.counter,
                address.to_string(), base_key_text(state), state.previous_counter(), error.to_string());
}

std::string describe_failure(const ProtocolAddress& address, std::span<const Error> failures,
                             const SessionRecord& record, const MessageFacts& message) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Message from {} failed to decrypt; sender ratchet public key {} message counter {}",
                                address.to_string(), hex_text(message.ratchet_key.bytes()), message.counter));
    std::size_t next_error = 0;
    auto take_error = [&]() -> const Error* {
        return next_error < failures.size() ? &failures[next_error++] : nullptr;
    };
    if (!record.current_state()) {
        lines.emplace_back("No current session");
    } else {
        const SessionState* current = &*record.current_state();
        append_session_summary(lines, 0, current, take_error());
    }
    const auto& previous = record.previous_states();
    for (std::size_t i = 0; i < previous.size(); ++i) {
        const auto state = decode_archived(previous[i]);
        std::variant<const SessionState*, std::string_view> candidate =
            std::string_view("failed to decode archived session protobuf");
        if (state) candidate = &*state;
        append_session_summary(lines, i + 1, candidate, take_error());
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace

void append_session_summary(std::vector<std::string>& lines, std::size_t candidate,
                            const std::variant<const SessionState*, std::string_view>& state,
                            const SignalProtocolError* error) {
    const auto* readable = std::get_if<const SessionState*>(&state);
    if (readable) {
        const auto chains = (*readable)->receiver_chain_info();
        if (error)
            lines.push_back(fmt::format("Candidate session {} failed with '{}', had {} receiver chains",
                                        candidate, error->to_string(), chains.size()));
        else
            lines.push_back(fmt::format("Candidate session {} had {} receiver chains", candidate, chains.size()));
        for (const auto& chain : chains)
            lines.push_back(fmt::format("Receiver chain with sender ratchet public key {} chain key index {}",
                                        hex_text(chain.ratchet_key),
                                        chain.index ? std::to_string(*chain.index) : "missing in protobuf"));
        return;
    }
    const auto reason = std::get<std::string_view>(state);
    if (error)
        lines.push_back(fmt::format("Candidate session {} failed with '{}'; cannot get receiver chain info ({})",
                                    candidate, error->to_string(), reason));
    else
        lines.push_back(fmt::format("Candidate session {}: cannot get receiver chain info ({})", candidate, reason));
}

namespace session_cipher {

std::expected<Plaintext, std::optional<std::string_view>> decrypt_message_body(
    const SignalMessage& message, std::span<const std::uint8_t> cipher_key,
    std::span<const std::uint8_t> iv) {
    return decrypt_body(message.ciphertext(), cipher_key, iv);
}

SignalResult<Plaintext> decrypt_with_message_keys(CurrentOrPrevious which, const SessionState& state,
                                                  DecryptInput input, CiphertextMessageType type,
                                                  const ProtocolAddress& address,
                                                  const MessageKeyGenerator& generator) {
    const MessageKeys keys = generator.generate_keys();
    auto remote = state.remote_identity_key();
    if (!remote) return std::unexpected(remote.error());
    if (!*remote) return invalid("cannot decrypt without remote identity key");
    auto local = state.local_identity_key();
    if (!local) return std::unexpected(local.error());

    if (input.consumed()) corvana_runtime::fatal("owned Signal decrypt input has a Signal envelope");
    auto verified = input.message().verify_mac(**remote, *local, keys.mac_key.bytes);
    if (!verified) return std::unexpected(verified.error());
    if (!*verified) {
        if (log::enabled(log::Level::Warn, session_decrypt_log_target))
            log::warn(session_decrypt_log_target, "MAC verification failed for message from {}. Remote Identity: {}, Local Identity: {}",
                      address.to_string(), hex_text((*remote)->bytes()), hex_text(local->bytes()));
        return std::unexpected(Error{Error::BadMac{type}});
    }

    std::expected<Plaintext, std::optional<std::string_view>> body = std::unexpected(std::nullopt);
    if (!input.is_owned()) {
        body = decrypt_body(input.message().ciphertext(), keys.cipher_key.bytes, keys.iv.bytes);
    } else {
        if (input.consumed()) corvana_runtime::fatal("authenticated owned input remains available");
        auto taken = input.envelope()->take_ciphertext();
        if (taken.in_place) {
            auto& bytes = *taken.in_place;
            auto decrypted = crypto::active_provider().aes_256_cbc_decrypt_in_place(
                keys.cipher_key.bytes, keys.iv.bytes, bytes);
            if (decrypted) {
                body = std::move(bytes);
            } else {
                wipe(bytes);
                body = std::unexpected(failed_to_decrypt);
            }
        } else {
            body = decrypt_body(taken.ciphertext, keys.cipher_key.bytes, keys.iv.bytes);
        }
    }
    if (body) return std::move(*body);
    if (body.error()) {
        log::warn(session_decrypt_log_target, "failed to decrypt 1:1 message: {}", *body.error());
        return std::unexpected(Error{Error::InvalidMessage{type, "failed to decrypt"}});
    }
    log::warn(session_decrypt_log_target, "{} session state corrupt for {}", to_string(which), address.to_string());
    return invalid("invalid receiver chain message keys");
}

SignalResult<ChainKeyOutcome> get_or_create_chain_key(SessionState& state,
                                                      const PublicKey& their_ratchet_key,
                                                      const ProtocolAddress& address,
                                                      const ReceiverChainLookup& lookup) {
    if (lookup) {
        if (const auto* open = std::get_if<ChainKey>(&*lookup)) return ChainKeyOutcome{*open, false, std::nullopt, 0};
        return invalid("receiver chain is closed");
    }
    if (log::enabled(log::Level::Debug, session_decrypt_log_target))
        log::debug(session_decrypt_log_target, "{} creating new chains.", address.to_string());
    auto root = state.root_key();
    if (!root) return std::unexpected(root.error());
    auto ours = state.sender_ratchet_private_key();
    if (!ours) return std::unexpected(ours.error());
    auto created = root->create_chain(their_ratchet_key, *ours);
    if (!created) return std::unexpected(created.error());
    auto sending = state.sender_chain_key();
    if (!sending) return std::unexpected(sending.error());
    state.add_receiver_chain(their_ratchet_key, created->second);
    const std::uint32_t previous_counter = sending->index == 0 ? 0 : sending->index - 1;
    return ChainKeyOutcome{created->second, true, created->first, previous_counter};
}

SignalResult<MessageKeyGenerator> get_or_create_message_key(SessionState& state,
                                                            const PublicKey& their_ratchet_key,
                                                            const ProtocolAddress& address,
                                                            CiphertextMessageType type,
                                                            const ChainKey& chain_key,
                                                            std::uint32_t counter) {
    if (counter < chain_key.index) {
        auto kept = state.remove_message_keys(their_ratchet_key, counter);
        if (!kept) return std::unexpected(kept.error());
        if (!*kept) return std::unexpected(Error{Error::DuplicatedMessage{chain_key.index, counter}});
        return std::move(**kept);
    }
    auto with_self = state.identities_match();
    if (!with_self) return std::unexpected(with_self.error());
    const std::uint32_t limit = *with_self ? max_forward_jump_with_self : max_forward_jump;
    if (counter - chain_key.index > limit) {
        log::error(session_decrypt_log_target, "{} Exceeded future message limit: {}, index: {}, counter: {})",
                   address.to_string(), limit, chain_key.index, counter);
        return std::unexpected(Error{Error::InvalidMessage{type, "message from too far into the future"}});
    }
    ChainKey key = chain_key;
    while (key.index < counter) {
        auto step = key.step_with_message_keys();
        if (!step) return std::unexpected(step.error());
        auto kept = state.set_message_keys(their_ratchet_key, step->first);
        if (!kept) return std::unexpected(kept.error());
        key = step->second;
    }
    auto step = key.step_with_message_keys();
    if (!step) return std::unexpected(step.error());
    auto set = state.set_receiver_chain_key(their_ratchet_key, step->second);
    if (!set) return std::unexpected(set.error());
    return std::move(step->first);
}

SignalResult<StateDecryptOutcome> decrypt_with_state(CurrentOrPrevious which, SessionState& state,
                                                     DecryptInput input, CiphertextMessageType type,
                                                     const ProtocolAddress& address, Rng& rng) {
    if (input.consumed()) corvana_runtime::fatal("owned Signal decrypt input has a Signal envelope");
    const SignalMessage& message = input.message();
    const auto& root = state.structure().root_key;
    if (!root || root->size() != 32)
        return std::unexpected(Error{Error::InvalidMessage{type, "No session available to decrypt"}});
    if (state.session_version() != message.message_version())
        return std::unexpected(Error{Error::UnrecognizedMessageVersion{message.message_version()}});

    // Copies: an owned message is gone once its body has been decrypted.
    const PublicKey their_ratchet_key = message.sender_ratchet_key();
    const std::uint32_t counter = message.counter();
    auto lookup = state.get_receiver_chain_key(their_ratchet_key);
    if (!lookup) return std::unexpected(lookup.error());

    if (*lookup) {
        if (const auto* open = std::get_if<ChainKey>(&**lookup); open && open->index == counter) {
            // In order: nothing in the state changes until the transaction commits.
            auto step = open->step_with_message_keys();
            if (!step) return std::unexpected(step.error());
            auto plaintext = decrypt_with_message_keys(which, state, input, type, address, step->first);
            if (!plaintext) return std::unexpected(plaintext.error());
            return StateDecryptOutcome{std::move(*plaintext),
                                       DeferredChainStep{their_ratchet_key, step->second}};
        }
    }

    auto snapshot = RatchetSnapshot::take(state);
    auto attempt = [&]() -> SignalResult<std::pair<Plaintext, bool>> {
        if (*lookup) {
            if (const auto* closed = std::get_if<std::uint32_t>(&**lookup)) {
                if (counter >= *closed) return invalid("receiver chain is closed");
                auto kept = state.remove_message_keys(their_ratchet_key, counter);
                if (!kept) return std::unexpected(kept.error());
                if (!*kept) return std::unexpected(Error{Error::DuplicatedMessage{*closed, counter}});
                auto plaintext = decrypt_with_message_keys(which, state, input, type, address, **kept);
                if (!plaintext) return std::unexpected(plaintext.error());
                return std::pair{std::move(*plaintext), false};
            }
        }
        auto chain = get_or_create_chain_key(state, their_ratchet_key, address, *lookup);
        if (!chain) return std::unexpected(chain.error());
        auto keys = get_or_create_message_key(state, their_ratchet_key, address, type, chain->chain_key, counter);
        if (!keys) return std::unexpected(keys.error());
        auto plaintext = decrypt_with_message_keys(which, state, input, type, address, *keys);
        if (!plaintext) return std::unexpected(plaintext.error());
        if (chain->created) {
            const auto ours = KeyPair::generate(rng);
            auto sending = chain->root_key->create_chain(their_ratchet_key, ours.private_key);
            if (!sending) return std::unexpected(sending.error());
            auto& root_key = state.structure().root_key;
            root_key->assign(sending->first.key.bytes.begin(), sending->first.key.bytes.end());
            state.structure().previous_counter = chain->previous_counter;
            state.set_sender_chain(ours, sending->second);
        }
        return std::pair{std::move(*plaintext), chain->created};
    };
    auto attempted = attempt();
    if (!attempted) {
        std::move(snapshot).restore_into(state);
        return std::unexpected(attempted.error());
    }
    return StateDecryptOutcome{std::move(attempted->first),
                               SnapshotChange{std::move(snapshot), attempted->second}};
}

SignalResult<DecryptTransaction> decrypt_from_record(const ProtocolAddress& address,
                                                     SessionRecord& record, DecryptInput input,
                                                     CiphertextMessageType type, Rng& rng) {
    if (input.consumed()) corvana_runtime::fatal("owned Signal decrypt input has a Signal envelope");
    const MessageFacts facts{input.message().sender_ratchet_key(), input.message().counter()};
    std::vector<Error> failures;

    // The error to give up with at once, or none to go on with the next state.
    auto failed = [&](const SessionState& state, Error error) -> std::optional<Error> {
        if (is_duplicate(error) && type != CiphertextMessageType::Whisper) {
            log_failure(type, address, facts, state, error);
            return error;
        }
        if (input.consumed()) return error;
        log_failure(type, address, facts, state, error);
        failures.push_back(std::move(error));
        return std::nullopt;
    };
    auto decrypted_with = [&](std::string_view which, const SessionState& state) {
        if (log::enabled(log::Level::Debug, session_decrypt_log_target))
            log::debug(session_decrypt_log_target, "decrypted {} message from {} with {} session state (base key {})",
                       to_string(type), address.to_string(), which, base_key_text(state));
    };

    if (record.current_state()) {
        auto& state = *record.current_state();
        auto outcome = decrypt_with_state(CurrentOrPrevious::Current, state, input, type, address, rng);
        if (outcome) {
            decrypted_with("current", state);
            if (auto* step = std::get_if<DeferredChainStep>(&outcome->change))
                return DecryptTransaction(
                    DecryptTransaction::Deferred{&record, std::move(outcome->plaintext), std::move(*step)});
            return DecryptTransaction(DecryptTransaction::Current{
                &record, std::move(outcome->plaintext), std::get<SnapshotChange>(std::move(outcome->change))});
        }
        if (auto stop = failed(state, std::move(outcome.error()))) return std::unexpected(std::move(*stop));
    }

    const std::size_t archived = record.previous_states().size();
    for (std::size_t i = 0; i < archived; ++i) {
        auto stored = record.previous_states()[i];
        auto state = record.take_previous_state(i);
        if (!state) break;  // undecodable: it stays out of the record
        auto outcome = decrypt_with_state(CurrentOrPrevious::Previous, *state, input, type, address, rng);
        if (outcome) {
            decrypted_with("PREVIOUS", *state);
            return DecryptTransaction(DecryptTransaction::Previous{&record, std::move(outcome->plaintext),
                                                                   std::move(outcome->change), std::move(*state),
                                                                   i, std::move(stored)});
        }
        record.restore_previous_bytes(i, std::move(stored));
        if (auto stop = failed(*state, std::move(outcome.error()))) return std::unexpected(std::move(*stop));
    }

    const auto remaining = record.previous_states().size();
    const auto duplicate = std::ranges::find_if(failures, is_duplicate);
    if (duplicate != failures.end()) {
        const auto& replay = std::get<Error::DuplicatedMessage>(duplicate->kind);
        log::debug(session_decrypt_log_target,
                   "Replayed message from {}: chain recognized, counter {} already consumed (chain {}, {} previous "
                   "states). Expected when a reconnect redelivers a message whose ack the server never saw.",
                   address.to_string(), replay.second, replay.first, remaining);
        return std::unexpected(*duplicate);
    }
    if (log::enabled(log::Level::Error, session_decrypt_log_target)) {
        if (!record.current_state())
            log::error(session_decrypt_log_target,
                       "No valid session for recipient: {}, (no current session state), number of previous states: {}",
                       address.to_string(), remaining);
        else
            log::error(session_decrypt_log_target,
                       "No valid session for recipient: {}, current session base key {}, number of previous states: {}",
                       address.to_string(), base_key_text(*record.current_state()), remaining);
        log::error(session_decrypt_log_target, "{}", describe_failure(address, failures, record, facts));
    }
    const auto agreement = std::ranges::find_if(
        failures, [](const Error& e) { return std::holds_alternative<Error::KeyAgreementFailed>(e.kind); });
    if (agreement != failures.end()) return std::unexpected(*agreement);
    if (std::ranges::any_of(failures, [](const Error& e) { return std::holds_alternative<Error::BadMac>(e.kind); }))
        return std::unexpected(Error{Error::BadMac{type}});
    return std::unexpected(Error{Error::InvalidMessage{type, "decryption failed"}});
}

std::string describe_decrypt_failure(const ProtocolAddress& address, std::span<const SignalProtocolError> failures,
                                     const SessionRecord& record, const SignalMessage& message) {
    return describe_failure(address, failures, record, MessageFacts{message.sender_ratchet_key(), message.counter()});
}

void log_state_failure(CiphertextMessageType type, const ProtocolAddress& address, const SignalMessage& message,
                       const SessionState& state, const SignalProtocolError& error) {
    log_failure(type, address, MessageFacts{message.sender_ratchet_key(), message.counter()}, state, error);
}

}  // namespace session_cipher
}  // namespace corvana_signal
