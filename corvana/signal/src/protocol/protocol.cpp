#include "corvana_signal/protocol/protocol.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"

namespace corvana_signal {

namespace {

namespace schema = corvana_proto::signal_proto;
using Error = SignalProtocolError;

constexpr std::uint32_t nesting_limit = 100;
constexpr std::string_view protocol_log_target = "corvana_signal::protocol::protocol";

std::size_t varint_length(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_key(std::vector<std::uint8_t>& out, std::uint8_t tag, const PublicKey& key) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(PublicKey::serialized_size));
    const auto serialized = key.serialize();
    out.insert(out.end(), serialized.begin(), serialized.end());
}

std::uint8_t version_byte(std::uint8_t message_version) {
    return static_cast<std::uint8_t>((message_version << 4) | ciphertext_message_current_version);
}

Error key_error(const KeyError& error) {
    return std::visit(
        [](const auto& kind) -> Error {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, KeyError::NoKeyTypeIdentifier>)
                return Error{Error::NoKeyTypeIdentifier{}};
            else if constexpr (std::is_same_v<K, KeyError::BadKeyType>)
                return Error{Error::BadKeyType{kind.type}};
            else if constexpr (std::is_same_v<K, KeyError::BadKeyLength>)
                return Error{Error::BadKeyLength{kind.type, kind.length}};
            else
                return Error{Error::KeyAgreementFailed{kind.kind}};
        },
        error.kind);
}

std::expected<PublicKey, Error> parse_key(std::span<const std::uint8_t> bytes) {
    auto key = PublicKey::deserialize(bytes);
    if (!key) return std::unexpected(key_error(key.error()));
    return *key;
}

// The offset of `field` inside `whole`; none when it does not lie inside.
std::optional<std::size_t> offset_in(std::span<const std::uint8_t> whole,
                                     std::span<const std::uint8_t> field) {
    const auto* begin = whole.data();
    const auto* end = whole.data() + whole.size();
    if (field.data() < begin || field.data() > end ||
        field.size() > static_cast<std::size_t>(end - field.data()))
        return std::nullopt;
    return static_cast<std::size_t>(field.data() - begin);
}

// HMAC-SHA256 over the two identities and the message bytes, cut to its first 8 bytes.
std::array<std::uint8_t, SignalMessage::mac_length> compute_mac(
    const IdentityKey& sender, const IdentityKey& receiver, std::span<const std::uint8_t> mac_key,
    std::span<const std::uint8_t> message) {
    crypto::HmacSha256 hmac(mac_key);
    const auto sender_bytes = sender.serialize();
    const auto receiver_bytes = receiver.serialize();
    hmac.update(sender_bytes);
    hmac.update(receiver_bytes);
    hmac.update(message);
    const auto full = hmac.finalize();
    std::array<std::uint8_t, SignalMessage::mac_length> mac{};
    std::copy_n(full.begin(), mac.size(), mac.begin());
    return mac;
}

}  // namespace

std::expected<SignalMessage, SignalProtocolError> SignalMessage::create(
    std::uint8_t message_version, std::span<const std::uint8_t> mac_key,
    const PublicKey& sender_ratchet_key, std::uint32_t counter, std::uint32_t previous_counter,
    std::span<const std::uint8_t> ciphertext, const IdentityKey& sender_identity_key,
    const IdentityKey& receiver_identity_key) {
    if (mac_key.size() != 32) return std::unexpected(Error{Error::InvalidMacKeyLength{mac_key.size()}});

    const std::size_t total = 1 + 2 + PublicKey::serialized_size + 1 + varint_length(counter) + 1 +
                              varint_length(previous_counter) + 1 +
                              varint_length(ciphertext.size()) + ciphertext.size() + mac_length;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(total);
    bytes->push_back(version_byte(message_version));
    put_key(*bytes, 0x0A, sender_ratchet_key);
    bytes->push_back(0x10);
    put_varint(*bytes, counter);
    bytes->push_back(0x18);
    put_varint(*bytes, previous_counter);
    bytes->push_back(0x22);
    put_varint(*bytes, ciphertext.size());
    const std::size_t ciphertext_begin = bytes->size();
    bytes->insert(bytes->end(), ciphertext.begin(), ciphertext.end());
    const auto mac =
        compute_mac(sender_identity_key, receiver_identity_key, mac_key, std::span(*bytes));
    bytes->insert(bytes->end(), mac.begin(), mac.end());

    SignalMessage message;
    message.offset_ = 0;
    message.length_ = bytes->size();
    message.ciphertext_begin_ = ciphertext_begin;
    message.ciphertext_end_ = ciphertext_begin + ciphertext.size();
    message.sender_ratchet_key_ = sender_ratchet_key;
    message.counter_ = counter;
    message.message_version_ = message_version;
    message.buffer_ = std::move(bytes);
    return message;
}

