#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana_binary/inflate.hpp"
#include "corvana_proto/error.hpp"
#include "corvana_proto/schema/history_sync.hpp"

// Reading a history-sync blob (a zlib-compressed `HistorySync` record) one top-level field at a
// time, so that a blob of thousands of conversations is never inflated or decoded in one piece.
namespace corvana_core::history_sync {

struct HistorySyncError {
    struct Decompress {
        corvana_binary::InflateError error;
    };
    struct Decode {
        corvana_proto::DecodeError error;
    };
    struct Malformed {
        std::string text;
    };
    struct ConversationsPending {};
    std::variant<Decompress, Decode, Malformed, ConversationsPending> kind;

    std::string to_string() const;     // "Malformed protobuf: truncated or overlong varint"
    std::string debug_string() const;  // Malformed("truncated or overlong varint")
};

// One whole top-level field, viewed in the reader's buffer until the next call.
struct Field {
    std::span<const std::uint8_t> bytes;  // key, length prefix and payload
    std::uint64_t total_len = 0;
    std::uint64_t header_len = 0;  // key plus, for wire type 2, the length prefix
    std::uint32_t field_number = 0;
    std::uint8_t wire_type = 0;

    std::span<const std::uint8_t> payload() const { return bytes.subspan(header_len); }
};

// The walk over the inflated stream. A field must fit the reader's buffer whole, so no field may
// be longer than `max_field` (the reader's output cap): a longer declared length fails at once
// instead of being waited for.
struct FieldScanner {
    FieldScanner(corvana_binary::InflateReader reader, std::size_t max_field)
        : reader(std::move(reader)), max_field(max_field) {}

    corvana_binary::InflateReader reader;
    std::size_t max_field;
    std::size_t pending_len = 0;  // the field handed out last, consumed by the next call
};

// The next whole field; none at the end of the message.
std::expected<std::optional<Field>, HistorySyncError> next_field(FieldScanner& scanner);

// Hands out the conversations of a blob one at a time, keeps every other top-level field aside and
// decodes those at the end. An undecodable conversation is skipped and counted.
class HistorySyncDecoder {
  public:
    static constexpr std::size_t default_initial_capacity = 64 * 1024;
    static constexpr std::size_t default_growth_step = 64 * 1024;
    static constexpr std::size_t default_limit = 256 * 1024 * 1024;

    // `blob` must outlive the decoder.
    explicit HistorySyncDecoder(std::span<const std::uint8_t> blob,
                                std::size_t initial_capacity = default_initial_capacity,
                                std::size_t growth_step = default_growth_step,
                                std::size_t limit = default_limit);

    // The next conversation, or none when no conversation is left.
    std::expected<std::optional<corvana_proto::Conversation>, HistorySyncError> next_conversation();
    // The record of every field but the conversations. Call once, after the conversations.
    std::expected<corvana_proto::HistorySync, HistorySyncError> remainder();

    std::uint64_t skipped() const { return skipped_; }

  private:
    FieldScanner scanner_;
    std::vector<std::uint8_t> side_;
    std::uint64_t skipped_ = 0;
};

}  // namespace corvana_core::history_sync

template <>
struct fmt::formatter<corvana_core::history_sync::HistorySyncError>
    : fmt::formatter<std::string_view> {
    auto format(const corvana_core::history_sync::HistorySyncError& e,
                fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
