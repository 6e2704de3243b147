#include "corvana_signal/protocol/group_cipher.hpp"

#include <limits>
#include <string>

#include <fmt/ranges.h>

#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/protocol.hpp"

namespace corvana_signal::group_cipher {

namespace {

using Error = SignalProtocolError;
namespace log = corvana_runtime::log;

constexpr std::string_view group_cipher_log_target = "corvana_signal::protocol::group_cipher";

// The per-thread buffer group ciphertexts are encrypted into, so a group message costs no buffer
// of its own; it is renewed when one large message has grown it past what is worth keeping.
struct GroupScratch {
    static constexpr std::size_t initial_capacity = 1024;
    static constexpr std::size_t max_kept_capacity = 16384;

    std::vector<std::uint8_t> buffer;

    GroupScratch() { buffer.reserve(initial_capacity); }

    std::vector<std::uint8_t>& take() {
        buffer.clear();
        return buffer;
    }
    void give_back() {
        buffer.clear();
        if (buffer.capacity() > max_kept_capacity) {
            std::vector<std::uint8_t> fresh;
            fresh.reserve(initial_capacity);
            buffer.swap(fresh);
        }
    }
};

thread_local GroupScratch group_scratch;

Error no_record(const SenderKeyName& name) {
    return Error{Error::NoSenderKeyState{fmt::format("no sender key record for group {} sender {}",
                                                     name.group_id(), name.sender())}};
}

std::uint32_t random_u32(Rng& rng) {
    std::array<std::uint8_t, 4> bytes{};
    rng.fill(bytes);
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

}  // namespace

SignalTask<SenderKeyDistributionMessage> create_distribution_message(const SenderKeyName& name,
                                                                     SenderKeyStore& store,
                                                                     Rng& rng) {
    auto loading = store.load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(loaded.error());

    std::optional<SenderKeyRecord> record = std::move(*loaded);
    if (!record) {
        const std::uint32_t chain_id = random_u32(rng) >> 1;
        log::debug(group_cipher_log_target, "Creating SenderKey with chain ID {}", chain_id);
        SecretBytes<32> chain_key;
        rng.fill(chain_key.bytes);
        const KeyPair signing = KeyPair::generate(rng);
        record.emplace();
        auto added = record->add_state(SenderKeyDistributionMessage::current_version, chain_id, 0,
                                       chain_key.bytes, signing.public_key, signing.private_key);
        if (!added) co_return std::unexpected(added.error());
        auto storing = store.store_sender_key(name, *record);
        auto stored = co_await std::move(storing);
        if (!stored) co_return std::unexpected(stored.error());
    }
    co_return record->distribution_message();
}

SignalTask<void> process_distribution_message(const SenderKeyName& name,
                                              const SenderKeyDistributionMessage& message,
                                              SenderKeyStore& store) {
    log::debug(group_cipher_log_target,
               "Processing SenderKey distribution for group {} from sender {} with chain ID {}",
               name.group_id(), name.sender(), message.key_id());
    auto loading = store.load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(loaded.error());
    SenderKeyRecord record = loaded->value_or(SenderKeyRecord{});
    auto added = record.add_state(message.message_version(), message.key_id(), message.iteration(),
                                  message.chain_key(), message.signing_key(), std::nullopt);
    if (!added) co_return std::unexpected(added.error());
    auto storing = store.store_sender_key(name, record);
    auto stored = co_await std::move(storing);
    co_return stored;
}

SignalTask<std::vector<std::uint8_t>> encrypt(const SenderKeyName& name,
                                              std::span<const std::uint8_t> plaintext,
                                              SenderKeyStore& store, Rng& rng) {
    auto loading = store.load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(loaded.error());
    if (!*loaded) co_return std::unexpected(no_record(name));
    SenderKeyRecord record = std::move(**loaded);

    if (record.states().empty() || !record.states().front().chain_key())
        co_return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    auto& state = record.states().front();
    const std::uint32_t iteration = state.chain_key()->iteration;
    auto step = sender_chain_key_step(*state.chain_key());
    if (!step) co_return std::unexpected(step.error());
    const auto key = state.chain_key()->sender_message_key(iteration, step->message_seed);

    auto signing_key = state.signing_key_private();
    // No suspension point while the thread's scratch buffer is taken.
    auto& scratch = group_scratch.take();
    auto encrypted = crypto::active_provider().aes_256_cbc_encrypt(
        key.cipher_key.bytes, key.iv.bytes, plaintext, scratch);
    if (!encrypted) {
        group_scratch.give_back();
        log::error(group_cipher_log_target, "outgoing sender key state corrupt for distribution");
        co_return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    }
    if (!signing_key) {
        group_scratch.give_back();
        co_return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    }
    auto message =
        SenderKeyMessage::create(state.chain_id(), iteration, scratch, *signing_key, rng);
    group_scratch.give_back();

    state.set_chain_key(std::move(step->next));
    if (iteration >= record.reserved_iteration()) {
        const std::uint64_t raised = std::uint64_t{iteration} + sender_key_reservation_step;
        record.set_reserved_iteration(raised > std::numeric_limits<std::uint32_t>::max()
                                          ? std::numeric_limits<std::uint32_t>::max()
                                          : static_cast<std::uint32_t>(raised));
        record.set_reservation_advanced(true);
    }

    auto storing = store.store_sender_key(name, record);
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(stored.error());
    const auto bytes = message.serialized();
    co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

SignalTask<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> message,
                                              const SenderKeyName& name, SenderKeyStore& store) {
    auto parsed = SenderKeyMessage::deserialize(message);
    if (!parsed) co_return std::unexpected(parsed.error());

    auto loading = store.load_sender_key(name);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(loaded.error());
    if (!*loaded) co_return std::unexpected(no_record(name));
    SenderKeyRecord record = std::move(**loaded);

    auto* state = record.state_for_chain_id(parsed->key_id());
    if (!state) {
        std::vector<std::uint32_t> known;
        known.reserve(record.states().size());
        for (const auto& s : record.states()) known.push_back(s.chain_id());
        log::debug(group_cipher_log_target, "SenderKey could not find chain ID {} (known chain IDs: {})",
                   parsed->key_id(), known);
        co_return std::unexpected(Error{Error::NoSenderKeyState{
            fmt::format("no sender key state for chain id {} (known chain IDs: {})",
                        parsed->key_id(), known)}});
    }
    if (parsed->message_version() != ciphertext_message_current_version)
        co_return std::unexpected(
            Error{Error::UnrecognizedMessageVersion{parsed->message_version()}});

    if (!state->signing_key_public())
        co_return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    const auto whole = parsed->serialized();
    if (!state->verify_signature(whole.first(whole.size() - SenderKeyMessage::signature_length),
                                 whole.last<SenderKeyMessage::signature_length>()))
        co_return std::unexpected(Error{Error::SignatureValidationFailed{}});

    auto key = state->get_sender_key(parsed->iteration());
    if (!key) co_return std::unexpected(key.error());

    std::vector<std::uint8_t> plaintext;
    auto decrypted = crypto::active_provider().aes_256_cbc_decrypt(
        key->cipher_key.bytes, key->iv.bytes, parsed->ciphertext(), plaintext);
    if (!decrypted) {
        log::error(group_cipher_log_target, "sender key decryption failed: {}", "failed to decrypt");
        co_return std::unexpected(
            Error{Error::InvalidMessage{CiphertextMessageType::SenderKey, "decryption failed"}});
    }

    auto storing = store.store_sender_key(name, record);
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(stored.error());
    co_return plaintext;
}

}  // namespace corvana_signal::group_cipher