std::expected<SignalMessage, SignalProtocolError> SignalMessage::deserialize(
    std::span<const std::uint8_t> bytes) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    const auto size = buffer->size();
    return parse(std::move(buffer), 0, size);
}

std::expected<SignalMessage, SignalProtocolError> SignalMessage::try_from_vec(SharedBuffer buffer) {
    if (!buffer) buffer = std::make_shared<const std::vector<std::uint8_t>>();
    const auto size = buffer->size();
    return parse(std::move(buffer), 0, size);
}

std::expected<SignalMessage, SignalProtocolError> SignalMessage::parse(SharedBuffer buffer,
                                                                       std::size_t offset,
                                                                       std::size_t length) {
    const std::span<const std::uint8_t> whole(buffer->data() + offset, length);
    if (length <= mac_length) return std::unexpected(Error{Error::CiphertextMessageTooShort{length}});
    const std::uint8_t version = whole[0] >> 4;
    if (version != 3 && version != 4)
        return std::unexpected(Error{Error::UnrecognizedCiphertextVersion{version}});

    const auto body_bytes = whole.subspan(1, length - 1 - mac_length);
    auto body = schema::SignalMessage::decode_view(body_bytes, nesting_limit);
    if (!body || !body->ratchet_key) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    auto ratchet_key = parse_key(*body->ratchet_key);
    if (!ratchet_key) return std::unexpected(ratchet_key.error());
    if (!body->counter || !body->ciphertext)
        return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    const auto at = offset_in(whole, *body->ciphertext);
    if (!at) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});

    SignalMessage message;
    message.offset_ = offset;
    message.length_ = length;
    message.ciphertext_begin_ = offset + *at;
    message.ciphertext_end_ = offset + *at + body->ciphertext->size();
    message.sender_ratchet_key_ = *ratchet_key;
    message.counter_ = *body->counter;
    message.message_version_ = version;
    message.buffer_ = std::move(buffer);
    return message;
}

std::expected<bool, SignalProtocolError> SignalMessage::verify_mac(
    const IdentityKey& sender_identity_key, const IdentityKey& receiver_identity_key,
    std::span<const std::uint8_t> mac_key) const {
    if (mac_key.size() != 32) return std::unexpected(Error{Error::InvalidMacKeyLength{mac_key.size()}});
    const auto whole = serialized();
    const auto content = whole.first(whole.size() - mac_length);
    const auto received = whole.last(mac_length);
    const auto ours = compute_mac(sender_identity_key, receiver_identity_key, mac_key, content);
    const bool ok = CRYPTO_memcmp(ours.data(), received.data(), mac_length) == 0;
    if (!ok)
        corvana_runtime::log::warn(protocol_log_target, "Bad Mac! Their Mac: {}",
                                   corvana_runtime::hex_text(received));
    return ok;
}

std::span<const std::uint8_t> SignalMessage::ciphertext() const {
    return std::span(*buffer_).subspan(ciphertext_begin_, ciphertext_end_ - ciphertext_begin_);
}

