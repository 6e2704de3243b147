#include "corvana_signal/protocol/sender_keys.hpp"

#include <algorithm>
#include <limits>

#include <openssl/crypto.h>

#include "corvana_proto/decode_context.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_signal {

namespace {

namespace schema = corvana_proto::signal_proto;
namespace wire = corvana_proto::wire;
namespace log = corvana_runtime::log;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;
using corvana_proto::SharedBytes;

constexpr std::string_view sender_keys_log_target = "corvana_signal::protocol::sender_keys";
constexpr std::uint8_t djb_type = static_cast<std::uint8_t>(KeyType::Djb);

std::span<const std::uint8_t> ascii(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SecretBytes<32> secret32(std::span<const std::uint8_t> bytes) {
    SecretBytes<32> out;
    std::copy_n(bytes.begin(), 32, out.bytes.begin());
    return out;
}

// The 32 key bytes of a stored signing public key: type 0x05 first and at least 33 bytes.
std::optional<std::span<const std::uint8_t, PublicKey::size>> public_key_bytes(
    const std::optional<SenderSigningKey>& signing_key) {
    if (!signing_key || !signing_key->public_bytes) return std::nullopt;
    const auto& bytes = *signing_key->public_bytes;
    if (bytes.size() < PublicKey::serialized_size || bytes[0] != djb_type) return std::nullopt;
    return std::span<const std::uint8_t>(bytes).subspan<1, PublicKey::size>();
}

std::expected<PublicKey, std::string_view> parse_public(
    const std::optional<SenderSigningKey>& signing_key) {
    if (!signing_key) return std::unexpected(std::string_view("missing signing key"));
    if (!signing_key->public_bytes)
        return std::unexpected(std::string_view("missing public key bytes"));
    const auto bytes = public_key_bytes(signing_key);
    if (!bytes) return std::unexpected(std::string_view("invalid public signing key"));
    std::array<std::uint8_t, PublicKey::size> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return PublicKey(key);
}

// The newest state's chain at `reserved` when the record was last written by another writer.
struct RawMetadata {
    std::uint32_t reserved = 0;
    std::optional<WriterToken> token;
};

// Reads fields 100 and 101 from the top level; every other field is skipped.
std::optional<RawMetadata> scan_metadata(std::span<const std::uint8_t> bytes) {
    RawMetadata metadata;
    bool reserved_seen = false;
    int tokens_seen = 0;
    bool token_valid = false;
    corvana_proto::InputCursor in(bytes);
    while (!in.empty()) {
        auto tag = wire::read_tag(in);
        if (!tag) return std::nullopt;
        if (tag->field_number == 100) {
            if (tag->wire_type != corvana_proto::WireType::Varint || reserved_seen)
                return std::nullopt;
            auto value = wire::read_varint(in);
            if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            metadata.reserved = static_cast<std::uint32_t>(*value);
            reserved_seen = true;
            continue;
        }
        if (tag->field_number == 101) {
            ++tokens_seen;
            if (tag->wire_type == corvana_proto::WireType::LengthDelimited) {
                auto value = wire::read_bytes_view(in);
                if (!value) return std::nullopt;
                token_valid = value->size() == 16;
                if (token_valid) {
                    metadata.token.emplace();
                    std::copy(value->begin(), value->end(), metadata.token->begin());
                }
                continue;
            }
            token_valid = false;
        }
        if (!wire::skip_field(tag->wire_type, tag->field_number, in,
                              corvana_proto::recursion_limit))
            return std::nullopt;
    }
    if (tokens_seen != 1 || !token_valid) metadata.token.reset();
    return metadata;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Chain and message keys

SenderMessageKey SenderMessageKey::derive(std::uint32_t iteration, const SecretBytes<32>& seed) {
    SecretBytes<48> okm;
    // 48 bytes is always a valid HKDF-SHA256 length.
    (void)crypto::hkdf_sha256(seed.bytes, std::nullopt, ascii("WhisperGroup"), okm.bytes);
    SenderMessageKey key;
    key.iteration = iteration;
    key.seed = seed;
    std::copy_n(okm.bytes.begin(), 16, key.iv.bytes.begin());
    std::copy_n(okm.bytes.begin() + 16, 32, key.cipher_key.bytes.begin());
    return key;
}

std::expected<SenderChainStep, SignalProtocolError> sender_chain_key_step(
    const SenderChainKey& chain_key) {
    if (chain_key.iteration == std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(
            Error{Error::InvalidState{"sender_chain_key_step", "Sender chain is too long"}});
    // One keyed context serves both derivations: finishing restarts it under the same key.
    crypto::HmacSha256 hmac(chain_key.seed.bytes);
    const std::uint8_t message_byte = 0x01;
    const std::uint8_t chain_byte = 0x02;
    SenderChainStep step;
    hmac.update(std::span(&message_byte, 1));
    auto message_seed = hmac.finalize();
    step.message_seed.bytes = message_seed;
    wipe(message_seed);
    hmac.update(std::span(&chain_byte, 1));
    auto next_seed = hmac.finalize();
    step.next.seed.bytes = next_seed;
    wipe(next_seed);
    step.next.iteration = chain_key.iteration + 1;
    return step;
}

// ---------------------------------------------------------------------------------------------
// SenderKeyState

SenderSigningKey::~SenderSigningKey() {
    if (private_bytes) wipe(*private_bytes);
}

std::expected<SenderKeyState, SignalProtocolError> SenderKeyState::create(
    std::uint32_t chain_id, std::uint32_t iteration, std::span<const std::uint8_t> chain_key,
    const PublicKey& signing_public, const std::optional<PrivateKey>& signing_private) {
    if (chain_key.size() != 32) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    SenderSigningKey signing;
    const auto serialized = signing_public.serialize();
    signing.public_bytes.emplace(serialized.begin(), serialized.end());
    if (signing_private)
        signing.private_bytes.emplace(signing_private->bytes().begin(),
                                      signing_private->bytes().end());
    return from_parts(chain_id, SenderChainKey{iteration, secret32(chain_key)}, std::move(signing),
                      {});
}

SenderKeyState SenderKeyState::from_parts(std::optional<std::uint32_t> chain_id,
                                          std::optional<SenderChainKey> chain_key,
                                          std::optional<SenderSigningKey> signing_key,
                                          std::vector<StoredSenderMessageKey> message_keys) {
    SenderKeyState state;
    state.chain_id_ = chain_id;
    state.chain_key_ = std::move(chain_key);
    state.signing_key_ = std::move(signing_key);
    if (!message_keys.empty())
        state.message_keys_ =
            std::make_shared<std::vector<StoredSenderMessageKey>>(std::move(message_keys));
    state.public_cache_ = parse_public(state.signing_key_);
    if (state.public_cache_) state.verifier_.emplace(*state.public_cache_);
    return state;
}

std::span<const StoredSenderMessageKey> SenderKeyState::message_keys() const {
    if (!message_keys_) return {};
    return *message_keys_;
}

std::vector<StoredSenderMessageKey>& SenderKeyState::own_message_keys() {
    if (!message_keys_)
        message_keys_ = std::make_shared<std::vector<StoredSenderMessageKey>>();
    else if (message_keys_.use_count() > 1)
        message_keys_ = std::make_shared<std::vector<StoredSenderMessageKey>>(*message_keys_);
    return *message_keys_;
}

std::expected<PublicKey, std::string_view> SenderKeyState::signing_key_public() const {
    return public_cache_;
}

std::expected<PrivateKey, std::string_view> SenderKeyState::signing_key_private() const {
    if (!signing_key_) return std::unexpected(std::string_view("missing signing key"));
    if (!signing_key_->private_bytes)
        return std::unexpected(std::string_view("missing private key bytes"));
    const auto& bytes = *signing_key_->private_bytes;
    if (bytes.size() != PrivateKey::size)
        return std::unexpected(std::string_view("invalid private signing key"));
    std::array<std::uint8_t, PrivateKey::size> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    const PrivateKey clamped(clamp(key));
    wipe(key);
    return clamped;
}

bool SenderKeyState::verify_signature(std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t, 64> signature) const {
    return verifier_ && verifier_->verify_signature(message, signature);
}

SenderKeyState::KeyResult SenderKeyState::get_sender_key(std::uint32_t iteration) {
    if (!chain_key_) return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    const std::uint32_t current = chain_key_->iteration;

    if (iteration < current) {
        if (message_keys_) {
            const auto& keys = *message_keys_;
            const auto found = std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
                return key.iteration == iteration;
            });
            if (found != keys.end()) {
                const auto at = found - keys.begin();
                auto& own = own_message_keys();
                auto key =
                    SenderMessageKey::derive(iteration, own[static_cast<std::size_t>(at)].seed);
                own.erase(own.begin() + at);
                return key;
            }
        }
        log::debug(sender_keys_log_target, "SenderKey Duplicate message for iteration: {}", iteration);
        return std::unexpected(Error{Error::DuplicatedMessage{current, iteration}});
    }

    if (iteration - current > max_sender_key_jump) {
        log::error(sender_keys_log_target,
                   "SenderKey Exceeded future message limit: {}, current iteration: {})",
                   max_sender_key_jump, current);
        return std::unexpected(Error{Error::InvalidMessage{
            CiphertextMessageType::SenderKey, "message from too far into the future"}});
    }

    while (chain_key_->iteration < iteration) {
        auto step = sender_chain_key_step(*chain_key_);
        if (!step) return std::unexpected(step.error());
        auto& keys = own_message_keys();
        keys.push_back(StoredSenderMessageKey{chain_key_->iteration, step->message_seed});
        if (keys.size() >= max_sender_message_keys)
            keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(
                                                        keys.size() - kept_sender_message_keys));
        chain_key_ = std::move(step->next);
    }

    auto step = sender_chain_key_step(*chain_key_);
    if (!step) return std::unexpected(step.error());
    auto key = SenderMessageKey::derive(iteration, step->message_seed);
    chain_key_ = std::move(step->next);
    return key;
}

bool operator==(const SenderKeyState& a, const SenderKeyState& b) {
    return a.chain_id_ == b.chain_id_ && a.chain_key_ == b.chain_key_ &&
           a.signing_key_ == b.signing_key_ &&
           std::ranges::equal(a.message_keys(), b.message_keys());
}

std::expected<void, SignalProtocolError> fast_forward_sender_chain(SenderKeyState& state,
                                                                   std::uint32_t target) {
    if (!state.chain_key()) return {};
    SenderChainKey chain = *state.chain_key();
    if (target > chain.iteration && target - chain.iteration > max_sender_key_jump)
        return std::unexpected(Error{Error::InvalidState{
            "fast_forward_sender_chain", "reserved sender-key iteration implausibly far ahead"}});
    if (target <= chain.iteration) return {};
    const std::uint8_t chain_byte = 0x02;
    while (chain.iteration < target) {
        auto next = crypto::hmac_sha256(chain.seed.bytes, std::span(&chain_byte, 1));
        std::copy_n(next.begin(), 32, chain.seed.bytes.begin());
        wipe(next);
        ++chain.iteration;
    }
    state.set_chain_key(std::move(chain));
    return {};
}

// ---------------------------------------------------------------------------------------------
// SenderKeyRecord

std::expected<void, SignalProtocolError> SenderKeyRecord::add_state(
    std::uint8_t /*message_version*/, std::uint32_t chain_id, std::uint32_t iteration,
    std::span<const std::uint8_t> chain_key, const PublicKey& signing_public,
    const std::optional<PrivateKey>& signing_private) {
    std::optional<SenderKeyState> reused;
    for (auto it = states_.begin(); it != states_.end(); ++it) {
        if (it->chain_id() != chain_id) continue;
        const auto key = public_key_bytes(it->signing_key());
        if (!key || CRYPTO_memcmp(key->data(), signing_public.bytes().data(), PublicKey::size) != 0)
            continue;
        reused = std::move(*it);
        states_.erase(it);
        break;
    }

    const auto before = states_.size();
    std::erase_if(states_, [&](const SenderKeyState& s) { return s.chain_id() == chain_id; });
    if (states_.size() != before)
        log::warn(sender_keys_log_target, "Removed a matching chain_id ({}) found with a different public key",
                  chain_id);

    if (!reused) {
        auto created =
            SenderKeyState::create(chain_id, iteration, chain_key, signing_public, signing_private);
        if (!created) return std::unexpected(created.error());
        reused = std::move(*created);
    }
    while (states_.size() >= max_sender_key_states) states_.pop_back();
    states_.push_front(std::move(*reused));
    reserved_iteration_ = 0;
    return {};
}

SenderKeyState* SenderKeyRecord::state_for_chain_id(std::uint32_t chain_id) {
    for (auto& state : states_)
        if (state.chain_id() == chain_id) return &state;
    return nullptr;
}

std::expected<SenderKeyDistributionMessage, SignalProtocolError>
SenderKeyRecord::distribution_message() const {
    if (states_.empty()) return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    const auto& state = states_.front();
    const auto& chain = state.chain_key();
    const auto key = public_key_bytes(state.signing_key());
    if (!chain || !key) return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    auto message = SenderKeyDistributionMessage::build(
        SenderKeyDistributionMessage::current_version, state.chain_id(), chain->iteration,
        chain->seed.bytes, *key);
    // The key handed over is 32 bytes, the only length `build` refuses.
    if (!message) return std::unexpected(Error{Error::InvalidSenderKeySession{}});
    return std::move(*message);
}

std::vector<std::uint8_t> SenderKeyRecord::serialize(std::optional<WriterToken> writer) const {
    using State = schema::SenderKeyStateStructure;
    schema::SenderKeyRecordStructure structure;
    structure.sender_key_states.reserve(states_.size());
    // Each state's kept seeds go into one buffer that the fields refer into: one allocation per
    // state instead of one per key. The buffers are wiped once written out.
    std::vector<Bytes> seed_buffers;
    seed_buffers.reserve(states_.size());
    for (const auto& state : states_) {
        State& stored = structure.sender_key_states.emplace_back();
        stored.sender_key_id = state.stored_chain_id();
        if (const auto& chain = state.chain_key()) {
            auto& chain_key = State::SenderChainKey::get_or_create(stored.sender_chain_key);
            chain_key.iteration = chain->iteration;
            chain_key.seed = SharedBytes(chain->seed.bytes);
        }
        if (const auto& signing = state.signing_key()) {
            auto& key = State::SenderSigningKey::get_or_create(stored.sender_signing_key);
            if (signing->public_bytes) key.public_ = SharedBytes(*signing->public_bytes);
            if (signing->private_bytes) key.private_ = SharedBytes(*signing->private_bytes);
        }
        const auto keys = state.message_keys();
        if (keys.empty()) continue;
        Bytes seeds(keys.size() * 32);
        for (std::size_t i = 0; i < keys.size(); ++i)
            std::copy(keys[i].seed.bytes.begin(), keys[i].seed.bytes.end(), seeds.begin() + 32 * i);
        const SharedBytes all(seeds);
        wipe(seeds);
        stored.sender_message_keys.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            stored.sender_message_keys.push_back(State::SenderMessageKey{
                .iteration = keys[i].iteration,
                .seed = SharedBytes::refer(&all, all.span().subspan(32 * i, 32))});
    }

    corvana_proto::SizeCache cache;
    const std::size_t body = schema::SenderKeyRecordStructure::compute_size(structure, cache);
    std::size_t total = body;
    if (reserved_iteration_ != 0) {
        total += 2 + wire::varint_size(reserved_iteration_);
        if (writer) total += 3 + writer->size();
    }
    Bytes out(total);
    std::uint8_t* p = schema::SenderKeyRecordStructure::write_to(structure, cache, out.data());
    if (reserved_iteration_ != 0) {
        *p++ = 0xA0;
        *p++ = 0x06;
        p = wire::put_varint(p, reserved_iteration_);
        if (writer) {
            *p++ = 0xAA;
            *p++ = 0x06;
            *p++ = 0x10;
            p = std::copy(writer->begin(), writer->end(), p);
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

std::expected<SenderKeyRecord, SignalProtocolError> SenderKeyRecord::deserialize(
    std::span<const std::uint8_t> bytes, std::optional<WriterToken> writer) {
    auto structure = schema::SenderKeyRecordStructure::decode(bytes);
    if (!structure) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});

    SenderKeyRecord record;
    const auto kept = std::min(structure->sender_key_states.size(), max_sender_key_states);
    for (std::size_t i = 0; i < kept; ++i) {
        auto& stored = structure->sender_key_states[i];
        std::optional<SenderChainKey> chain;
        if (const auto& chain_key = stored.sender_chain_key) {
            if (!chain_key->seed || chain_key->seed->size() != 32)
                return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
            chain = SenderChainKey{chain_key->iteration.value_or(0), secret32(*chain_key->seed)};
        }
        std::vector<StoredSenderMessageKey> keys;
        keys.reserve(stored.sender_message_keys.size());
        for (const auto& key : stored.sender_message_keys) {
            if (!key.seed || key.seed->size() != 32)
                return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
            keys.push_back(StoredSenderMessageKey{key.iteration.value_or(0), secret32(*key.seed)});
        }
        std::optional<SenderSigningKey> signing;
        if (const auto& key = stored.sender_signing_key) {
            signing.emplace();
            if (key->public_)
                signing->public_bytes.emplace(key->public_->begin(), key->public_->end());
            if (key->private_)
                signing->private_bytes.emplace(key->private_->begin(), key->private_->end());
        }
        record.states_.push_back(SenderKeyState::from_parts(stored.sender_key_id, std::move(chain),
                                                            std::move(signing), std::move(keys)));
    }

    const auto metadata = scan_metadata(bytes);
    if (!metadata) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    const bool same_writer = writer && metadata->token && *metadata->token == *writer;
    if (!same_writer && metadata->reserved != 0 && !record.states_.empty()) {
        auto moved = fast_forward_sender_chain(record.states_.front(), metadata->reserved);
        if (!moved) return std::unexpected(moved.error());
    }
    record.reserved_iteration_ = metadata->reserved;
    record.reservation_advanced_ = false;
    return record;
}

}  // namespace corvana_signal
