#include "corvana_core/prekeys/prekey_iqs.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "corvana_binary/encoder.hpp"
#include "corvana_core/prekeys/prekeys.hpp"

namespace corvana_core::prekeys {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
using corvana_binary::NodeRef;
using corvana_runtime::Error;
namespace encoder = corvana_binary::encoder;

namespace {

constexpr std::uint8_t curve25519_key_type = 5;

const Jid& server_jid() {
    static const Jid jid("", JidServer::Pn);
    return jid;
}

std::vector<std::uint8_t> id_bytes(std::uint32_t id) {
    return {static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id)};
}

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

Node bytes_node(corvana_binary::StaticText tag, std::vector<std::uint8_t> bytes) {
    return NodeBuilder(tag).bytes(std::move(bytes)).build();
}

Error missing_child(std::string_view child) { return Error(fmt::format("<{}> child not found", child)); }

const NodeRef* child(const NodeRef& node, std::string_view tag) {
    return node.children() ? node.child_by_tag(tag) : nullptr;
}

// Byte content as the binary encoder writes it: 0xFC with one length byte, 0xFD with three, 0xFE
// with four.
void write_raw(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n <= 0xFF) {
        out.push_back(0xFC);
    } else if (n <= 0xFFFFF) {
        out.push_back(0xFD);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    } else {
        out.push_back(0xFE);
        out.push_back(static_cast<std::uint8_t>(n >> 24));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    }
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The fixed bytes around one <key> of the upload, written once: everything before the id bytes,
// and everything between them and the public key.
struct KeyFrame {
    std::vector<std::uint8_t> before_id;
    std::vector<std::uint8_t> before_value;
};

const KeyFrame& key_frame() {
    static const KeyFrame frame = [] {
        KeyFrame f;
        (void)encoder::write_list_start(f.before_id, 2);
        encoder::write_string(f.before_id, "key");
        (void)encoder::write_list_start(f.before_id, 2);
        (void)encoder::write_list_start(f.before_id, 2);
        encoder::write_string(f.before_id, "id");
        f.before_id.push_back(0xFC);
        f.before_id.push_back(3);
        (void)encoder::write_list_start(f.before_value, 2);
        encoder::write_string(f.before_value, "value");
        f.before_value.push_back(0xFC);
        f.before_value.push_back(32);
        return f;
    }();
    return frame;
}

void write_id(std::vector<std::uint8_t>& out, std::uint32_t id) {
    out.push_back(static_cast<std::uint8_t>(id >> 16));
    out.push_back(static_cast<std::uint8_t>(id >> 8));
    out.push_back(static_cast<std::uint8_t>(id));
}

// A two-item child: the tag and its byte content.
void write_bytes_child(std::vector<std::uint8_t>& out, std::string_view tag,
                       std::span<const std::uint8_t> bytes) {
    (void)encoder::write_list_start(out, 2);
    encoder::write_string(out, tag);
    write_raw(out, bytes);
}

// The first up to four bytes, right-aligned; 0 for content that is not bytes.
std::uint32_t short_be(const NodeRef* node) {
    if (!node) return 0;
    auto bytes = node->bytes();
    if (!bytes) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes->size() && i < 4; ++i) value = (value << 8) | (*bytes)[i];
    return value;
}

struct KeyParts {
    std::uint32_t id;
    std::array<std::uint8_t, 32> value;
};

std::expected<KeyParts, Error> read_key_parts(const NodeRef& node, std::string_view value_error) {
    const NodeRef* id = child(node, "id");
    if (!id) return std::unexpected(missing_child("id"));
    auto id_bytes = id->bytes();
    if (!id_bytes) return std::unexpected(Error("missing bytes in <id>"));
    if (id_bytes->size() != 3)
        return std::unexpected(Error(fmt::format("Expected 3 bytes for ID, got {}", id_bytes->size())));
    const NodeRef* value = child(node, "value");
    if (!value) return std::unexpected(missing_child("value"));
    auto value_bytes = value->bytes();
    if (!value_bytes) return std::unexpected(Error("missing bytes in <value>"));
    if (value_bytes->size() != 32) return std::unexpected(Error(std::string(value_error)));
    KeyParts parts{std::uint32_t((*id_bytes)[0]) << 16 | std::uint32_t((*id_bytes)[1]) << 8 | (*id_bytes)[2], {}};
    std::copy_n(value_bytes->begin(), 32, parts.value.begin());
    return parts;
}

// One varint; none when it runs past the end or past ten bytes.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> in, std::size_t& pos) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size()) return std::nullopt;
        const std::uint8_t b = in[pos++];
        value |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view PreKeyFetchReason::text() const {
    switch (kind) {
        case Kind::Identity: return "identity";
        case Kind::Retry: return "retry";
        case Kind::Other: break;
    }
    return other;
}

InfoQuery build_key_fetch_iq(const PreKeyFetchRequest& request) {
    std::optional<std::string_view> reason;
    if (request.reason) reason = request.reason->text();
    Node key = build_key_node(request.users, reason);
    return InfoQuery::get("encrypt", server_jid(), NodeContent{NodeContent::Nodes{std::move(key)}});
}

