#include "corvana_signal/protocol/session_cipher.hpp"

#include <string>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/provider.hpp"

namespace corvana_signal::session_cipher {

namespace {

using Error = SignalProtocolError;
namespace log = corvana_runtime::log;

constexpr std::string_view session_cipher_log_target = "corvana_signal::protocol::session_cipher";
// How far ahead of each used sending index the record's reservation is moved.
constexpr std::uint32_t reservation_step = 64;

// The per-thread buffer ciphertexts are built in before the message copies them out. Its capacity
// is capped after each use and trimmed every 100th use, so one large message does not keep a large
// buffer alive.
struct CiphertextScratch {
    static constexpr std::size_t initial_capacity = 1024;
    static constexpr std::size_t max_kept_capacity = 16384;

    std::vector<std::uint8_t> buffer;
    std::uint64_t uses = 0;
    bool in_use = false;

    CiphertextScratch() { buffer.reserve(initial_capacity); }

    void renew() {
        std::vector<std::uint8_t> fresh;
        fresh.reserve(initial_capacity);
        buffer.swap(fresh);
    }

    // Marks the buffer taken and gives it emptied.
    std::vector<std::uint8_t>& take() {
        in_use = true;
        if (++uses % 100 == 0) {
            if (buffer.capacity() > max_kept_capacity)
                renew();
            else if (buffer.empty() && buffer.capacity() > 2 * initial_capacity)
                renew();
        }
        buffer.clear();
        return buffer;
    }

    void give_back() {
        if (buffer.capacity() > max_kept_capacity) renew();
        in_use = false;
    }
};

thread_local CiphertextScratch ciphertext_scratch;

std::unexpected<Error> invalid(std::string_view text) {
    return std::unexpected(Error{Error::InvalidSessionStructure{text}});
}

// The message keys of the sending chain's index, the next chain key and that index; the state
// keeps its chain key until the message has been built and the identity saved.
SignalResult<std::pair<ChainKey, std::uint32_t>> chain_step(const SessionState& state,
                                                            MessageKeys& keys) {
    auto chain_key = state.sender_chain_key();
    if (!chain_key) return std::unexpected(chain_key.error());
    auto step = chain_key->step_with_message_keys();
    if (!step) return std::unexpected(step.error());
    keys = step->first.generate_keys();
    return std::pair{step->second, chain_key->index};
}

}  // namespace

namespace {

SignalTask<CiphertextMessage> encrypt_checked_out(std::span<const std::uint8_t> plaintext,
                                                  const ProtocolAddress& address,
                                                  SessionRecord& record,
                                                  IdentityStore& identity_store) {
    if (!record.current_state()) co_return std::unexpected(Error{Error::SessionNotFound{address}});
    auto& state = *record.current_state();

    MessageKeys keys;
    auto stepped = chain_step(state, keys);
    if (!stepped) co_return std::unexpected(stepped.error());
    const auto [next_chain_key, counter] = *stepped;

    auto ratchet_key = state.sender_ratchet_key();
    if (!ratchet_key) co_return std::unexpected(ratchet_key.error());
    const auto previous_counter = state.previous_counter();
    const auto version = state.session_version();
    if (version > 255) co_return invalid("version does not fit in u8");
    auto local_identity = state.local_identity_key();
    if (!local_identity) co_return std::unexpected(local_identity.error());
    auto remote_identity = state.remote_identity_key();
    if (!remote_identity) co_return std::unexpected(remote_identity.error());
    if (!*remote_identity)
        co_return std::unexpected(Error{Error::InvalidState{
            "message_encrypt", "no remote identity key for " + address.to_string()}});
    const IdentityKey their_identity = **remote_identity;

    auto checking = session_store::is_trusted_identity(identity_store, address, their_identity,
                                                       IdentityDirection::Sending);
    auto trusted = co_await std::move(checking);
    if (!trusted) co_return std::unexpected(trusted.error());
    if (!*trusted) {
        log::warn(session_cipher_log_target, "Identity key {} is not trusted for remote address {}",
                  corvana_runtime::hex_text(their_identity.bytes()), address.to_string());
        co_return std::unexpected(Error{Error::UntrustedIdentity{address}});
    }

    // No suspension point while the thread's scratch buffer is taken.
    auto& scratch = ciphertext_scratch.take();
    auto encrypted = crypto::active_provider().aes_256_cbc_encrypt(keys.cipher_key.bytes,
                                                                   keys.iv.bytes, plaintext, scratch);
    if (!encrypted) {
        ciphertext_scratch.give_back();
        log::error(session_cipher_log_target, "session state corrupt for {}", address.to_string());
        co_return invalid("invalid sender chain message keys");
    }
    auto inner = SignalMessage::create(static_cast<std::uint8_t>(version), keys.mac_key.bytes,
                                       *ratchet_key, counter, previous_counter, scratch,
                                       *local_identity, their_identity);
    ciphertext_scratch.give_back();
    if (!inner) co_return std::unexpected(inner.error());

    auto pending = state.unacknowledged_pre_key_message_items();
    if (!pending) co_return std::unexpected(pending.error());
    CiphertextMessage result{*inner};
    if (*pending) {
        const auto& items = **pending;
        log::debug(session_cipher_log_target, "Building PreKeyWhisperMessage for: {} with preKeyId: {}",
                   address.to_string(),
                   items.pre_key_id ? std::to_string(*items.pre_key_id) : std::string("<none>"));
        const auto registration_id = state.structure().local_registration_id.value_or(0);
        result.message = PreKeySignalMessage::create(
            static_cast<std::uint8_t>(version), registration_id, items.pre_key_id,
            items.signed_pre_key_id, items.base_key, *local_identity, *inner);
    }

    auto saving = session_store::save_identity(identity_store, address, their_identity);
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(saved.error());

    if (auto set = state.set_sender_chain_key(next_chain_key); !set)
        co_return std::unexpected(set.error());
    if (counter >= record.reserved_sender_index()) {
        const std::uint64_t raised = std::uint64_t{counter} + reservation_step;
        record.set_reserved_sender_index(
            raised > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(raised));
        record.set_reservation_raised(true);
    }
    co_return result;
}

}  // namespace

SignalTask<CiphertextMessage> message_encrypt(std::span<const std::uint8_t> plaintext,
                                              const ProtocolAddress& remote_address,
                                              std::shared_ptr<SessionStore> session_store,
                                              IdentityStore& identity_store) {
    auto opening = SessionCheckout::open(session_store, remote_address);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    if (!*opened) co_return std::unexpected(Error{Error::SessionNotFound{remote_address}});
    auto checkout = std::move(**opened);

    auto encrypting = encrypt_checked_out(plaintext, remote_address, checkout.record(), identity_store);
    auto result = co_await std::move(encrypting);
    auto committing = checkout.commit();
    auto committed = co_await std::move(committing);
    if (!committed) co_return std::unexpected(committed.error());
    co_return result;
}

}  // namespace corvana_signal::session_cipher
