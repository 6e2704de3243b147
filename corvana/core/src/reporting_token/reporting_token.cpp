#include "corvana_core/reporting_token/reporting_token.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "corvana_core/text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core::reporting_token {

namespace {

namespace log = corvana_runtime::log;

using Table = std::span<const ReportableField>;

// Whole messages inside messages (view-once, edits, ...) nest; deeper than this is not a message
// anyone sends, and the walk must not run the stack out on hostile input.
constexpr int max_nesting = 64;

constexpr ReportableField forwarding[] = {{{}, 21, false}, {{}, 22, false}};
constexpr ReportableField option_fields[] = {{{}, 1, false}, {{}, 2, false}};
constexpr ReportableField vote_fields[] = {{{}, 1, false}};
constexpr ReportableField wrapped[] = {{{}, 1, true}};

constexpr ReportableField context(std::uint32_t field) { return {forwarding, field, false}; }
constexpr ReportableField keep(std::uint32_t field) { return {{}, field, false}; }

constexpr ReportableField image[] = {keep(2), keep(3), keep(8), keep(11), context(17), keep(25)};
constexpr ReportableField contact[] = {keep(1), keep(16), context(17)};
constexpr ReportableField location[] = {keep(3), keep(4), keep(5), keep(16), context(17)};
constexpr ReportableField extended_text[] = {keep(1), context(17), keep(30)};
constexpr ReportableField document[] = {keep(2), keep(7), keep(10), context(17), keep(20)};
constexpr ReportableField audio[] = {keep(2), keep(7), keep(9), context(17), keep(21)};
constexpr ReportableField video[] = {keep(2), keep(6), keep(7), keep(13), context(17), keep(20)};
constexpr ReportableField protocol[] = {keep(1), keep(2), {{}, 14, true}, keep(15)};
constexpr ReportableField live_location[] = {keep(6), keep(16), context(17)};
constexpr ReportableField sticker[] = {keep(4), keep(5), keep(8), keep(13), context(17)};
constexpr ReportableField group_invite[] = {keep(1), keep(2), keep(4), keep(5), keep(6), context(7)};
constexpr ReportableField poll_creation[] = {keep(2), {option_fields, 3, false}, context(5),
                                             {option_fields, 8, false}};
constexpr ReportableField poll_result[] = {keep(1), {vote_fields, 2, false}, context(3)};

constexpr ReportableField top_level[] = {
    keep(1),
    {image, 3, false},
    {contact, 4, false},
    {location, 5, false},
    {extended_text, 6, false},
    {document, 7, false},
    {audio, 8, false},
    {video, 9, false},
    {protocol, 12, false},
    {live_location, 18, false},
    {sticker, 26, false},
    {group_invite, 28, false},
    {wrapped, 37, false},
    {poll_creation, 49, false},
    {wrapped, 53, false},
    {wrapped, 55, false},
    {wrapped, 58, false},
    {wrapped, 59, false},
    {poll_creation, 60, false},
    {poll_creation, 64, false},
    {video, 66, false},
    {wrapped, 74, false},
    {wrapped, 87, false},
    {poll_result, 88, false},
    {wrapped, 92, false},
    {wrapped, 93, false},
    {wrapped, 94, false},
};
static_assert(std::size(top_level) == 27);

std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> in, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= in.size()) return std::nullopt;
        const std::uint8_t b = in[at++];
        value |= std::uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
}

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

const ReportableField* find(Table table, std::uint64_t field) {
    for (const auto& entry : table)
        if (entry.field == field) return &entry;
    return nullptr;
}

std::optional<std::vector<Piece>> walk(std::span<const std::uint8_t> in, Table table, int depth);

