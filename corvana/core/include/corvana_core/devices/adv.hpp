#pragma once

// The account-signed records of companion devices: key-index lists and signed device identities.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::adv {

// The "key-index-list" node of a device notification.
struct KeyIndexListNode {
    std::optional<std::vector<std::uint8_t>> signed_list;  // absent when the content is empty
    std::int64_t ts = 0;
    friend bool operator==(const KeyIndexListNode&, const KeyIndexListNode&) = default;
};

// The key indexes the primary device accepts, from a signed key-index list.
struct KeyIndexList {
    std::vector<std::uint32_t> valid_indexes;
    std::uint64_t timestamp = 0;
    std::uint32_t raw_id = 0;
    std::uint32_t current_index = 0;
    friend bool operator==(const KeyIndexList&, const KeyIndexList&) = default;
};

enum class AdvVerdict : std::uint8_t { Valid, Invalid, NoAccountKey };

std::expected<KeyIndexListNode, corvana_runtime::Error> parse_key_index_list_node(
    const corvana_binary::NodeRef& node);
std::expected<KeyIndexListNode, corvana_runtime::Error> parse_key_index_list_node(
    const corvana_binary::Node& node);

// None when the bytes, the details, the raw id or the timestamp are missing or do not decode.
std::optional<KeyIndexList> decode_key_index_list(std::span<const std::uint8_t> signed_list);

// Listed, or newer than the list's current index; a device without a key index never is.
bool key_index_is_listed(const std::optional<KeyIndexList>& list,
                         std::optional<std::uint32_t> key_index);

// The bytes an account signature covers: 06 00 (06 05 hosted), the details, the identity key.
std::vector<std::uint8_t> account_signature_message(std::span<const std::uint8_t> details,
                                                    std::span<const std::uint8_t, 32> identity_key,
                                                    bool hosted);
// The bytes a device signature covers: the account message with prefix 06 01 (06 06 hosted),
// then the account signature key.
std::vector<std::uint8_t> device_signature_message(std::span<const std::uint8_t> account_message,
                                                   std::span<const std::uint8_t, 32> account_signature_key,
                                                   bool hosted);

// Checks both signatures of another device's signed device identity. The record's own account
// key wins over `known_account_key`; with neither the answer is `NoAccountKey`.
AdvVerdict verify_device_identity_signatures(std::span<const std::uint8_t> signed_identity,
                                             std::span<const std::uint8_t, 32> device_identity_key,
                                             const std::optional<std::array<std::uint8_t, 32>>& known_account_key,
                                             const corvana_binary::Jid& device);

}  // namespace corvana_core::adv
