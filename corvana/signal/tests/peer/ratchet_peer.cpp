#include "ratchet_peer.hpp"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace peer {

namespace {

void put_key(Bytes& out, std::uint8_t tag, const Key32& key) {
    out.push_back(tag);
    out.push_back(33);
    out.push_back(0x05);
    out.insert(out.end(), key.begin(), key.end());
}

std::optional<Key32> read_key(std::span<const std::uint8_t> field) {
    if (field.size() != 33 || field[0] != 0x05) return std::nullopt;
    Key32 key{};
    std::copy(field.begin() + 1, field.end(), key.begin());
    return key;
}

}  // namespace

KeyPair KeyPair::generate() {
    KeyPair pair;
    RAND_bytes(pair.private_key.data(), 32);
    pair.private_key[0] &= 0xF8;
    pair.private_key[31] = static_cast<std::uint8_t>((pair.private_key[31] & 0x3F) | 0x40);
    pair.public_key = x25519_base(pair.private_key);
    return pair;
}

Bytes pre_key_message(const PreKeyMessage& fields) {
    Bytes out{0x33};
    if (fields.pre_key_id) {
        out.push_back(0x08);
        varint(out, *fields.pre_key_id);
    }
    put_key(out, 0x12, fields.base_key);
    put_key(out, 0x1A, fields.identity_key);
    out.push_back(0x22);
    varint(out, fields.message.size());
    out.insert(out.end(), fields.message.begin(), fields.message.end());
    out.push_back(0x28);
    varint(out, fields.registration_id);
    out.push_back(0x30);
    varint(out, fields.signed_pre_key_id);
    return out;
}

std::optional<PreKeyMessage> parse_pre_key_message(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes[0] != 0x33) return std::nullopt;
    const auto body = bytes.subspan(1);
    PreKeyMessage parsed;
    bool have_base = false;
    bool have_identity = false;
    bool have_message = false;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::uint64_t tag = 0;
        std::uint64_t value = 0;
        if (!read_varint(body, pos, tag)) return std::nullopt;
        if ((tag & 7) == 0) {
            if (!read_varint(body, pos, value)) return std::nullopt;
            if (tag >> 3 == 1) parsed.pre_key_id = static_cast<std::uint32_t>(value);
            if (tag >> 3 == 5) parsed.registration_id = static_cast<std::uint32_t>(value);
            if (tag >> 3 == 6) parsed.signed_pre_key_id = static_cast<std::uint32_t>(value);
        } else if ((tag & 7) == 2) {
            if (!read_varint(body, pos, value) || value > body.size() - pos) return std::nullopt;
            const auto field = body.subspan(pos, value);
            pos += value;
            if (tag >> 3 == 2) {
                auto key = read_key(field);
                if (!key) return std::nullopt;
                parsed.base_key = *key;
                have_base = true;
            } else if (tag >> 3 == 3) {
                auto key = read_key(field);
                if (!key) return std::nullopt;
                parsed.identity_key = *key;
                have_identity = true;
            } else if (tag >> 3 == 4) {
                parsed.message.assign(field.begin(), field.end());
                have_message = true;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!have_base || !have_identity || !have_message) return std::nullopt;
    return parsed;
}

RatchetSession RatchetSession::initiate(const KeyPair& identity, std::uint32_t registration_id,
                                        const Key32& their_identity, std::uint32_t signed_pre_key_id,
                                        const Key32& their_signed_pre_key,
                                        std::optional<std::pair<std::uint32_t, Key32>> their_one_time) {
    return initiate_with(identity, registration_id, their_identity, signed_pre_key_id, their_signed_pre_key,
                         their_one_time, KeyPair::generate(), KeyPair::generate());
}

RatchetSession RatchetSession::initiate_with(const KeyPair& identity, std::uint32_t registration_id,
                                             const Key32& their_identity, std::uint32_t signed_pre_key_id,
                                             const Key32& their_signed_pre_key,
                                             std::optional<std::pair<std::uint32_t, Key32>> their_one_time,
                                             const KeyPair& base, const KeyPair& first_ratchet) {
    const auto secrets = x3dh_alice(identity.private_key, base.private_key, their_identity,
                                    their_signed_pre_key,
                                    their_one_time ? std::optional(their_one_time->second) : std::nullopt);
    RatchetSession session;
    session.identity_ = identity;
    session.their_identity_ = their_identity;
    // The responder's first ratchet key is its signed pre-key; the X3DH chain reads from it.
    session.receiving_.push_back(Chain{their_signed_pre_key, secrets.chain_key, 0});
    session.sending_ratchet_ = first_ratchet;
    const auto first = root_step(secrets.root_key, session.sending_ratchet_.private_key, their_signed_pre_key);
    session.root_key_ = first.root_key;
    session.sending_chain_key_ = first.chain_key;
    session.pending_ = Pending{their_one_time ? std::optional(their_one_time->first) : std::nullopt,
                               signed_pre_key_id, base.public_key, registration_id};
    return session;
}

