#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/protocol/session.hpp"
#include "corvana_signal/protocol/session_decrypt.hpp"

namespace corvana_signal::session_cipher {

namespace {

using Error = SignalProtocolError;
namespace log = corvana_runtime::log;

constexpr std::string_view message_decrypt_log_target = "corvana_signal::protocol::session_cipher";

// The steps between opening and committing the checkout. A transaction that is not committed
// rolls the record back when this task ends, before the checkout is committed.
SignalTask<Plaintext> whisper_checked_out(DecryptInput input, const ProtocolAddress& address,
                                          SessionRecord& record, IdentityStore& identity_store, Rng& rng) {
    if (!record.current_state() && record.previous_states().empty()) {
        log::warn(message_decrypt_log_target,
                  "Session record for {} exists but has no usable state (no current, 0 previous). Treating as "
                  "SessionNotFound.",
                  address.to_string());
        co_return std::unexpected(Error{Error::SessionNotFound{address}});
    }
    auto transaction = decrypt_from_record(address, record, input, CiphertextMessageType::Whisper, rng);
    if (!transaction) co_return std::unexpected(transaction.error());

    auto remote = transaction->session_state().remote_identity_key();
    if (!remote || !*remote) corvana_runtime::fatal("successfully decrypted; must have a remote identity key");
    const IdentityKey their_identity = **remote;

    if (!transaction->is_previous()) {
        auto checking = session_store::is_trusted_identity(identity_store, address, their_identity,
                                                           IdentityDirection::Receiving);
        auto trusted = co_await std::move(checking);
        if (!trusted) co_return std::unexpected(trusted.error());
        if (!*trusted) {
            if (log::enabled(log::Level::Warn, message_decrypt_log_target))
                log::warn(message_decrypt_log_target, "Identity key {} is not trusted for remote address {}",
                          corvana_runtime::hex_text(their_identity.bytes()), address.to_string());
            co_return std::unexpected(Error{Error::UntrustedIdentity{address}});
        }
    } else {
        log::debug(message_decrypt_log_target, "Saving identity for {} from previous session (skipping trust check)",
                   address.to_string());
    }

    auto saving = session_store::save_identity(identity_store, address, their_identity);
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(saved.error());
    co_return std::move(*transaction).commit();
}

SignalTask<PreKeyDecryptResult> prekey_checked_out(const PreKeySignalMessage& message, DecryptInput inner,
                                                   const ProtocolAddress& address, SessionRecord& record,
                                                   IdentityStore& identity_store, PreKeyStore& pre_key_store,
                                                   SignedPreKeyStore& signed_pre_key_store, Rng& rng) {
    // Copied now: an owned message is gone once its body has been decrypted.
    const IdentityKey their_identity = message.identity_key();
    auto processing = session::process_prekey(message, address, record, identity_store, pre_key_store,
                                              signed_pre_key_store);
    auto processed = co_await std::move(processing);
    if (!processed) {
        if (log::enabled(log::Level::Error, message_decrypt_log_target)) {
            const Error failures[] = {processed.error()};
            log::error(message_decrypt_log_target, "{}", describe_decrypt_failure(address, failures, record, message.message()));
        }
        co_return std::unexpected(processed.error());
    }
    const auto pre_key_id = *processed;

    auto transaction = decrypt_from_record(address, record, inner, CiphertextMessageType::PreKey, rng);
    if (!transaction) co_return std::unexpected(transaction.error());
    auto saving = identity_store.save_identity(address, their_identity);
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(saved.error());
    co_return PreKeyDecryptResult{std::move(*transaction).commit(), pre_key_id};
}

// Opens the checkout with a snapshot so that any failure leaves the store as it was: the record
// as it was, or none.
SignalTask<PreKeyDecryptResult> decrypt_prekey(const PreKeySignalMessage& message, DecryptInput inner,
                                               const ProtocolAddress& address,
                                               std::shared_ptr<SessionStore> session_store,
                                               IdentityStore& identity_store, PreKeyStore& pre_key_store,
                                               SignedPreKeyStore& signed_pre_key_store, Rng& rng) {
    auto opening = SessionCheckout::open_or_new(session_store, address);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    auto checkout = std::move(*opened);
    checkout.take_snapshot();

    auto decrypting = prekey_checked_out(message, inner, address, checkout.record(), identity_store,
                                         pre_key_store, signed_pre_key_store, rng);
    auto result = co_await std::move(decrypting);
    if (result) {
        auto committing = checkout.commit();
        auto committed = co_await std::move(committing);
        if (!committed) co_return std::unexpected(committed.error());
        co_return result;
    }
    auto restoring = checkout.restore();
    auto restored = co_await std::move(restoring);
    if (!restored) co_return std::unexpected(restored.error());
    co_return result;
}

const PreKeySignalMessage& prekey_of(const OwnedCiphertext& envelope) {
    const auto* held = envelope.message();
    const auto* message = held ? std::get_if<PreKeySignalMessage>(&held->message) : nullptr;
    if (!message) corvana_runtime::fatal("owned PreKey decrypt input has a PreKey envelope");
    return *message;
}

}  // namespace

SignalTask<Plaintext> decrypt_whisper_message(DecryptInput input, const ProtocolAddress& address,
                                              std::shared_ptr<SessionStore> session_store,
                                              IdentityStore& identity_store, Rng& rng) {
    auto opening = SessionCheckout::open(session_store, address);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    if (!*opened) co_return std::unexpected(Error{Error::SessionNotFound{address}});
    auto checkout = std::move(**opened);

    auto decrypting = whisper_checked_out(input, address, checkout.record(), identity_store, rng);
    auto result = co_await std::move(decrypting);
    auto committing = checkout.commit();
    auto committed = co_await std::move(committing);
    if (!committed) co_return std::unexpected(committed.error());
    co_return result;
}

SignalTask<PreKeyDecryptResult> decrypt_prekey_message(const PreKeySignalMessage& message,
                                                       const ProtocolAddress& address,
                                                       std::shared_ptr<SessionStore> session_store,
                                                       IdentityStore& identity_store, PreKeyStore& pre_key_store,
                                                       SignedPreKeyStore& signed_pre_key_store, Rng& rng) {
    auto decrypting = decrypt_prekey(message, DecryptInput::borrowed(message.message()), address,
                                     std::move(session_store), identity_store, pre_key_store,
                                     signed_pre_key_store, rng);
    auto result = co_await std::move(decrypting);
    co_return result;
}

SignalTask<PreKeyDecryptResult> decrypt_prekey_message(OwnedCiphertext& envelope, const ProtocolAddress& address,
                                                       std::shared_ptr<SessionStore> session_store,
                                                       IdentityStore& identity_store, PreKeyStore& pre_key_store,
                                                       SignedPreKeyStore& signed_pre_key_store, Rng& rng) {
    const auto& message = prekey_of(envelope);
    auto decrypting = decrypt_prekey(message, DecryptInput::owned(envelope), address, std::move(session_store),
                                     identity_store, pre_key_store, signed_pre_key_store, rng);
    auto result = co_await std::move(decrypting);
    co_return result;
}

SignalTask<DecryptedMessage> message_decrypt(const CiphertextMessage& message, const ProtocolAddress& address,
                                             std::shared_ptr<SessionStore> session_store,
                                             IdentityStore& identity_store, PreKeyStore& pre_key_store,
                                             SignedPreKeyStore& signed_pre_key_store, Rng& rng) {
    if (const auto* whisper = std::get_if<SignalMessage>(&message.message)) {
        auto decrypting = decrypt_whisper_message(DecryptInput::borrowed(*whisper), address,
                                                  std::move(session_store), identity_store, rng);
        auto plaintext = co_await std::move(decrypting);
        if (!plaintext) co_return std::unexpected(plaintext.error());
        co_return DecryptedMessage{std::move(*plaintext), std::nullopt};
    }
    if (const auto* pre_key = std::get_if<PreKeySignalMessage>(&message.message)) {
        auto decrypting = decrypt_prekey_message(*pre_key, address, std::move(session_store), identity_store,
                                                 pre_key_store, signed_pre_key_store, rng);
        auto result = co_await std::move(decrypting);
        if (!result) co_return std::unexpected(result.error());
        co_return DecryptedMessage{std::move(result->plaintext), result->pre_key_id};
    }
    co_return std::unexpected(Error{Error::InvalidArgument{
        fmt::format("message_decrypt cannot be used to decrypt {} messages", to_string(message.type()))}});
}

SignalTask<DecryptedMessage> message_decrypt_owned(OwnedCiphertext& envelope, const ProtocolAddress& address,
                                                   std::shared_ptr<SessionStore> session_store,
                                                   IdentityStore& identity_store, PreKeyStore& pre_key_store,
                                                   SignedPreKeyStore& signed_pre_key_store, Rng& rng) {
    if (envelope.consumed())
        co_return std::unexpected(Error{Error::InvalidArgument{"owned ciphertext was already consumed"}});
    const auto type = envelope.message()->type();
    if (type == CiphertextMessageType::Whisper) {
        auto decrypting = decrypt_whisper_message(DecryptInput::owned(envelope), address,
                                                  std::move(session_store), identity_store, rng);
        auto plaintext = co_await std::move(decrypting);
        if (!plaintext) co_return std::unexpected(plaintext.error());
        co_return DecryptedMessage{std::move(*plaintext), std::nullopt};
    }
    if (type == CiphertextMessageType::PreKey) {
        auto decrypting = decrypt_prekey_message(envelope, address, std::move(session_store), identity_store,
                                                 pre_key_store, signed_pre_key_store, rng);
        auto result = co_await std::move(decrypting);
        if (!result) co_return std::unexpected(result.error());
        co_return DecryptedMessage{std::move(result->plaintext), result->pre_key_id};
    }
    co_return std::unexpected(Error{Error::InvalidArgument{
        fmt::format("message_decrypt_owned cannot decrypt {} messages", to_string(type))}});
}

}  // namespace corvana_signal::session_cipher
