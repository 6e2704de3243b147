#include "corvana_signal/protocol/sender_key_distribution_message.hpp"

#include <algorithm>

#include "corvana_proto/schema/signal.hpp"

namespace corvana_signal {

namespace {

using Body = corvana_proto::signal_proto::SenderKeyDistributionMessage;
using Error = SignalProtocolError;

// The Signal layer refuses a message of this many bytes or fewer before looking inside.
constexpr std::size_t too_short = 64;

}  // namespace

std::expected<SenderKeyDistributionMessage, KeyError> SenderKeyDistributionMessage::build(
    std::uint8_t message_version, std::uint32_t key_id, std::uint32_t iteration,
    std::span<const std::uint8_t, 32> chain_key, std::span<const std::uint8_t> signing_key) {
    if (signing_key.size() != PublicKey::size)
        return std::unexpected(KeyError{KeyError::BadKeyLength{KeyType::Djb, signing_key.size()}});
    std::array<std::uint8_t, PublicKey::size> key{};
    std::copy(signing_key.begin(), signing_key.end(), key.begin());

    SenderKeyDistributionMessage message;
    message.message_version_ = message_version;
    message.key_id_ = key_id;
    message.iteration_ = iteration;
    std::copy(chain_key.begin(), chain_key.end(), message.chain_key_.begin());
    message.signing_key_ = PublicKey(key);

    Body body;
    body.id = key_id;
    body.iteration = iteration;
    body.chain_key.emplace(chain_key.begin(), chain_key.end());
    const auto serialized_key = message.signing_key_.serialize();
    body.signing_key.emplace(serialized_key.begin(), serialized_key.end());
    // A body of two numbers and 65 key bytes is far below the encoder's size limit.
    auto encoded = Body::encode_to_vec(body);
    message.serialized_.reserve(1 + encoded->size());
    message.serialized_.push_back(
        static_cast<std::uint8_t>((message_version << 4) | current_version));
    message.serialized_.insert(message.serialized_.end(), encoded->begin(), encoded->end());
    return message;
}

std::expected<SenderKeyDistributionMessage, SignalProtocolError>
SenderKeyDistributionMessage::deserialize(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= too_short)
        return std::unexpected(Error{Error::CiphertextMessageTooShort{bytes.size()}});
    const std::uint8_t version = bytes[0] >> 4;
    if (version < current_version)
        return std::unexpected(Error{Error::LegacyCiphertextVersion{version}});
    if (version > current_version)
        return std::unexpected(Error{Error::UnrecognizedCiphertextVersion{version}});

    auto body = Body::decode(bytes.subspan(1));
    if (!body) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    if (!body->id || !body->iteration || !body->chain_key || !body->signing_key ||
        body->chain_key->size() != 32 || body->signing_key->size() != PublicKey::serialized_size)
        return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    const auto& signing_key = *body->signing_key;
    if (signing_key[0] != static_cast<std::uint8_t>(KeyType::Djb))
        return std::unexpected(Error{Error::BadKeyType{signing_key[0]}});

    SenderKeyDistributionMessage message;
    message.message_version_ = version;
    message.key_id_ = *body->id;
    message.iteration_ = *body->iteration;
    std::copy(body->chain_key->begin(), body->chain_key->end(), message.chain_key_.begin());
    std::array<std::uint8_t, PublicKey::size> key{};
    std::copy(signing_key.begin() + 1, signing_key.end(), key.begin());
    message.signing_key_ = PublicKey(key);
    message.serialized_.assign(bytes.begin(), bytes.end());
    return message;
}

}  // namespace corvana_signal