RatchetSession RatchetSession::respond(const KeyPair& identity, const KeyPair& signed_pre_key,
                                       const std::optional<KeyPair>& one_time, const PreKeyMessage& message) {
    const auto secrets = x3dh_bob(identity.private_key, signed_pre_key.private_key,
                                  one_time ? std::optional(one_time->private_key) : std::nullopt,
                                  message.identity_key, message.base_key);
    RatchetSession session;
    session.identity_ = identity;
    session.their_identity_ = message.identity_key;
    session.root_key_ = secrets.root_key;
    session.sending_ratchet_ = signed_pre_key;
    session.sending_chain_key_ = secrets.chain_key;
    return session;
}

Bytes RatchetSession::encrypt(std::span<const std::uint8_t> plaintext) { return send(plaintext, false); }

Bytes RatchetSession::encrypt_raw_body(std::span<const std::uint8_t> body) { return send(body, true); }

Bytes RatchetSession::send(std::span<const std::uint8_t> plaintext, bool raw) {
    const auto step = chain_step(sending_chain_key_);
    const auto keys = message_keys(step.seed);
    const auto ciphertext = raw ? Bytes(plaintext.begin(), plaintext.end())
                                : cbc_encrypt(keys.cipher_key, keys.iv, plaintext);
    auto message = signal_message(keys.mac_key, sending_ratchet_.public_key, sending_index_, previous_counter_,
                                  ciphertext, identity_.public_key, their_identity_);
    sending_chain_key_ = step.next_chain_key;
    ++sending_index_;
    if (!pending_) return message;
    return pre_key_message(PreKeyMessage{pending_->registration_id, pending_->pre_key_id,
                                         pending_->signed_pre_key_id, pending_->base_key, identity_.public_key,
                                         std::move(message)});
}

std::optional<Bytes> RatchetSession::decrypt(std::span<const std::uint8_t> bytes) {
    const auto parsed = parse_signal_message(bytes);
    if (!parsed) return std::nullopt;
    RatchetSession next = *this;  // committed only when the message reads

    auto chain = std::find_if(next.receiving_.begin(), next.receiving_.end(),
                              [&](const Chain& c) { return c.ratchet_key == parsed->ratchet_key; });
    if (chain == next.receiving_.end()) {
        // A new ratchet key from the other side: a receiving chain, then a new sending chain.
        const auto receiving = root_step(next.root_key_, next.sending_ratchet_.private_key, parsed->ratchet_key);
        next.receiving_.push_back(Chain{parsed->ratchet_key, receiving.chain_key, 0});
        next.previous_counter_ = next.sending_index_ == 0 ? 0 : next.sending_index_ - 1;
        next.sending_ratchet_ = KeyPair::generate();
        const auto sending = root_step(receiving.root_key, next.sending_ratchet_.private_key, parsed->ratchet_key);
        next.root_key_ = sending.root_key;
        next.sending_chain_key_ = sending.chain_key;
        next.sending_index_ = 0;
        chain = next.receiving_.end() - 1;
    }

    Bytes seed;
    if (parsed->counter < chain->index) {
        auto kept = next.skipped_.find({parsed->ratchet_key, parsed->counter});
        if (kept == next.skipped_.end()) return std::nullopt;
        seed = kept->second;
        next.skipped_.erase(kept);
    } else {
        while (chain->index < parsed->counter) {
            auto step = chain_step(chain->chain_key);
            next.skipped_[{parsed->ratchet_key, chain->index}] = step.seed;
            chain->chain_key = step.next_chain_key;
            ++chain->index;
        }
        auto step = chain_step(chain->chain_key);
        seed = step.seed;
        chain->chain_key = step.next_chain_key;
        ++chain->index;
    }

    const auto keys = message_keys(seed);
    const auto expected = signal_message(keys.mac_key, parsed->ratchet_key, parsed->counter,
                                         parsed->previous_counter, parsed->ciphertext, their_identity_,
                                         identity_.public_key);
    if (expected.size() != bytes.size() || CRYPTO_memcmp(expected.data(), bytes.data(), bytes.size()) != 0)
        return std::nullopt;
    auto plaintext = cbc_decrypt(keys.cipher_key, keys.iv, parsed->ciphertext);
    if (!plaintext) return std::nullopt;
    next.pending_.reset();  // the other side has the session
    *this = std::move(next);
    return plaintext;
}

}  // namespace peer