std::optional<std::vector<std::uint8_t>> nested(std::span<const std::uint8_t> in, Table table,
                                                int depth) {
    if (depth > max_nesting) return std::nullopt;
    auto pieces = walk(in, table, depth);
    if (!pieces) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (const auto& piece : *pieces) {
        const auto bytes = piece.bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::optional<std::vector<Piece>> walk(std::span<const std::uint8_t> in, Table table, int depth) {
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < in.size()) {
        const std::size_t start = at;
        const auto tag = read_varint(in, at);
        if (!tag) return std::nullopt;
        const std::uint64_t field = *tag >> 3;
        const auto wire = static_cast<unsigned>(*tag & 7);
        const ReportableField* entry = find(table, field);
        if (wire == 0) {
            if (!read_varint(in, at)) return std::nullopt;
        } else if (wire == 1 || wire == 5) {
            const std::size_t size = wire == 1 ? 8 : 4;
            if (in.size() - at < size) break;
            at += size;
        } else if (wire == 2) {
            const auto length = read_varint(in, at);
            if (!length) return std::nullopt;
            if (*length > in.size() - at) break;
            const auto body = in.subspan(at, static_cast<std::size_t>(*length));
            at += body.size();
            if (entry != nullptr && (entry->nested_message || !entry->sub.empty())) {
                auto filtered = nested(body, entry->nested_message ? Table(top_level) : entry->sub,
                                       depth + 1);
                if (!filtered || filtered->empty()) continue;
                Piece piece;
                piece.field = entry->field;
                piece.is_owned = true;
                write_varint(piece.owned, *tag);
                write_varint(piece.owned, filtered->size());
                piece.owned.insert(piece.owned.end(), filtered->begin(), filtered->end());
                pieces.push_back(std::move(piece));
                continue;
            }
        } else {
            return std::nullopt;
        }
        if (entry != nullptr) {
            Piece piece;
            piece.field = entry->field;
            piece.view = in.subspan(start, at - start);
            pieces.push_back(std::move(piece));
        }
    }
    if (pieces.empty()) return std::nullopt;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.field < b.field; });
    return pieces;
}

bool excluded(const corvana_proto::Message& message) {
    return message.reaction_message || message.enc_reaction_message ||
           message.poll_update_message || message.keep_in_chat_message;
}

using corvana_core::text::bytes_of;

}  // namespace

std::span<const ReportableField> top_level_table() { return top_level; }

std::optional<std::vector<Piece>> reportable_content(std::span<const std::uint8_t> encoded,
                                                     std::span<const ReportableField> table) {
    return walk(encoded, table, 0);
}

std::optional<std::vector<std::uint8_t>> reportable_nested(
    std::span<const std::uint8_t> encoded, std::span<const ReportableField> table) {
    return nested(encoded, table, 0);
}

std::optional<ReportingToken> for_message(const corvana_proto::Message& message,
                                          std::string_view message_id,
                                          const corvana_binary::Jid& first,
                                          const corvana_binary::Jid& second,
                                          std::optional<std::span<const std::uint8_t>> secret) {
    if (excluded(message)) return std::nullopt;
    auto encoded = corvana_proto::Message::encode_to_vec(message);
    if (!encoded) return std::nullopt;
    return compute(message, *encoded, message_id, first, second, secret);
}

std::optional<ReportingToken> compute(const corvana_proto::Message& message,
                                      std::span<const std::uint8_t> encoded,
                                      std::string_view message_id,
                                      const corvana_binary::Jid& first,
                                      const corvana_binary::Jid& second,
                                      std::optional<std::span<const std::uint8_t>> secret) {
    if (excluded(message)) return std::nullopt;
    auto pieces = reportable_content(encoded, top_level);
    if (!pieces) return std::nullopt;

    ReportingToken result;
    if (secret && secret->size() == secret_size) {
        std::copy(secret->begin(), secret->end(), result.message_secret.begin());
    } else {
        if (secret) {
            log::warn("corvana_core::reporting_token",
                      "Invalid existing secret size, generating new one");
        }
        result.message_secret = new_secret();
    }

    std::string info(message_id);
    first.to_string_b(info);
    second.to_string_b(info);
    info += "Report Token";

    std::array<std::uint8_t, 32> key{};
    if (!corvana_signal::crypto::hkdf_sha256(result.message_secret, std::nullopt, bytes_of(info),
                                             key)) {
        return std::nullopt;
    }
    corvana_signal::crypto::HmacSha256 mac(key);
    OPENSSL_cleanse(key.data(), key.size());
    for (const auto& piece : *pieces) mac.update(piece.bytes());
    const auto digest = mac.finalize();
    std::copy_n(digest.begin(), result.token.size(), result.token.begin());
    return result;
}

