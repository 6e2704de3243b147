#include "corvana_core/history_sync/history_sync.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana_core::history_sync {

namespace {

constexpr std::uint32_t conversations_field = 2;
constexpr std::size_t max_varint = 10;

HistorySyncError malformed(std::string text) {
    return {HistorySyncError::Malformed{std::move(text)}};
}

HistorySyncError decompress(corvana_binary::InflateError error) {
    return {HistorySyncError::Decompress{std::move(error)}};
}

// Steps the reader until `want` bytes are unread or its input has ended.
std::expected<void, HistorySyncError> fill(corvana_binary::InflateReader& reader,
                                           std::uint64_t want) {
    while (reader.available().size() < want && !reader.finished()) {
        if (auto r = reader.read(); !r) return std::unexpected(decompress(std::move(r.error())));
    }
    return {};
}

// The value and the length of the varint at `at`, or none when it runs past `bytes` or is overlong.
std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(
    std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < max_varint; ++i) {
        if (at + i >= bytes.size()) return std::nullopt;
        const std::uint8_t b = bytes[at + i];
        if (i == max_varint - 1 && b > 1) return std::nullopt;
        value |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if ((b & 0x80) == 0) return std::pair{value, i + 1};
    }
    return std::nullopt;
}

HistorySyncError bad_varint() {
    return malformed("truncated or overlong varint");
}

bool is_conversation(const Field& field) {
    return field.field_number == conversations_field && field.wire_type == 2;
}

}  // namespace

std::string HistorySyncError::to_string() const {
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Decompress>)
                return fmt::format("Failed to decompress history sync data: {}", k.error.message);
            else if constexpr (std::is_same_v<K, Decode>)
                return fmt::format("Failed to decode HistorySync protobuf: {}",
                                   k.error.to_string());
            else if constexpr (std::is_same_v<K, Malformed>)
                return fmt::format("Malformed protobuf: {}", k.text);
            else
                return "remainder() called with unread conversations still in the stream";
        },
        kind);
}

std::string HistorySyncError::debug_string() const {
    return std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Decompress>)
                return fmt::format("Decompress({})",
                                   corvana_runtime::debug_quoted(k.error.message));
            else if constexpr (std::is_same_v<K, Decode>)
                return fmt::format("Decode({})",
                                   corvana_runtime::debug_quoted(k.error.to_string()));
            else if constexpr (std::is_same_v<K, Malformed>)
                return fmt::format("Malformed({})", corvana_runtime::debug_quoted(k.text));
            else
                return "ConversationsPending";
        },
        kind);
}

std::expected<std::optional<Field>, HistorySyncError> next_field(FieldScanner& scanner) {
    auto& reader = scanner.reader;
    reader.consume(std::min(scanner.pending_len, reader.available().size()));
    scanner.pending_len = 0;

    while (reader.available().empty()) {
        if (reader.finished()) {
            if (reader.terminated()) return std::nullopt;
            return std::unexpected(decompress({"zlib stream truncated (missing terminator)"}));
        }
        if (auto r = reader.read(); !r) return std::unexpected(decompress(std::move(r.error())));
    }
    if (auto r = fill(reader, max_varint); !r) return std::unexpected(r.error());

    const auto key = read_varint(reader.available(), 0);
    if (!key) return std::unexpected(bad_varint());
    std::uint64_t header = key->second;
    std::uint64_t total = 0;
    const auto wire_type = static_cast<std::uint8_t>(key->first & 7);

    switch (wire_type) {
        case 0: {
            if (auto r = fill(reader, header + max_varint); !r) return std::unexpected(r.error());
            const auto value = read_varint(reader.available(), header);
            if (!value) return std::unexpected(bad_varint());
            total = header + value->second;
            break;
        }
        case 1:
        case 5: {
            total = header + (wire_type == 1 ? 8 : 4);
            if (auto r = fill(reader, total); !r) return std::unexpected(r.error());
            if (reader.available().size() < total)
                return std::unexpected(malformed(wire_type == 1 ? "fixed64 field truncated"
                                                                : "fixed32 field truncated"));
            break;
        }
        case 2: {
            if (auto r = fill(reader, header + max_varint); !r) return std::unexpected(r.error());
            const auto len = read_varint(reader.available(), header);
            if (!len) return std::unexpected(bad_varint());
            header += len->second;
            if (len->first > std::numeric_limits<std::uint64_t>::max() - header)
                return std::unexpected(malformed(
                    fmt::format("field span overflows: header={}, len={}", header, len->first)));
            total = header + len->first;
            // Never wait for (or make room for) more than the reader may ever produce.
            if (total > scanner.max_field)
                return std::unexpected(decompress(
                    {fmt::format("decompressed payload exceeds {} bytes", scanner.max_field)}));
            if (auto r = fill(reader, total); !r) return std::unexpected(r.error());
            if (reader.available().size() < total)
                return std::unexpected(malformed("length-delimited field truncated"));
            break;
        }
        default:
            return std::unexpected(malformed(fmt::format("unknown wire type {}", wire_type)));
    }

    scanner.pending_len = static_cast<std::size_t>(total);
    Field field;
    field.bytes = reader.available().first(static_cast<std::size_t>(total));
    field.total_len = total;
    field.header_len = header;
    field.field_number = static_cast<std::uint32_t>(key->first >> 3);
    field.wire_type = wire_type;
    return field;
}

HistorySyncDecoder::HistorySyncDecoder(std::span<const std::uint8_t> blob,
                                       std::size_t initial_capacity, std::size_t growth_step,
                                       std::size_t limit)
    : scanner_(corvana_binary::InflateReader(blob, initial_capacity, growth_step, limit), limit) {}

std::expected<std::optional<corvana_proto::Conversation>, HistorySyncError>
HistorySyncDecoder::next_conversation() {
    corvana_proto::Conversation conversation;
    while (true) {
        auto field = next_field(scanner_);
        if (!field) return std::unexpected(std::move(field.error()));
        if (!*field) return std::nullopt;
        const Field& f = **field;
        if (!is_conversation(f)) {
            side_.insert(side_.end(), f.bytes.begin(), f.bytes.end());
            continue;
        }
        auto decoded = corvana_proto::Conversation::decode_into(conversation, f.payload());
        if (decoded) return std::optional(std::move(conversation));
        corvana_runtime::log::debug("corvana_core::history_sync",
                                    "Skipping undecodable history-sync conversation: {}",
                                    decoded.error().to_string());
        ++skipped_;
    }
}

std::expected<corvana_proto::HistorySync, HistorySyncError> HistorySyncDecoder::remainder() {
    auto result = [&]() -> std::expected<corvana_proto::HistorySync, HistorySyncError> {
        while (true) {
            auto field = next_field(scanner_);
            if (!field) return std::unexpected(std::move(field.error()));
            if (!*field) break;
            if (is_conversation(**field))
                return std::unexpected(HistorySyncError{HistorySyncError::ConversationsPending{}});
            side_.insert(side_.end(), (*field)->bytes.begin(), (*field)->bytes.end());
        }
        auto record = corvana_proto::HistorySync::decode(side_);
        if (!record)
            return std::unexpected(HistorySyncError{HistorySyncError::Decode{record.error()}});
        return *std::move(record);
    }();
    scanner_.reader.give_back();
    side_ = {};
    return result;
}

}  // namespace corvana_core::history_sync
