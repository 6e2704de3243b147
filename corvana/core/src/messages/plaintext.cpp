#include "corvana_core/messages/plaintext.hpp"

#include <fmt/format.h>

#include "corvana_proto/input.hpp"
#include "corvana_proto/output.hpp"
#include "corvana_proto/schema/message.hpp"

namespace corvana_core::messages {

namespace {

using corvana_proto::DecodeError;
using corvana_proto::InputCursor;
using corvana_proto::Message;
using corvana_proto::WireType;

constexpr std::uint32_t skip_depth = 100;
constexpr std::uint32_t device_sent_path[] = {31, 2};
constexpr std::uint32_t inline_payload_path[] = {12, 6, 11};
constexpr std::uint32_t wrapped_inline_payload_path[] = {31, 2, 12, 6, 11};

struct Found {
    std::size_t key_begin;    // where the field's key starts
    std::size_t value_begin;  // where its value starts (after the length)
    std::size_t value_end;
};

// The first length-delimited field numbered `number` at this level; offsets relative to `bytes`.
std::expected<std::optional<Found>, DecodeError> find_field(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t number) {
    InputCursor in(bytes);
    while (!in.empty()) {
        std::size_t key_begin = in.offset();
        auto tag = corvana_proto::wire::read_tag(in);
        if (!tag) return std::unexpected(tag.error());
        if (tag->field_number == 0) return std::unexpected(DecodeError::InvalidFieldNumber{});
        if (static_cast<std::uint8_t>(tag->wire_type) > 5)
            return std::unexpected(DecodeError::InvalidWireType{static_cast<std::uint32_t>(tag->wire_type)});
        if (tag->wire_type == WireType::LengthDelimited && tag->field_number == number) {
            auto len = corvana_proto::wire::read_length_prefix(in);
            if (!len) return std::unexpected(len.error());
            if (*len > in.remaining()) return std::unexpected(DecodeError::UnexpectedEof{});
            std::size_t begin = in.offset();
            return Found{key_begin, begin, begin + *len};
        }
        auto skipped = corvana_proto::wire::skip_field(tag->wire_type, tag->field_number, in, skip_depth);
        if (!skipped) return std::unexpected(skipped.error());
    }
    return std::nullopt;
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::expected<std::span<const std::uint8_t>, corvana_runtime::Error> unpad(
    std::span<const std::uint8_t> plaintext, std::string_view enc_type) {
    if (enc_type == "msmsg") return plaintext;
    if (plaintext.empty()) return std::unexpected(corvana_runtime::Error("plaintext is empty, cannot unpad"));
    std::uint8_t n = plaintext.back();
    if (n == 0 || n > plaintext.size())
        return std::unexpected(corvana_runtime::Error(fmt::format("invalid padding length: {}", n)));
    for (std::uint8_t b : plaintext.last(n))
        if (b != n) return std::unexpected(corvana_runtime::Error("invalid padding bytes"));
    return plaintext.first(plaintext.size() - n);
}

std::expected<bool, DecodeError> has_field_at_path(std::span<const std::uint8_t> bytes,
                                                   std::span<const std::uint32_t> path) {
    for (std::uint32_t number : path) {
        auto found = find_field(bytes, number);
        if (!found) return std::unexpected(found.error());
        if (!*found) return false;
        bytes = bytes.subspan((*found)->value_begin, (*found)->value_end - (*found)->value_begin);
    }
    return !path.empty();
}

std::expected<std::optional<CutField>, DecodeError> cut_field_at_path(
    std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> path) {
    if (path.empty()) return std::nullopt;
    auto found = find_field(bytes, path.front());
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    const Found f = **found;
    CutField cut;
    if (path.size() == 1) {
        cut.reduced.reserve(bytes.size() - (f.value_end - f.key_begin));
        append(cut.reduced, bytes.first(f.key_begin));
        append(cut.reduced, bytes.subspan(f.value_end));
        cut.value_begin = f.value_begin;
        cut.value_end = f.value_end;
        return cut;
    }
    auto inner = cut_field_at_path(bytes.subspan(f.value_begin, f.value_end - f.value_begin),
                                   path.subspan(1));
    if (!inner) return std::unexpected(inner.error());
    if (!*inner) return std::nullopt;
    // The container keeps its key; only its length shrinks.
    InputCursor key(bytes.subspan(f.key_begin));
    (void)corvana_proto::wire::read_tag(key);
    std::size_t key_len = key.offset();
    const std::vector<std::uint8_t>& sub = (*inner)->reduced;
    cut.reduced.reserve(bytes.size());
    append(cut.reduced, bytes.first(f.key_begin + key_len));
    corvana_proto::wire::write_varint(cut.reduced, sub.size());
    append(cut.reduced, sub);
    append(cut.reduced, bytes.subspan(f.value_end));
    cut.value_begin = f.value_begin + (*inner)->value_begin;
    cut.value_end = f.value_begin + (*inner)->value_end;
    return cut;
}

std::expected<Message, corvana_runtime::Error> decode_plaintext(std::span<const std::uint8_t> plaintext) {
    auto decode_failure = [](const DecodeError& e) {
        return std::unexpected(
            corvana_runtime::Error(fmt::format("Failed to decode decrypted plaintext: {}", e.to_string())));
    };
    auto wrapped = has_field_at_path(plaintext, device_sent_path);
    if (!wrapped) return decode_failure(wrapped.error());
    auto cut = *wrapped ? cut_field_at_path(plaintext, wrapped_inline_payload_path)
                        : cut_field_at_path(plaintext, inline_payload_path);
    if (!cut) return decode_failure(cut.error());
    auto decoded = Message::decode(*cut ? std::span<const std::uint8_t>((*cut)->reduced) : plaintext);
    if (!decoded) return decode_failure(decoded.error());
    if (*cut) {
        Message* holder = &*decoded;
        if (*wrapped) {
            holder = decoded->device_sent_message && decoded->device_sent_message->message
                         ? &*decoded->device_sent_message->message
                         : nullptr;
        }
        if (!holder || !holder->protocol_message || !holder->protocol_message->history_sync_notification)
            return std::unexpected(
                corvana_runtime::Error("inline history-sync payload had no decoded notification"));
        auto payload = plaintext.subspan((*cut)->value_begin, (*cut)->value_end - (*cut)->value_begin);
        // The record owns its bytes, so the payload is copied here once, past the decoder.
        holder->protocol_message->history_sync_notification->initial_hist_bootstrap_inline_payload.emplace(
            payload.begin(), payload.end());
    }
    return std::move(*decoded);
}

bool is_sender_key_distribution_only(Message& m) {
    if (!m.sender_key_distribution_message && !m.fast_ratchet_key_sender_key_distribution_message)
        return false;
    if (m.conversation || m.extended_text_message || m.image_message || m.video_message ||
        m.audio_message || m.document_message || m.reaction_message || m.protocol_message ||
        m.sticker_message || m.contact_message || m.location_message || m.live_location_message)
        return false;
    auto skdm = std::move(m.sender_key_distribution_message);
    auto fast = std::move(m.fast_ratchet_key_sender_key_distribution_message);
    auto context = std::move(m.message_context_info);
    std::uint32_t rest = Message::encoded_len(m);
    m.sender_key_distribution_message = std::move(skdm);
    m.fast_ratchet_key_sender_key_distribution_message = std::move(fast);
    m.message_context_info = std::move(context);
    return rest == 0;
}

}  // namespace corvana_core::messages

namespace corvana_core::message_context {

void merge(corvana_proto::Box<corvana_proto::MessageContextInfo>& inner,
           const corvana_proto::Box<corvana_proto::MessageContextInfo>& outer) {
    if (!outer) return;
    if (!inner) {
        inner = outer;
        return;
    }
    corvana_proto::MessageContextInfo& in = *inner;
    const corvana_proto::MessageContextInfo& out = *outer;
#define MIVO_FILL(field) \
    if (!in.field && out.field) in.field = out.field;
    MIVO_FILL(device_list_metadata)
    MIVO_FILL(device_list_metadata_version)
    MIVO_FILL(message_secret)
    MIVO_FILL(padding_bytes)
    MIVO_FILL(message_add_on_duration_in_secs)
    MIVO_FILL(bot_message_secret)
    MIVO_FILL(bot_metadata)
    MIVO_FILL(reporting_token_version)
    MIVO_FILL(message_add_on_expiry_type)
    MIVO_FILL(message_association)
    MIVO_FILL(capi_created_group)
    MIVO_FILL(support_payload)
    MIVO_FILL(limit_sharing)
    MIVO_FILL(limit_sharing_v2)
    MIVO_FILL(weblink_render_config)
    MIVO_FILL(tee_bot_metadata)
    MIVO_FILL(account_encryption_attestation)
    MIVO_FILL(associated_primary_identity_key)
#undef MIVO_FILL
    if (in.thread_id.empty()) in.thread_id = out.thread_id;
}

}  // namespace corvana_core::message_context

namespace corvana_core::receive {

corvana_proto::Message extract_message_parts(corvana_proto::Message message) {
    if (!message.device_sent_message || !message.device_sent_message->message) return message;
    corvana_proto::Message inner = std::move(*message.device_sent_message->message);
    message_context::merge(inner.message_context_info, message.message_context_info);
    return inner;
}

}  // namespace corvana_core::receive
