#pragma once

// The pre-key fetch: the "key" request content and the reader of the server's answer.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_signal/prekey_bundle.hpp"

namespace corvana_core::prekeys {

inline constexpr std::string_view log_target = "corvana_core::prekeys";

struct PreKeyFetchResult {
    std::unordered_map<corvana_binary::Jid, corvana_signal::PreKeyBundle> bundles;
    std::vector<std::pair<corvana_binary::Jid, std::uint16_t>> rejected;  // refusals, in answer order
    // Companions kept in `bundles` whose device identity could not be checked: no
    // <device-identity>, or no account key to check it against.
    std::vector<corvana_binary::Jid> unchecked;
};

struct PreKey {
    std::uint32_t id = 0;
    std::array<std::uint8_t, 32> key{};
    friend bool operator==(const PreKey&, const PreKey&) = default;
};

struct SignedPreKey {
    std::uint32_t id = 0;
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 64> signature{};
    friend bool operator==(const SignedPreKey&, const SignedPreKey&) = default;
};

using KnownAccountKeys = std::unordered_map<corvana_binary::Jid, std::array<std::uint8_t, 32>>;

// <key> holding one <user jid=.. [reason=..]/> per address, in order.
corvana_binary::Node build_key_node(std::span<const corvana_binary::Jid> addresses,
                                    std::optional<std::string_view> reason);

// Reads the answer. Only a missing <list> fails; a bad <user> is logged and skipped.
std::expected<PreKeyFetchResult, corvana_runtime::Error> parse_prekey_bundles(
    const corvana_binary::NodeRef& response, const KnownAccountKeys& known_account_keys);

// A <key> or <skey>: none when the id is missing or unreadable, an error for a bad value.
std::expected<std::optional<PreKey>, corvana_runtime::Error> parse_prekey_node(const corvana_binary::NodeRef& node);
std::expected<SignedPreKey, corvana_runtime::Error> parse_signed_prekey_node(const corvana_binary::NodeRef& node);

}  // namespace corvana_core::prekeys