std::array<std::uint8_t, 32> new_secret() {
    std::array<std::uint8_t, 32> secret{};
    corvana_signal::system_rng().fill(secret);
    return secret;
}

corvana_binary::Node reporting_node(const ReportingToken& token) {
    using corvana_binary::NodeBuilder;
    return NodeBuilder("reporting")
        .child(NodeBuilder("reporting_token")
                   .attr_string("v", std::to_string(token.version))
                   .bytes({token.token.begin(), token.token.end()})
                   .build())
        .build();
}

}  // namespace corvana_core::reporting_token

namespace corvana_core::addon {

using corvana_runtime::Error;

namespace {

constexpr std::size_t iv_size = 12;
constexpr std::size_t tag_size = 16;

std::vector<std::uint8_t> associated_data(const AddonKeyInputs& inputs) {
    std::vector<std::uint8_t> aad;
    if (inputs.use_case != AddonUseCase::PollVote && inputs.use_case != AddonUseCase::EventResponse)
        return aad;
    aad.insert(aad.end(), inputs.stanza_id.begin(), inputs.stanza_id.end());
    aad.push_back(0);
    aad.insert(aad.end(), inputs.modifier.begin(), inputs.modifier.end());
    return aad;
}

std::expected<void, Error> check_secret(std::span<const std::uint8_t> secret) {
    if (secret.size() == reporting_token::secret_size) return {};
    return std::unexpected(
        Error(fmt::format("message_secret must be 32 bytes, got {}", secret.size())));
}

AddonKeyInputs inputs_of(std::string_view stanza_id, std::string_view target_author,
                         std::string_view modifier, AddonUseCase use_case) {
    return {stanza_id, target_author, modifier, use_case};
}

template <class Record>
std::expected<Record, Error> decode_plaintext(std::expected<std::vector<std::uint8_t>, Error> plain) {
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto record = Record::decode(*plain);
    if (!record) return std::unexpected(Error::from(record.error()));
    return std::move(*record);
}

}  // namespace

std::string_view use_case_text(AddonUseCase use_case) {
    switch (use_case) {
        case AddonUseCase::PollVote: return "Poll Vote";
        case AddonUseCase::EncReaction: return "Enc Reaction";
        case AddonUseCase::EncComment: return "Enc Comment";
        case AddonUseCase::ReportToken: return "Report Token";
        case AddonUseCase::EventResponse: return "Event Response";
        case AddonUseCase::EventEdit: return "Event Edit";
        case AddonUseCase::PollEdit: return "Poll Edit";
        case AddonUseCase::PollAddOption: return "Poll Add Option";
        case AddonUseCase::MessageEdit: return "Message Edit";
    }
    return "Poll Vote";
}

std::expected<std::array<std::uint8_t, 32>, Error> derive_key(std::span<const std::uint8_t> secret,
                                                              const AddonKeyInputs& inputs) {
    if (secret.size() != reporting_token::secret_size) {
        return std::unexpected(Error(
            fmt::format("Invalid messageSecret size: expected 32, got {}", secret.size())));
    }
    std::string info;
    info.reserve(128);
    info += inputs.stanza_id;
    info += inputs.target_author;
    info += inputs.modifier;
    info += use_case_text(inputs.use_case);
    std::array<std::uint8_t, 32> key{};
    auto derived = corvana_signal::crypto::hkdf_sha256(secret, std::nullopt,
                                                       corvana_core::text::bytes_of(info), key);
    if (!derived) {
        return std::unexpected(Error::with_source(
            fmt::format("HKDF expand failed: {}", derived.error()), derived.error()));
    }
    return key;
}

std::expected<AddonPayload, Error> encrypt_gcm(std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> secret,
                                               const AddonKeyInputs& inputs) {
    auto key = derive_key(secret, inputs);
    if (!key) return std::unexpected(std::move(key.error()));
    AddonPayload result;
    corvana_signal::system_rng().fill(result.iv);
    result.payload.reserve(plaintext.size() + tag_size);
    const auto aad = associated_data(inputs);
    auto sealed = corvana_signal::crypto::active_provider().aes_256_gcm_encrypt(
        *key, result.iv, aad, plaintext, result.payload);
    OPENSSL_cleanse(key->data(), key->size());
    if (!sealed) {
        return std::unexpected(Error::with_source(
            fmt::format("AES-GCM encrypt failed: {}", sealed.error()), sealed.error()));
    }
    return result;
}

std::expected<std::vector<std::uint8_t>, Error> decrypt_gcm(std::span<const std::uint8_t> payload,
                                                            std::span<const std::uint8_t> iv,
                                                            std::span<const std::uint8_t> secret,
                                                            const AddonKeyInputs& inputs) {
    if (iv.size() != iv_size)
        return std::unexpected(Error(fmt::format("Invalid IV size: expected 12, got {}", iv.size())));
    if (payload.size() < tag_size) {
        return std::unexpected(
            Error("Encrypted payload too short: need at least 16 bytes for tag"));
    }
    auto key = derive_key(secret, inputs);
    if (!key) return std::unexpected(std::move(key.error()));
    std::vector<std::uint8_t> plain;
    plain.reserve(payload.size() - tag_size);
    const auto aad = associated_data(inputs);
    auto opened = corvana_signal::crypto::active_provider().aes_256_gcm_decrypt(
        *key, std::span<const std::uint8_t, 12>(iv.data(), 12), aad, payload, plain);
    OPENSSL_cleanse(key->data(), key->size());
    if (!opened) return std::unexpected(Error("Addon GCM tag verification failed"));
    return plain;
}

std::expected<AddonPayload, Error> encrypt_payload(
    std::span<const std::vector<std::uint8_t>> selected_options,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier) {
    std::vector<std::uint8_t> plain;
    for (const auto& option : selected_options) {
        plain.push_back(0x0A);
        std::uint64_t n = option.size();
        while (n >= 0x80) {
            plain.push_back(static_cast<std::uint8_t>(n | 0x80));
            n >>= 7;
        }
        plain.push_back(static_cast<std::uint8_t>(n));
        plain.insert(plain.end(), option.begin(), option.end());
    }
    return encrypt_gcm(plain, secret,
                       inputs_of(stanza_id, target_author, modifier, AddonUseCase::PollVote));
}

std::expected<std::vector<std::vector<std::uint8_t>>, Error> decrypt_payload(
    const AddonPayload& payload, std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier) {
    auto checked = check_secret(secret);
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto plain = decrypt_gcm(payload.payload, payload.iv, secret,
                             inputs_of(stanza_id, target_author, modifier, AddonUseCase::PollVote));
    if (!plain) return std::unexpected(std::move(plain.error()));
    return poll_vote::decode(*plain);
}

std::expected<AddonPayload, Error> encrypt_with_message_secret(
    const corvana_proto::EventResponse& response, std::span<const std::uint8_t> secret,
    std::string_view stanza_id, std::string_view target_author, std::string_view modifier) {
    auto checked = check_secret(secret);
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto plain = corvana_proto::EventResponse::encode_to_vec(response);
    if (!plain) return std::unexpected(Error::from(plain.error()));
    return encrypt_gcm(*plain, secret,
                       inputs_of(stanza_id, target_author, modifier, AddonUseCase::EventResponse));
}

std::expected<corvana_proto::EventResponse, Error> decrypt_for_app(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier) {
    auto checked = check_secret(secret);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return decode_plaintext<corvana_proto::EventResponse>(decrypt_gcm(
        payload, iv, secret,
        inputs_of(stanza_id, target_author, modifier, AddonUseCase::EventResponse)));
}

std::expected<AddonPayload, Error> encrypt_reaction(std::string_view text,
                                                    std::int64_t sender_timestamp_ms,
                                                    std::span<const std::uint8_t> secret,
                                                    std::string_view stanza_id,
                                                    std::string_view target_author,
                                                    std::string_view modifier) {
    auto checked = check_secret(secret);
    if (!checked) return std::unexpected(std::move(checked.error()));
    corvana_proto::ReactionMessage reaction;
    reaction.text = std::string(text);
    reaction.sender_timestamp_ms = sender_timestamp_ms;
    auto plain = corvana_proto::ReactionMessage::encode_to_vec(reaction);
    if (!plain) return std::unexpected(Error::from(plain.error()));
    return encrypt_gcm(*plain, secret,
                       inputs_of(stanza_id, target_author, modifier, AddonUseCase::EncReaction));
}

std::expected<corvana_proto::ReactionMessage, Error> decrypt_reaction(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier) {
    auto checked = check_secret(secret);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return decode_plaintext<corvana_proto::ReactionMessage>(decrypt_gcm(
        payload, iv, secret,
        inputs_of(stanza_id, target_author, modifier, AddonUseCase::EncReaction)));
}

std::expected<corvana_proto::Message, Error> decrypt_comment(
    std::span<const std::uint8_t> payload, std::span<const std::uint8_t> iv,
    std::span<const std::uint8_t> secret, std::string_view stanza_id,
    std::string_view target_author, std::string_view modifier) {
    auto checked = check_secret(secret);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return decode_plaintext<corvana_proto::Message>(decrypt_gcm(
        payload, iv, secret,
        inputs_of(stanza_id, target_author, modifier, AddonUseCase::EncComment)));
}

}  // namespace corvana_core::addon