std::span<const std::uint8_t> SignalMessage::serialized() const {
    return std::span(*buffer_).subspan(offset_, length_);
}

PreKeySignalMessage PreKeySignalMessage::create(std::uint8_t message_version,
                                                std::uint32_t registration_id,
                                                std::optional<std::uint32_t> pre_key_id,
                                                std::uint32_t signed_pre_key_id,
                                                const PublicKey& base_key,
                                                const IdentityKey& identity_key,
                                                const SignalMessage& message) {
    const auto inner = message.serialized();
    std::size_t total = 1;
    if (pre_key_id) total += 1 + varint_length(*pre_key_id);
    total += 2 * (2 + PublicKey::serialized_size) + 1 + varint_length(inner.size()) + inner.size() +
             1 + varint_length(registration_id) + 1 + varint_length(signed_pre_key_id);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(total);
    bytes->push_back(version_byte(message_version));
    if (pre_key_id) {
        bytes->push_back(0x08);
        put_varint(*bytes, *pre_key_id);
    }
    put_key(*bytes, 0x12, base_key);
    put_key(*bytes, 0x1A, identity_key);
    bytes->push_back(0x22);
    put_varint(*bytes, inner.size());
    const std::size_t inner_offset = bytes->size();
    bytes->insert(bytes->end(), inner.begin(), inner.end());
    bytes->push_back(0x28);
    put_varint(*bytes, registration_id);
    bytes->push_back(0x30);
    put_varint(*bytes, signed_pre_key_id);

    PreKeySignalMessage result;
    result.message_ = message;
    // The inner message now refers to its copy inside this buffer.
    result.message_.buffer_ = bytes;
    result.message_.offset_ = inner_offset;
    result.message_.ciphertext_begin_ += inner_offset - message.offset_;
    result.message_.ciphertext_end_ += inner_offset - message.offset_;
    result.buffer_ = std::move(bytes);
    result.base_key_ = base_key;
    result.identity_key_ = identity_key;
    result.pre_key_id_ = pre_key_id;
    result.signed_pre_key_id_ = signed_pre_key_id;
    result.registration_id_ = registration_id;
    result.message_version_ = message_version;
    return result;
}

