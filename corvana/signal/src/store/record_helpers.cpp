#include "corvana_signal/store/record_helpers.hpp"

#include <algorithm>

#include "corvana_proto/schema/signal.hpp"

namespace corvana_signal {

namespace {

using Error = SignalProtocolError;
using Bytes = std::optional<std::vector<std::uint8_t>>;

std::expected<void, Error> check_public(const Bytes& key) {
    if (!key) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    if (key->size() == PublicKey::serialized_size && (*key)[0] != static_cast<std::uint8_t>(KeyType::Djb))
        return std::unexpected(Error{Error::BadKeyType{(*key)[0]}});
    if (key->size() != PublicKey::size && key->size() != PublicKey::serialized_size)
        return std::unexpected(Error{Error::BadKeyLength{KeyType::Djb, key->size()}});
    return {};
}

std::expected<void, Error> check_private(const Bytes& key) {
    if (!key) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    if (key->size() != PrivateKey::size)
        return std::unexpected(Error{Error::BadKeyLength{KeyType::Djb, key->size()}});
    return {};
}

// The 32 key bytes of a checked public key.
void strip_type_byte(std::vector<std::uint8_t>& key) {
    if (key.size() == PublicKey::serialized_size) key.erase(key.begin());
}

}  // namespace

void write_pre_key_record(std::uint32_t id, const KeyPair& key_pair,
                          std::vector<std::uint8_t>& output) {
    std::size_t id_length = 1;
    for (auto v = id; v >= 0x80; v >>= 7) ++id_length;
    output.reserve(output.size() + 1 + id_length + 2 * (2 + 32));
    output.push_back(0x08);
    for (auto v = id;; v >>= 7) {
        if (v < 0x80) {
            output.push_back(static_cast<std::uint8_t>(v));
            break;
        }
        output.push_back(static_cast<std::uint8_t>(v | 0x80));
    }
    output.push_back(0x12);
    output.push_back(0x20);
    output.insert(output.end(), key_pair.public_key.bytes().begin(),
                  key_pair.public_key.bytes().end());
    output.push_back(0x1A);
    output.push_back(0x20);
    output.insert(output.end(), key_pair.private_key.bytes().begin(),
                  key_pair.private_key.bytes().end());
}

std::expected<SignedPreKeyRecordStructure, SignalProtocolError> build_signed_pre_key_record(
    std::uint32_t id, const KeyPair& key_pair, const Signature& signature,
    std::chrono::system_clock::time_point created) {
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(created.time_since_epoch()).count();
    if (seconds < 0)
        return std::unexpected(Error{Error::InvalidArgument{"creation time before 1970"}});
    SignedPreKeyRecordStructure record;
    record.id = id;
    record.public_key.emplace(key_pair.public_key.bytes().begin(), key_pair.public_key.bytes().end());
    record.private_key.emplace(key_pair.private_key.bytes().begin(),
                               key_pair.private_key.bytes().end());
    record.signature.emplace(signature.begin(), signature.end());
    record.timestamp = static_cast<std::uint64_t>(seconds);
    return record;
}

std::expected<KeyPair, SignalProtocolError> key_pair_from_record(const Bytes& public_key,
                                                                 const Bytes& private_key) {
    if (auto ok = check_public(public_key); !ok) return std::unexpected(ok.error());
    if (auto ok = check_private(private_key); !ok) return std::unexpected(ok.error());
    std::array<std::uint8_t, 32> pub{};
    std::copy_n(public_key->end() - 32, 32, pub.begin());
    std::array<std::uint8_t, 32> priv{};
    std::copy_n(private_key->begin(), 32, priv.begin());
    return KeyPair{PublicKey(pub), PrivateKey(clamp(priv))};
}

std::expected<std::pair<std::uint32_t, KeyPair>, SignalProtocolError> pre_key_from_record(
    const PreKeyRecordStructure& record) {
    auto pair = key_pair_from_record(record.public_key, record.private_key);
    if (!pair) return std::unexpected(pair.error());
    if (!record.id) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    return std::pair{*record.id, *pair};
}

std::expected<PreKeyRecordStructure, SignalProtocolError> normalize_pre_key_record(
    PreKeyRecordStructure record) {
    if (auto ok = check_public(record.public_key); !ok) return std::unexpected(ok.error());
    if (auto ok = check_private(record.private_key); !ok) return std::unexpected(ok.error());
    if (!record.id) record.id = 0;
    strip_type_byte(*record.public_key);
    return record;
}

std::expected<SignedPreKeyRecordStructure, SignalProtocolError> normalize_signed_pre_key_record(
    SignedPreKeyRecordStructure record) {
    if (auto ok = check_public(record.public_key); !ok) return std::unexpected(ok.error());
    if (auto ok = check_private(record.private_key); !ok) return std::unexpected(ok.error());
    if (!record.signature) return std::unexpected(Error{Error::InvalidProtobufEncoding{}});
    if (!record.id) record.id = 0;
    if (!record.timestamp) record.timestamp = 0;
    strip_type_byte(*record.public_key);
    return record;
}

}  // namespace corvana_signal
