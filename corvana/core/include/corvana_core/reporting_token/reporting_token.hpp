#pragma once

// Reporting tokens, which bind a whitelisted part of an outgoing message to its id, two addresses
// and the message secret; and the add-ons (poll votes, reactions, event responses, comments)
// sealed under keys derived from a target message's secret.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_proto/schema/client_payload.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::reporting_token {

inline constexpr std::size_t secret_size = 32;

struct ReportingToken {
    std::array<std::uint8_t, 32> message_secret{};
    std::array<std::uint8_t, 16> token{};
    std::uint32_t version = 2;
};

// One entry of a whitelist of protobuf fields: a sub-table keeps only those sub-fields of a
// message-valued field; `nested_message` filters the field as a whole top-level message.
struct ReportableField {
    std::span<const ReportableField> sub;
    std::uint32_t field = 0;
    bool nested_message = false;
};

// The 27 fields of the top-level message that enter a token.
std::span<const ReportableField> top_level_table();

// One kept field: its exact bytes in the input, or a filtered field re-encoded.
struct Piece {
    std::uint32_t field = 0;
    std::span<const std::uint8_t> view;  // into the input, when not re-encoded
    std::vector<std::uint8_t> owned;     // a re-encoded field
    bool is_owned = false;

    std::span<const std::uint8_t> bytes() const { return is_owned ? owned : view; }
};

// The kept fields in ascending field order (stable for repeated fields); none when the encoding
// is malformed or nothing listed is present.
std::optional<std::vector<Piece>> reportable_content(std::span<const std::uint8_t> encoded,
                                                     std::span<const ReportableField> table);
// The same walk over a sub-message, its pieces joined.
std::optional<std::vector<std::uint8_t>> reportable_nested(std::span<const std::uint8_t> encoded,
                                                           std::span<const ReportableField> table);

// No token for reactions, encrypted reactions, poll updates and keep-in-chat messages, nor for a
// message with nothing reportable. A stored secret of another size than 32 is replaced.
std::optional<ReportingToken> for_message(const corvana_proto::Message& message,
                                          std::string_view message_id,
                                          const corvana_binary::Jid& first,
                                          const corvana_binary::Jid& second,
                                          std::optional<std::span<const std::uint8_t>> secret);
std::optional<ReportingToken> compute(const corvana_proto::Message& message,
                                      std::span<const std::uint8_t> encoded,
                                      std::string_view message_id,
                                      const corvana_binary::Jid& first,
                                      const corvana_binary::Jid& second,
                                      std::optional<std::span<const std::uint8_t>> secret);

std::array<std::uint8_t, 32> new_secret();

// "reporting" holding "reporting_token" with v and the token bytes.
corvana_binary::Node reporting_node(const ReportingToken& token);

}  // namespace corvana_core::reporting_token

namespace corvana_core::addon {

enum class AddonUseCase : std::uint8_t {
    PollVote = 0,
    EncReaction = 1,
    EncComment = 2,
    ReportToken = 3,
    EventResponse = 4,
    EventEdit = 5,
    PollEdit = 6,
    PollAddOption = 7,
    MessageEdit = 8,
};

// "Poll Vote", "Enc Reaction" and so on: the text that enters the key derivation.
std::string_view use_case_text(AddonUseCase use_case);

struct AddonKeyInputs {
    std::string_view stanza_id;      // the target message's id
    std::string_view target_author;  // its author's address text
    std::string_view modifier;       // the add-on author's address text
    AddonUseCase use_case = AddonUseCase::PollVote;
};

// Ciphertext and 16-byte tag, and the IV they were sealed with.
struct AddonPayload {
    std::vector<std::uint8_t> payload;
    std::array<std::uint8_t, 12> iv{};
};

std::expected<std::array<std::uint8_t, 32>, corvana_runtime::Error> derive_key(
    std::span<const std::uint8_t> secret, const AddonKeyInputs& inputs);
std::expected<AddonPayload, corvana_runtime::Error> encrypt_gcm(
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> secret,
    const AddonKeyInputs& inputs);
std::expected<std::vector<std::uint8_t>, corvana_runtime::Error> decrypt_gcm(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, const AddonKeyInputs& inputs);

// Poll votes: the selected options' hashes.
std::expected<AddonPayload, corvana_runtime::Error> encrypt_payload(
    std::span<const std::vector<std::uint8_t>> selected_options,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier);
std::expected<std::vector<std::vector<std::uint8_t>>, corvana_runtime::Error> decrypt_payload(
    const AddonPayload& payload, std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier);

// Event responses.
std::expected<AddonPayload, corvana_runtime::Error> encrypt_with_message_secret(
    const corvana_proto::EventResponse& response, std::span<const std::uint8_t> secret,
    std::string_view stanza_id, std::string_view target_author, std::string_view modifier);
std::expected<corvana_proto::EventResponse, corvana_runtime::Error> decrypt_for_app(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier);

// Encrypted reactions.
std::expected<AddonPayload, corvana_runtime::Error> encrypt_reaction(
    std::string_view text, std::int64_t sender_timestamp_ms, std::span<const std::uint8_t> secret,
    std::string_view stanza_id, std::string_view target_author, std::string_view modifier);
std::expected<corvana_proto::ReactionMessage, corvana_runtime::Error> decrypt_reaction(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier);

// Encrypted comments: a whole message.
std::expected<corvana_proto::Message, corvana_runtime::Error> decrypt_comment(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier);

}  // namespace corvana_core::addon

namespace corvana_core::poll_vote {

// Field 1 (length-delimited), repeated: one entry per selected option; other fields skipped.
std::expected<std::vector<std::vector<std::uint8_t>>, corvana_runtime::Error> decode(
    std::span<const std::uint8_t> bytes);

}  // namespace corvana_core::poll_vote
