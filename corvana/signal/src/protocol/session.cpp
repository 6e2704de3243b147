#include "corvana_signal/protocol/session.hpp"

#include <string>

#include "corvana_runtime/log.hpp"
#include "corvana_signal/protocol/ratchet/ratchet.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_signal::session {

namespace {

using Error = SignalProtocolError;
namespace log = corvana_runtime::log;

constexpr std::string_view session_log_target = "corvana_signal::protocol::session";

// Steps after the checkout is open; the caller ends the checkout by the outcome.
SignalTask<bool> build_from_bundle(const ProtocolAddress& address, SessionRecord& record,
                                   IdentityStore& identity_store, const PreKeyBundle& bundle,
                                   Rng& rng) {
    const auto base = KeyPair::generate(rng);
    auto fetching = identity_store.get_identity_key_pair();
    auto own = co_await std::move(fetching);
    if (!own) co_return std::unexpected(own.error());

    ratchet::AliceParameters parameters{
        *own,
        base,
        bundle.identity_key,
        bundle.signed_pre_key_public,
        bundle.pre_key ? std::optional(bundle.pre_key->public_key) : std::nullopt,
        bundle.signed_pre_key_public};
    auto state = ratchet::initialize_alice_session(parameters, rng);
    if (!state) co_return std::unexpected(state.error());

    const std::optional<std::uint32_t> pre_key_id =
        bundle.pre_key ? std::optional(bundle.pre_key->id) : std::nullopt;
    log::debug(session_log_target, "set_unacknowledged_pre_key_message for: {} with preKeyId: {}",
               address.to_string(), pre_key_id ? std::to_string(*pre_key_id) : std::string("<none>"));
    state->set_unacknowledged_pre_key_message(pre_key_id, bundle.signed_pre_key_id, base.public_key);

    auto asking = identity_store.get_local_registration_id();
    auto registration_id = co_await std::move(asking);
    if (!registration_id) co_return std::unexpected(registration_id.error());
    state->set_registration_ids(*registration_id, bundle.registration_id);

    auto saving = identity_store.save_identity(address, bundle.identity_key);
    auto replaced = co_await std::move(saving);
    if (!replaced) co_return std::unexpected(replaced.error());

    record.promote_state(std::move(*state));
    co_return *replaced;
}

}  // namespace

SignalTask<bool> process_prekey_bundle(const ProtocolAddress& address,
                                       std::shared_ptr<SessionStore> session_store,
                                       IdentityStore& identity_store, const PreKeyBundle& bundle,
                                       Rng& rng) {
    auto checking =
        identity_store.is_trusted_identity(address, bundle.identity_key, IdentityDirection::Sending);
    auto trusted = co_await std::move(checking);
    if (!trusted) co_return std::unexpected(trusted.error());
    if (!*trusted) co_return std::unexpected(Error{Error::UntrustedIdentity{address}});

    const auto signed_key = bundle.signed_pre_key_public.serialize();
    if (!bundle.identity_key.verify_signature(signed_key, bundle.signed_pre_key_signature))
        co_return std::unexpected(Error{Error::SignatureValidationFailed{}});

    auto opening = SessionCheckout::open_or_new(session_store, address);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    auto checkout = std::move(*opened);

    auto building = build_from_bundle(address, checkout.record(), identity_store, bundle, rng);
    auto built = co_await std::move(building);
    if (!built && !checkout.existed()) {
        checkout.discard();
        co_return std::unexpected(built.error());
    }
    // A record that existed goes back unchanged on failure, with the new session on success.
    auto committing = checkout.commit();
    auto committed = co_await std::move(committing);
    if (!committed) co_return std::unexpected(committed.error());
    co_return built;
}

SignalTask<std::optional<std::uint32_t>> process_prekey(const PreKeySignalMessage& message,
                                                        const ProtocolAddress& address,
                                                        SessionRecord& record,
                                                        IdentityStore& identity_store,
                                                        PreKeyStore& pre_key_store,
                                                        SignedPreKeyStore& signed_pre_key_store) {
    using Answer = std::optional<std::uint32_t>;
    auto checking = identity_store.is_trusted_identity(address, message.identity_key(),
                                                       IdentityDirection::Receiving);
    auto trusted = co_await std::move(checking);
    if (!trusted) co_return std::unexpected(trusted.error());
    if (!*trusted) co_return std::unexpected(Error{Error::UntrustedIdentity{address}});

    const auto base_key = message.base_key().serialize();
    auto known = record.promote_matching_session(message.message_version(), base_key);
    if (!known) co_return std::unexpected(known.error());
    if (*known) co_return Answer{};

    auto loading = signed_pre_key_store.get_signed_pre_key(message.signed_pre_key_id());
    auto signed_record = co_await std::move(loading);
    if (!signed_record) co_return std::unexpected(signed_record.error());
    auto signed_pair = key_pair_from_record(signed_record->public_key, signed_record->private_key);
    if (!signed_pair) co_return std::unexpected(signed_pair.error());

    std::optional<KeyPair> one_time;
    if (message.pre_key_id()) {
        log::debug(session_log_target, "processing PreKey message from {} with one-time prekey {}",
                   address.to_string(), *message.pre_key_id());
        auto fetching = pre_key_store.get_pre_key(*message.pre_key_id());
        auto pre_key = co_await std::move(fetching);
        if (!pre_key) co_return std::unexpected(pre_key.error());
        auto pair = key_pair_from_record(pre_key->public_key, pre_key->private_key);
        if (!pair) co_return std::unexpected(pair.error());
        one_time = *pair;
    } else {
        log::debug(session_log_target,
                   "processing PreKey message from {} without one-time prekey (using signed prekey "
                   "only)",
                   address.to_string());
    }

    auto fetching_own = identity_store.get_identity_key_pair();
    auto own = co_await std::move(fetching_own);
    if (!own) co_return std::unexpected(own.error());

    ratchet::BobParameters parameters{*own, *signed_pair, one_time, *signed_pair,
                                      message.identity_key(), message.base_key()};
    auto state = ratchet::initialize_bob_session(parameters);
    if (!state) co_return std::unexpected(state.error());

    auto asking = identity_store.get_local_registration_id();
    auto registration_id = co_await std::move(asking);
    if (!registration_id) co_return std::unexpected(registration_id.error());
    state->set_registration_ids(*registration_id, message.registration_id());

    record.promote_state(std::move(*state));
    co_return message.pre_key_id();
}

}  // namespace corvana_signal::session
