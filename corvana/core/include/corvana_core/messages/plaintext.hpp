#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_proto/error.hpp"
#include "corvana_proto/record.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_proto {
struct Message;
struct MessageContextInfo;
}  // namespace corvana_proto

namespace corvana_core::messages {

// The plaintext of one decrypted "enc" node without its padding: a view of the same buffer.
// "msmsg" plaintexts carry no padding and come back whole.
std::expected<std::span<const std::uint8_t>, corvana_runtime::Error> unpad(
    std::span<const std::uint8_t> plaintext, std::string_view enc_type);

// Decodes an unpadded plaintext. A large inline history-sync payload is cut out before the
// decoder runs and attached to the decoded notification afterwards, so the decoder never walks it.
std::expected<corvana_proto::Message, corvana_runtime::Error> decode_plaintext(
    std::span<const std::uint8_t> plaintext);

// Whether a length-delimited field exists at `path` (field numbers, outermost first).
std::expected<bool, corvana_proto::DecodeError> has_field_at_path(
    std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> path);

struct CutField {
    std::vector<std::uint8_t> reduced;  // the input without the field, containers re-sized
    std::size_t value_begin = 0;        // the field's value in the input
    std::size_t value_end = 0;
};
// The first length-delimited field at `path` cut out of `bytes`, or none when there is none.
std::expected<std::optional<CutField>, corvana_proto::DecodeError> cut_field_at_path(
    std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> path);

// True when the message carries a sender-key distribution and nothing else but its context.
bool is_sender_key_distribution_only(corvana_proto::Message& message);

}  // namespace corvana_core::messages

namespace corvana_core::message_context {
// The inner context with the fields it lacks filled from the outer one; the outer one when the
// inner one is absent.
void merge(corvana_proto::Box<corvana_proto::MessageContextInfo>& inner,
           const corvana_proto::Box<corvana_proto::MessageContextInfo>& outer);
}  // namespace corvana_core::message_context

namespace corvana_core::receive {
// The message a device of this account sent wraps the real one: that one, with the wrapper's
// context filled in. Anything else comes back unchanged.
corvana_proto::Message extract_message_parts(corvana_proto::Message message);
}  // namespace corvana_core::receive
