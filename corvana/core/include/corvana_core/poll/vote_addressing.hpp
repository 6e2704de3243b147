#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "corvana_runtime/error.hpp"

namespace corvana_core::poll {

// One attempt of the add-on decryption with a pair of address texts; the secret, payload, stanza
// id and the other arguments are bound in by the caller.
using AddonDecrypt = std::function<std::expected<std::vector<std::uint8_t>, corvana_runtime::Error>(
    std::string_view first, std::string_view second)>;

// Decrypts a poll vote whose key depends on the exact address texts: tries the first address's
// primary then alternate text, each against the second address's primary then alternate text,
// and returns the first success. An alternate equal to its primary is not tried again. When every
// attempt fails, the last failure; with no attempt, "no poll vote addressing available".
std::expected<std::vector<std::uint8_t>, corvana_runtime::Error> vote_addressing(
    std::string_view first_primary, std::optional<std::string_view> first_alternate,
    std::string_view second_primary, std::optional<std::string_view> second_alternate,
    const AddonDecrypt& decrypt);

}  // namespace corvana_core::poll