Node build_retry_keys_node(const RetryKeys& keys) {
    std::vector<Node> children;
    children.reserve(5);
    children.push_back(bytes_node("type", {curve25519_key_type}));
    children.push_back(bytes_node("identity", copy(keys.identity_key)));
    children.push_back(one_time_prekey_node(keys.one_time));
    children.push_back(signed_prekey_node(keys.signed_pre_key));
    children.push_back(bytes_node("device-identity", keys.device_identity));
    return NodeBuilder("keys").children(std::move(children)).build();
}

std::array<std::uint8_t, 20> key_digest(std::span<const std::uint8_t> identity_key,
                                        std::span<const std::uint8_t> signed_key,
                                        std::span<const std::uint8_t> signature,
                                        std::span<const std::vector<std::uint8_t>> pre_keys) {
    std::array<std::uint8_t, 20> digest{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        std::abort();  // the hash is always available; its absence is not a state to run in
    }
    EVP_DigestUpdate(ctx, identity_key.data(), identity_key.size());
    EVP_DigestUpdate(ctx, signed_key.data(), signed_key.size());
    EVP_DigestUpdate(ctx, signature.data(), signature.size());
    for (const auto& key : pre_keys) EVP_DigestUpdate(ctx, key.data(), key.size());
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &len);
    EVP_MD_CTX_free(ctx);
    return digest;
}

std::optional<std::vector<std::uint8_t>> stored_public_key(std::span<const std::uint8_t> record) {
    std::size_t pos = 0;
    std::optional<std::span<const std::uint8_t>> found;
    while (pos < record.size()) {
        auto key = read_varint(record, pos);
        if (!key) return std::nullopt;
        const std::uint64_t field = *key >> 3;
        switch (*key & 7) {
            case 0:
                if (!read_varint(record, pos)) return std::nullopt;
                break;
            case 1:
                if (record.size() - pos < 8) return std::nullopt;
                pos += 8;
                break;
            case 2: {
                auto len = read_varint(record, pos);
                if (!len || *len > record.size() - pos) return std::nullopt;
                if (field == 2) found = record.subspan(pos, static_cast<std::size_t>(*len));
                pos += static_cast<std::size_t>(*len);
                break;
            }
            case 5:
                if (record.size() - pos < 4) return std::nullopt;
                pos += 4;
                break;
            default: return std::nullopt;
        }
    }
    if (!found) return std::nullopt;
    return copy(*found);
}

Node one_time_prekey_node(const PreKeyPublic& key) {
    return NodeBuilder("key")
        .children({bytes_node("id", id_bytes(key.id)), bytes_node("value", copy(key.public_key))})
        .build();
}

Node signed_prekey_node(SignedPreKeyPublic key) {
    return NodeBuilder("skey")
        .children({bytes_node("id", id_bytes(key.id)), bytes_node("value", copy(key.public_key)),
                   bytes_node("signature", std::move(key.signature))})
        .build();
}

std::expected<void, corvana_binary::BinaryError> build_upload_iq(const PreKeyUpload& upload,
                                                                std::string_view request_id,
                                                                std::vector<std::uint8_t>& out) {
    out.reserve(out.size() + 40 * upload.pre_keys.size() + 256);
    out.push_back(0);  // not compressed
    (void)encoder::write_list_start(out, 10);
    encoder::write_string(out, "iq");
    encoder::write_string(out, "id");
    encoder::write_string(out, request_id);
    encoder::write_string(out, "xmlns");
    encoder::write_string(out, "encrypt");
    encoder::write_string(out, "type");
    encoder::write_string(out, "set");
    encoder::write_string(out, "to");
    if (auto r = encoder::write_jid(out, server_jid()); !r) return r;
    (void)encoder::write_list_start(out, 5);

    const std::array<std::uint8_t, 4> registration{
        static_cast<std::uint8_t>(upload.registration_id >> 24),
        static_cast<std::uint8_t>(upload.registration_id >> 16),
        static_cast<std::uint8_t>(upload.registration_id >> 8),
        static_cast<std::uint8_t>(upload.registration_id)};
    write_bytes_child(out, "registration", registration);
    const std::array<std::uint8_t, 1> type{curve25519_key_type};
    write_bytes_child(out, "type", type);
    write_bytes_child(out, "identity", upload.identity_key);

    (void)encoder::write_list_start(out, 2);
    encoder::write_string(out, "list");
    if (auto r = encoder::write_list_start(out, upload.pre_keys.size()); !r) return r;
    const KeyFrame& frame = key_frame();
    for (const PreKeyPublic& key : upload.pre_keys) {
        out.insert(out.end(), frame.before_id.begin(), frame.before_id.end());
        write_id(out, key.id);
        out.insert(out.end(), frame.before_value.begin(), frame.before_value.end());
        out.insert(out.end(), key.public_key.begin(), key.public_key.end());
    }

    const SignedPreKeyPublic& skey = upload.signed_pre_key;
    (void)encoder::write_list_start(out, 2);
    encoder::write_string(out, "skey");
    (void)encoder::write_list_start(out, 3);
    std::array<std::uint8_t, 3> skey_id{static_cast<std::uint8_t>(skey.id >> 16),
                                        static_cast<std::uint8_t>(skey.id >> 8),
                                        static_cast<std::uint8_t>(skey.id)};
    write_bytes_child(out, "id", skey_id);
    write_bytes_child(out, "value", skey.public_key);
    write_bytes_child(out, "signature", skey.signature);
    return {};
}

