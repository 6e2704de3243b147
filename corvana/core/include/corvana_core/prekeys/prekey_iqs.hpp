#pragma once

// The pre-key exchanges of namespace "encrypt": fetching other devices' bundles, the keys a retry
// receipt carries, uploading and rotating the own keys, and the server's digest of what it holds.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/error.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::prekeys {

// Why bundles are fetched: "identity", "retry" or any other text.
struct PreKeyFetchReason {
    enum class Kind : std::uint8_t { Identity, Retry, Other };
    Kind kind = Kind::Identity;
    std::string other;  // Kind::Other

    static PreKeyFetchReason identity() { return {Kind::Identity, {}}; }
    static PreKeyFetchReason retry() { return {Kind::Retry, {}}; }
    static PreKeyFetchReason of(std::string text) { return {Kind::Other, std::move(text)}; }
    std::string_view text() const;
    friend bool operator==(const PreKeyFetchReason&, const PreKeyFetchReason&) = default;
};

struct PreKeyFetchRequest {
    std::vector<corvana_binary::Jid> users;  // device addresses
    std::optional<PreKeyFetchReason> reason;
};

// The public half of one one-time pre-key. The id travels as its low 24 bits.
struct PreKeyPublic {
    std::uint32_t id = 0;
    std::array<std::uint8_t, 32> public_key{};
    friend bool operator==(const PreKeyPublic&, const PreKeyPublic&) = default;
};

// The public half of the signed pre-key; readers take only a 64-byte signature, writers send what
// they are given.
struct SignedPreKeyPublic {
    std::uint32_t id = 0;
    std::array<std::uint8_t, 32> public_key{};
    std::vector<std::uint8_t> signature;
    friend bool operator==(const SignedPreKeyPublic&, const SignedPreKeyPublic&) = default;
};

// Everything one upload carries; the key type is always 5.
struct PreKeyUpload {
    std::uint32_t registration_id = 0;
    std::array<std::uint8_t, 32> identity_key{};
    std::vector<PreKeyPublic> pre_keys;
    SignedPreKeyPublic signed_pre_key;
};

// The server's digest of the keys it holds.
struct PreKeyDigest {
    std::uint32_t registration_id = 0;
    std::vector<std::uint8_t> identity_key;
    std::uint32_t signed_pre_key_id = 0;
    std::vector<std::uint8_t> signed_pre_key_value;
    std::vector<std::uint8_t> signed_pre_key_signature;
    std::vector<std::uint32_t> pre_key_ids;
    std::vector<std::uint8_t> hash;
    friend bool operator==(const PreKeyDigest&, const PreKeyDigest&) = default;
};

// The own keys a retry receipt carries.
struct RetryKeys {
    std::array<std::uint8_t, 32> identity_key{};
    PreKeyPublic one_time;
    SignedPreKeyPublic signed_pre_key;
    std::vector<std::uint8_t> device_identity;  // the encoded signed device identity
};

// "get" in "encrypt" to the server: one <key> holding a <user jid=.. [reason=..]/> per address.
InfoQuery build_key_fetch_iq(const PreKeyFetchRequest& request);
// <keys>: <type> 5, <identity>, <key>, <skey>, <device-identity>.
corvana_binary::Node build_retry_keys_node(const RetryKeys& keys);
// SHA-1 over the three strings, then each of the list, in order.
std::array<std::uint8_t, 20> key_digest(std::span<const std::uint8_t> identity_key,
                                        std::span<const std::uint8_t> signed_key,
                                        std::span<const std::uint8_t> signature,
                                        std::span<const std::vector<std::uint8_t>> pre_keys);
// Field 2 (the public key) of an encoded stored pre-key record; none when it has none or does not
// read.
std::optional<std::vector<std::uint8_t>> stored_public_key(std::span<const std::uint8_t> record);

// <key> with <id> (3 bytes) and <value>.
corvana_binary::Node one_time_prekey_node(const PreKeyPublic& key);
// <skey> with <id>, <value> and <signature>.
corvana_binary::Node signed_prekey_node(SignedPreKeyPublic key);

// Appends the whole upload stanza, flag byte first, in the binary node encoding, without building
// a node tree. On failure the buffer holds a partial stanza the caller drops.
std::expected<void, corvana_binary::BinaryError> build_upload_iq(const PreKeyUpload& upload,
                                                                std::string_view request_id,
                                                                std::vector<std::uint8_t>& out);
// The same stanza as an info query.
InfoQuery build_keys_node(PreKeyUpload upload);
// "set" in "encrypt": <rotate> holding the new <skey>.
InfoQuery build_rotate_iq(const SignedPreKeyPublic& key);

std::expected<SignedPreKeyPublic, corvana_runtime::Error> parse_signed_prekey(
    const corvana_binary::NodeRef& node);
std::expected<PreKeyPublic, corvana_runtime::Error> parse_one_time_prekey(
    const corvana_binary::NodeRef& node);
// Takes the whole answer node.
std::expected<PreKeyDigest, corvana_runtime::Error> parse_digest_response(
    const corvana_binary::NodeRef& response);

}  // namespace corvana_core::prekeys
