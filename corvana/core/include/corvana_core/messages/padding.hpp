#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvana_proto {
struct Message;
struct MessageContextInfo;
}  // namespace corvana_proto

namespace corvana_core::messages {

// Random padding hides the exact plaintext length from the ciphertext: n bytes of value n, with n
// uniform over 1..16, so the last byte always tells how much to strip.
std::uint8_t random_padding_len();
// `buffer` with fresh padding appended.
std::vector<std::uint8_t> append_random_padding(std::vector<std::uint8_t> buffer);

// The message's encoding, then padding. The output is sized exactly before it is written.
std::vector<std::uint8_t> encode_message_padded(const corvana_proto::Message& message);
// The message's encoding, then `context` as field 35 when given, then padding.
std::vector<std::uint8_t> encode_message_with_context_padded(
    const corvana_proto::Message& message, const corvana_proto::MessageContextInfo* context);
// A copy of an already encoded message, then `context` as field 35 when given, then padding.
std::vector<std::uint8_t> pad_encoded_with_context(std::span<const std::uint8_t> encoded,
                                                   const corvana_proto::MessageContextInfo* context);

}  // namespace corvana_core::messages