InfoQuery build_keys_node(PreKeyUpload upload) {
    std::vector<Node> keys;
    keys.reserve(upload.pre_keys.size());
    for (const PreKeyPublic& key : upload.pre_keys) keys.push_back(one_time_prekey_node(key));
    const std::uint32_t r = upload.registration_id;
    std::vector<Node> children;
    children.reserve(5);
    children.push_back(bytes_node("registration", {static_cast<std::uint8_t>(r >> 24),
                                                   static_cast<std::uint8_t>(r >> 16),
                                                   static_cast<std::uint8_t>(r >> 8),
                                                   static_cast<std::uint8_t>(r)}));
    children.push_back(bytes_node("type", {curve25519_key_type}));
    children.push_back(bytes_node("identity", copy(upload.identity_key)));
    children.push_back(NodeBuilder("list").children(std::move(keys)).build());
    children.push_back(signed_prekey_node(std::move(upload.signed_pre_key)));
    return InfoQuery::set("encrypt", server_jid(), NodeContent{std::move(children)});
}

InfoQuery build_rotate_iq(const SignedPreKeyPublic& key) {
    Node rotate = NodeBuilder("rotate").child(signed_prekey_node(key)).build();
    return InfoQuery::set("encrypt", server_jid(), NodeContent{NodeContent::Nodes{std::move(rotate)}});
}

std::expected<SignedPreKeyPublic, Error> parse_signed_prekey(const NodeRef& node) {
    if (node.tag.view() != "skey")
        return std::unexpected(Error(fmt::format("expected <skey>, got <{}>", node.tag.view())));
    auto parts = read_key_parts(node, "signed prekey public key must be 32 bytes");
    if (!parts) return std::unexpected(std::move(parts.error()));
    const NodeRef* signature = child(node, "signature");
    if (!signature) return std::unexpected(missing_child("signature"));
    auto signature_bytes = signature->bytes();
    if (!signature_bytes) return std::unexpected(Error("missing bytes in <signature>"));
    if (signature_bytes->size() != 64) return std::unexpected(Error("signed prekey signature must be 64 bytes"));
    return SignedPreKeyPublic{parts->id, parts->value, copy(*signature_bytes)};
}

std::expected<PreKeyPublic, Error> parse_one_time_prekey(const NodeRef& node) {
    if (node.tag.view() != "key")
        return std::unexpected(Error(fmt::format("expected <key>, got <{}>", node.tag.view())));
    auto parts = read_key_parts(node, "one-time prekey public key must be 32 bytes");
    if (!parts) return std::unexpected(std::move(parts.error()));
    return PreKeyPublic{parts->id, parts->value};
}

std::expected<PreKeyDigest, Error> parse_digest_response(const NodeRef& response) {
    const NodeRef* digest = child(response, "digest");
    if (!digest) return std::unexpected(Error("missing <digest> child in response"));
    PreKeyDigest out;
    const NodeRef* registration = child(*digest, "registration");
    if (!registration) return std::unexpected(missing_child("registration"));
    out.registration_id = short_be(registration);

    const NodeRef* identity = child(*digest, "identity");
    if (!identity) return std::unexpected(missing_child("identity"));
    auto identity_bytes = identity->bytes();
    if (!identity_bytes || identity_bytes->empty())
        return std::unexpected(Error("missing or empty bytes in <identity>"));
    out.identity_key = copy(*identity_bytes);

    if (const NodeRef* skey = child(*digest, "skey"); skey && skey->children()) {
        out.signed_pre_key_id = short_be(skey->child_by_tag("id"));
        if (const NodeRef* value = skey->child_by_tag("value")) {
            if (auto bytes = value->bytes()) out.signed_pre_key_value = copy(*bytes);
        }
        if (const NodeRef* signature = skey->child_by_tag("signature")) {
            if (auto bytes = signature->bytes()) out.signed_pre_key_signature = copy(*bytes);
        }
    }
    if (const NodeRef* list = child(*digest, "list"); list && list->children()) {
        out.pre_key_ids.reserve(list->children()->size());
        for (const NodeRef& entry : *list->children()) out.pre_key_ids.push_back(short_be(&entry));
    }

    const NodeRef* hash = child(*digest, "hash");
    if (!hash) return std::unexpected(missing_child("hash"));
    auto hash_bytes = hash->bytes();
    if (!hash_bytes || hash_bytes->empty()) return std::unexpected(Error("missing or empty bytes in <hash>"));
    out.hash = copy(*hash_bytes);
    return out;
}

}  // namespace corvana_core::prekeys