namespace corvana_core::poll_vote {

std::expected<std::vector<std::vector<std::uint8_t>>, corvana_runtime::Error> decode(
    std::span<const std::uint8_t> bytes) {
    using corvana_runtime::Error;
    auto varint = [&](std::size_t& at) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size()) return std::nullopt;
            const std::uint8_t b = bytes[at++];
            value |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return value;
        }
        return std::nullopt;
    };
    std::vector<std::vector<std::uint8_t>> options;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto tag = varint(at);
        if (!tag || (*tag >> 3) == 0) return std::unexpected(Error("invalid poll vote: bad tag"));
        const auto wire = *tag & 7;
        if ((*tag >> 3) == 1 && wire != 2)
            return std::unexpected(Error("invalid poll vote: field 1 is not length-delimited"));
        if (wire == 0) {
            if (!varint(at)) return std::unexpected(Error("invalid poll vote: truncated varint"));
        } else if (wire == 1 || wire == 5) {
            const std::size_t size = wire == 1 ? 8 : 4;
            if (bytes.size() - at < size)
                return std::unexpected(Error("invalid poll vote: truncated field"));
            at += size;
        } else if (wire == 2) {
            const auto length = varint(at);
            if (!length || *length > bytes.size() - at)
                return std::unexpected(Error("invalid poll vote: truncated field"));
            const auto body = bytes.subspan(at, static_cast<std::size_t>(*length));
            at += body.size();
            if ((*tag >> 3) == 1) options.emplace_back(body.begin(), body.end());
        } else {
            return std::unexpected(Error("invalid poll vote: unsupported wire type"));
        }
    }
    return options;
}

}  // namespace corvana_core::poll_vote
