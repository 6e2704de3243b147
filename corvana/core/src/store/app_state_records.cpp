#include <fmt/format.h>

#include "corvana_core/store/app_state_store.hpp"
#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_runtime/utf8.hpp"

namespace corvana_core {

namespace {

using corvana_proto::DecodeError;
using corvana_proto::EncodeError;
using corvana_proto::InputCursor;
using corvana_proto::WireType;
namespace wire = corvana_proto::wire;

constexpr std::uint32_t group_depth = 100;
constexpr std::string_view key_data_field = "app_state_sync_key.key_data";
constexpr std::string_view hash_field = "hash_state.hash";

std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint64_t bytes_field_size(std::uint32_t field, std::uint64_t length) {
    return wire::tag_size(field) + wire::delimited_size(length);
}

std::expected<void, DecodeError> expect_wire(const corvana_proto::Tag& tag, WireType wanted) {
    if (tag.wire_type != wanted)
        return std::unexpected(
            DecodeError::wire_type_mismatch(tag.field_number, wanted, tag.wire_type));
    return {};
}

std::expected<std::pair<std::string, AppStateBytes>, DecodeError> decode_entry(InputCursor in) {
    std::pair<std::string, AppStateBytes> entry;
    while (!in.empty()) {
        auto tag = wire::read_tag(in);
        if (!tag) return std::unexpected(tag.error());
        if (tag->field_number == 1 || tag->field_number == 2) {
            if (auto ok = expect_wire(*tag, WireType::LengthDelimited); !ok)
                return std::unexpected(ok.error());
            if (tag->field_number == 1) {
                auto text = wire::read_text_view(in);
                if (!text) return std::unexpected(text.error());
                entry.first.assign(*text);
            } else {
                auto bytes = wire::read_bytes_view(in);
                if (!bytes) return std::unexpected(bytes.error());
                entry.second.assign(bytes->begin(), bytes->end());
            }
        } else if (auto skipped =
                       wire::skip_field(tag->wire_type, tag->field_number, in, group_depth - 1);
                   !skipped) {
            return std::unexpected(skipped.error());
        }
    }
    return entry;
}

}  // namespace

std::string AppStateBlobError::to_string() const {
    return std::visit(corvana_runtime::Overloaded{
                          [](const DecodeError& e) { return e.to_string(); },
                          [](const WrongLength& e) {
                              return fmt::format("{}: expected {} bytes, got {}", e.field,
                                                 e.expected, e.got);
                          },
                      },
                      kind);
}

std::expected<AppStateBytes, EncodeError> encode_sync_key(const AppStateSyncKey& key) {
    std::uint64_t size = 0;
    if (!key.key_data.empty()) size += bytes_field_size(1, key.key_data.size());
    if (!key.fingerprint.empty()) size += bytes_field_size(2, key.fingerprint.size());
    if (key.timestamp != 0)
        size += wire::tag_size(3) + wire::varint_size(static_cast<std::uint64_t>(key.timestamp));
    if (size > corvana_proto::max_message_length)
        return std::unexpected(EncodeError::too_large(wire::saturate(size)));
    AppStateBytes out;
    out.reserve(static_cast<std::size_t>(size));
    if (!key.key_data.empty()) {
        wire::write_tag(out, 1, WireType::LengthDelimited);
        wire::write_bytes(out, key.key_data);
    }
    if (!key.fingerprint.empty()) {
        wire::write_tag(out, 2, WireType::LengthDelimited);
        wire::write_bytes(out, key.fingerprint);
    }
    if (key.timestamp != 0) {
        wire::write_tag(out, 3, WireType::Varint);
        wire::write_varint(out, static_cast<std::uint64_t>(key.timestamp));
    }
    return out;
}

std::expected<AppStateSyncKey, AppStateBlobError> decode_sync_key(
    std::span<const std::uint8_t> blob) {
    auto fail = [](DecodeError e) { return std::unexpected(AppStateBlobError{std::move(e)}); };
    AppStateSyncKey key;
    InputCursor in(blob);
    while (!in.empty()) {
        auto tag = wire::read_tag(in);
        if (!tag) return fail(tag.error());
        switch (tag->field_number) {
            case 1:
            case 2: {
                if (auto ok = expect_wire(*tag, WireType::LengthDelimited); !ok)
                    return fail(ok.error());
                auto bytes = wire::read_bytes_view(in);
                if (!bytes) return fail(bytes.error());
                (tag->field_number == 1 ? key.key_data : key.fingerprint)
                    .assign(bytes->begin(), bytes->end());
                break;
            }
            case 3: {
                if (auto ok = expect_wire(*tag, WireType::Varint); !ok) return fail(ok.error());
                auto value = wire::read_varint(in);
                if (!value) return fail(value.error());
                key.timestamp = static_cast<std::int64_t>(*value);
                break;
            }
            default:
                if (auto skipped =
                        wire::skip_field(tag->wire_type, tag->field_number, in, group_depth);
                    !skipped)
                    return fail(skipped.error());
        }
    }
    if (key.key_data.size() != 32)
        return std::unexpected(AppStateBlobError{
            AppStateBlobError::WrongLength{key_data_field, 32, key.key_data.size()}});
    return key;
}

std::expected<AppStateBytes, EncodeError> encode_hash_state(const HashState& state) {
    std::uint64_t size = bytes_field_size(2, state.hash.size());
    if (state.version != 0) size += wire::tag_size(1) + wire::varint_size(state.version);
    for (const auto& [name, value] : state.entry_map) {
        // A key the reader would refuse is refused here, so a stored state always reads back.
        if (!corvana_runtime::is_valid_utf8(name))
            return std::unexpected(EncodeError::invalid_utf8());
        size += bytes_field_size(
            3, bytes_field_size(1, name.size()) + bytes_field_size(2, value.size()));
    }
    if (state.lthash_diverged) size += 2;
    if (state.flag_5) size += 2;
    if (size > corvana_proto::max_message_length)
        return std::unexpected(EncodeError::too_large(wire::saturate(size)));
    AppStateBytes out;
    out.reserve(static_cast<std::size_t>(size));
    if (state.version != 0) {
        wire::write_tag(out, 1, WireType::Varint);
        wire::write_varint(out, state.version);
    }
    wire::write_tag(out, 2, WireType::LengthDelimited);
    wire::write_bytes(out, state.hash);
    for (const auto& [name, value] : state.entry_map) {
        wire::write_tag(out, 3, WireType::LengthDelimited);
        wire::write_varint(out,
                           bytes_field_size(1, name.size()) + bytes_field_size(2, value.size()));
        wire::write_tag(out, 1, WireType::LengthDelimited);
        wire::write_bytes(out, text_bytes(name));
        wire::write_tag(out, 2, WireType::LengthDelimited);
        wire::write_bytes(out, value);
    }
    if (state.lthash_diverged) {
        wire::write_tag(out, 4, WireType::Varint);
        wire::write_varint(out, 1);
    }
    if (state.flag_5) {
        wire::write_tag(out, 5, WireType::Varint);
        wire::write_varint(out, 1);
    }
    return out;
}

std::expected<HashState, AppStateBlobError> decode_hash_state(std::span<const std::uint8_t> blob) {
    auto fail = [](DecodeError e) { return std::unexpected(AppStateBlobError{std::move(e)}); };
    HashState state;
    std::span<const std::uint8_t> hash;
    InputCursor in(blob);
    while (!in.empty()) {
        auto tag = wire::read_tag(in);
        if (!tag) return fail(tag.error());
        switch (tag->field_number) {
            case 1:
            case 4:
            case 5: {
                if (auto ok = expect_wire(*tag, WireType::Varint); !ok) return fail(ok.error());
                auto value = wire::read_varint(in);
                if (!value) return fail(value.error());
                if (tag->field_number == 1) state.version = *value;
                if (tag->field_number == 4) state.lthash_diverged = *value != 0;
                if (tag->field_number == 5) state.flag_5 = *value != 0;
                break;
            }
            case 2: {
                if (auto ok = expect_wire(*tag, WireType::LengthDelimited); !ok)
                    return fail(ok.error());
                auto bytes = wire::read_bytes_view(in);
                if (!bytes) return fail(bytes.error());
                hash = *bytes;
                break;
            }
            case 3: {
                if (auto ok = expect_wire(*tag, WireType::LengthDelimited); !ok)
                    return fail(ok.error());
                auto body = wire::read_length_delimited(in);
                if (!body) return fail(body.error());
                auto entry = decode_entry(*body);
                if (!entry) return fail(entry.error());
                // A key given twice keeps its last value.
                state.entry_map.insert_or_assign(std::move(entry->first), std::move(entry->second));
                break;
            }
            default:
                if (auto skipped =
                        wire::skip_field(tag->wire_type, tag->field_number, in, group_depth);
                    !skipped)
                    return fail(skipped.error());
        }
    }
    if (hash.size() != state.hash.size())
        return std::unexpected(AppStateBlobError{
            AppStateBlobError::WrongLength{hash_field, state.hash.size(), hash.size()}});
    std::copy(hash.begin(), hash.end(), state.hash.begin());
    return state;
}

}  // namespace corvana_core
