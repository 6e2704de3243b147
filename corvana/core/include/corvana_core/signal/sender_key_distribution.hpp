#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "corvana_runtime/error.hpp"
#include "corvana_signal/protocol/sender_key_distribution_message.hpp"

namespace corvana_core {

struct SenderKeyDistribution {
    // The shortest input either accepted encoding can be.
    static constexpr std::size_t min_length = 72;

    // Reads a distribution in the standard encoding (version byte, then the body) or, failing
    // that, as a bare body, from which a version-3 message is rebuilt. Every refusal is an error
    // naming what was wrong; nothing is stored.
    static std::expected<corvana_signal::SenderKeyDistributionMessage, corvana_runtime::Error>
    parse(std::span<const std::uint8_t> bytes);
};

}  // namespace corvana_core