std::expected<PreKeySignalMessage, SignalProtocolError> PreKeySignalMessage::deserialize(
    std::span<const std::uint8_t> bytes) {
    return try_from_vec(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

std::expected<PreKeySignalMessage, SignalProtocolError> PreKeySignalMessage::try_from_vec(
    SharedBuffer buffer) {
    if (!buffer) buffer = std::make_shared<const std::vector<std::uint8_t>>();
    const std::span<const std::uint8_t> whole(*buffer);
    if (whole.empty()) return std::unexpected(Error{Error::CiphertextMessageTooShort{0}});
    const std::uint8_t version = whole[0] >> 4;
    if (version != 3 && version != 4)
        return std::unexpected(Error{Error::UnrecognizedCiphertextVersion{version}});

    auto body = schema::PreKeySignalMessage::decode_view(whole.subspan(1), nesting_limit);
    if (!body || !body->base_key || !body->identity_key || !body->message ||
        !body->signed_pre_key_id)
        return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    const auto inner_at = offset_in(whole, *body->message);
    if (!inner_at) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    auto base_key = parse_key(*body->base_key);
    if (!base_key) return std::unexpected(base_key.error());
    auto identity_key = parse_key(*body->identity_key);
    if (!identity_key) return std::unexpected(identity_key.error());
    auto inner = SignalMessage::parse(buffer, *inner_at, body->message->size());
    if (!inner) return std::unexpected(inner.error());

    PreKeySignalMessage message;
    message.message_ = std::move(*inner);
    message.base_key_ = *base_key;
    message.identity_key_ = *identity_key;
    message.pre_key_id_ = body->pre_key_id;
    message.signed_pre_key_id_ = *body->signed_pre_key_id;
    message.registration_id_ = body->registration_id.value_or(0);
    message.message_version_ = version;
    message.buffer_ = std::move(buffer);
    return message;
}

SenderKeyMessage SenderKeyMessage::create(std::uint32_t key_id, std::uint32_t iteration,
                                          std::span<const std::uint8_t> ciphertext,
                                          const PrivateKey& signing_key) {
    return create(key_id, iteration, ciphertext, signing_key, system_rng());
}

SenderKeyMessage SenderKeyMessage::create(std::uint32_t key_id, std::uint32_t iteration,
                                          std::span<const std::uint8_t> ciphertext,
                                          const PrivateKey& signing_key, Rng& rng) {
    const std::size_t total = 1 + 1 + varint_length(key_id) + 1 + varint_length(iteration) + 1 +
                              varint_length(ciphertext.size()) + ciphertext.size() +
                              signature_length;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(total);
    bytes->push_back(version_byte(ciphertext_message_current_version));
    bytes->push_back(0x08);
    put_varint(*bytes, key_id);
    bytes->push_back(0x10);
    put_varint(*bytes, iteration);
    bytes->push_back(0x1A);
    put_varint(*bytes, ciphertext.size());
    const std::size_t ciphertext_begin = bytes->size();
    bytes->insert(bytes->end(), ciphertext.begin(), ciphertext.end());
    const auto signature = xeddsa::sign(signing_key, *bytes, rng);
    bytes->insert(bytes->end(), signature.begin(), signature.end());

    SenderKeyMessage message;
    message.ciphertext_begin_ = ciphertext_begin;
    message.ciphertext_end_ = ciphertext_begin + ciphertext.size();
    message.key_id_ = key_id;
    message.iteration_ = iteration;
    message.buffer_ = std::move(bytes);
    return message;
}

std::expected<SenderKeyMessage, SignalProtocolError> SenderKeyMessage::deserialize(
    std::span<const std::uint8_t> bytes) {
    return deserialize(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

std::expected<SenderKeyMessage, SignalProtocolError> SenderKeyMessage::deserialize(
    SharedBuffer buffer) {
    if (!buffer) buffer = std::make_shared<const std::vector<std::uint8_t>>();
    const std::span<const std::uint8_t> whole(*buffer);
    if (whole.size() <= signature_length)
        return std::unexpected(Error{Error::CiphertextMessageTooShort{whole.size()}});
    if (whole[0] < 0x30) return std::unexpected(Error{Error::LegacyCiphertextVersion{
                             static_cast<std::uint8_t>(whole[0] >> 4)}});
    if (whole[0] > 0x3F) return std::unexpected(Error{Error::UnrecognizedCiphertextVersion{
                             static_cast<std::uint8_t>(whole[0] >> 4)}});

    auto body = schema::SenderKeyMessage::decode_view(
        whole.subspan(1, whole.size() - 1 - signature_length), nesting_limit);
    if (!body || !body->id || !body->iteration || !body->ciphertext)
        return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    const auto at = offset_in(whole, *body->ciphertext);
    if (!at) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});

    SenderKeyMessage message;
    message.ciphertext_begin_ = *at;
    message.ciphertext_end_ = *at + body->ciphertext->size();
    message.key_id_ = *body->id;
    message.iteration_ = *body->iteration;
    message.message_version_ = ciphertext_message_current_version;
    message.buffer_ = std::move(buffer);
    return message;
}

bool SenderKeyMessage::verify_signature(const PublicKey& signing_key) const {
    const std::span<const std::uint8_t> whole(*buffer_);
    const auto signature = whole.last<signature_length>();
    return signing_key.verify_signature(whole.first(whole.size() - signature_length), signature);
}

std::span<const std::uint8_t> SenderKeyMessage::ciphertext() const {
    return std::span(*buffer_).subspan(ciphertext_begin_, ciphertext_end_ - ciphertext_begin_);
}

}  // namespace corvana_signal
