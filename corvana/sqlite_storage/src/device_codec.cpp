#include "corvana_sqlite_storage/device_row.hpp"

#include <fmt/format.h>

#include "corvana_json/value.hpp"

namespace corvana_sqlite_storage {

namespace {

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_bytes(std::vector<std::uint8_t>& out, std::uint32_t field, std::span<const std::uint8_t> bytes) {
    put_varint(out, (field << 3) | 2);
    put_varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> encode_cert(const StoredCert& cert) {
    std::vector<std::uint8_t> out;
    put_bytes(out, 1, cert.key);
    if (cert.first != 0) {
        put_varint(out, (2 << 3) | 0);
        put_varint(out, cert.first);
    }
    if (cert.second != 0) {
        put_varint(out, (3 << 3) | 0);
        put_varint(out, cert.second);
    }
    return out;
}

// A protobuf reader of just what the chain needs: varints, length-delimited fields, and the
// skipping of unknown fields of any wire type, with a bound on group nesting.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }

    std::expected<std::uint64_t, CertChainError> varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= bytes_.size()) return fail("unexpected end of input in a varint");
            const std::uint8_t byte = bytes_[at_++];
            if (shift == 63 && byte > 1) return fail("varint overflows 64 bits");
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return fail("varint overflows 64 bits");
    }

    std::expected<std::span<const std::uint8_t>, CertChainError> length_delimited() {
        auto length = varint();
        if (!length) return std::unexpected(length.error());
        if (*length > bytes_.size() - at_) return fail("length-delimited field runs past the end");
        auto piece = bytes_.subspan(at_, static_cast<std::size_t>(*length));
        at_ += static_cast<std::size_t>(*length);
        return piece;
    }

    std::expected<void, CertChainError> skip(std::uint32_t wire, std::uint32_t field, int depth) {
        switch (wire) {
            case 0: {
                auto v = varint();
                if (!v) return std::unexpected(v.error());
                return {};
            }
            case 1: return advance(8);
            case 2: {
                auto p = length_delimited();
                if (!p) return std::unexpected(p.error());
                return {};
            }
            case 5: return advance(4);
            case 3: {
                if (depth >= 100) return fail("recursion limit exceeded");
                for (;;) {
                    auto tag = varint();
                    if (!tag) return std::unexpected(tag.error());
                    const auto inner_wire = static_cast<std::uint32_t>(*tag & 7);
                    const auto inner_field = *tag >> 3;
                    if (inner_field == 0) return fail("invalid field number 0");
                    if (inner_wire == 4) {
                        if (inner_field != field) return fail("mismatched end group");
                        return {};
                    }
                    if (auto skipped = skip(inner_wire, static_cast<std::uint32_t>(inner_field), depth + 1); !skipped)
                        return skipped;
                }
            }
            default: return fail(fmt::format("invalid wire type {}", wire));
        }
    }

    static std::unexpected<CertChainError> fail(std::string text) { return std::unexpected(CertChainError{std::move(text)}); }

private:
    std::expected<void, CertChainError> advance(std::size_t n) {
        if (n > bytes_.size() - at_) return fail("unexpected end of input");
        at_ += n;
        return {};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Tag {
    std::uint32_t field;
    std::uint32_t wire;
};

std::expected<Tag, CertChainError> read_tag(Reader& reader) {
    auto tag = reader.varint();
    if (!tag) return std::unexpected(tag.error());
    if ((*tag >> 3) == 0 || (*tag >> 3) > 0x1fffffff) return Reader::fail("invalid field number");
    return Tag{static_cast<std::uint32_t>(*tag >> 3), static_cast<std::uint32_t>(*tag & 7)};
}

std::expected<StoredCert, CertChainError> decode_cert(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    std::optional<std::span<const std::uint8_t>> key;
    StoredCert cert;
    while (!reader.done()) {
        auto tag = read_tag(reader);
        if (!tag) return std::unexpected(tag.error());
        if (tag->field == 1) {
            if (tag->wire != 2) return Reader::fail("noise_cert.key: wrong wire type");
            auto piece = reader.length_delimited();
            if (!piece) return std::unexpected(piece.error());
            key = *piece;
        } else if (tag->field == 2 || tag->field == 3) {
            if (tag->wire != 0) return Reader::fail("noise_cert: wrong wire type for a number");
            auto number = reader.varint();
            if (!number) return std::unexpected(number.error());
            (tag->field == 2 ? cert.first : cert.second) = *number;
        } else if (auto skipped = reader.skip(tag->wire, tag->field, 1); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
    const std::size_t length = key ? key->size() : 0;
    if (length != 32) return Reader::fail(fmt::format("noise_cert.key: expected {} bytes, got {}", 32, length));
    std::copy(key->begin(), key->end(), cert.key.begin());
    return cert;
}

}  // namespace

std::vector<std::uint8_t> encode_cert_chain(const StoredCertChain& chain) {
    std::vector<std::uint8_t> out;
    put_bytes(out, 1, encode_cert(chain.intermediate));
    put_bytes(out, 2, encode_cert(chain.leaf));
    if (chain.flag) {
        put_varint(out, (3 << 3) | 0);
        put_varint(out, 1);
    }
    return out;
}

std::expected<StoredCertChain, CertChainError> decode_cert_chain(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    std::optional<StoredCert> intermediate;
    std::optional<StoredCert> leaf;
    StoredCertChain chain;
    while (!reader.done()) {
        auto tag = read_tag(reader);
        if (!tag) return std::unexpected(tag.error());
        if (tag->field == 1 || tag->field == 2) {
            if (tag->wire != 2) return Reader::fail("server_cert_chain: wrong wire type for a certificate");
            auto piece = reader.length_delimited();
            if (!piece) return std::unexpected(piece.error());
            auto cert = decode_cert(*piece);
            if (!cert) return std::unexpected(cert.error());
            (tag->field == 1 ? intermediate : leaf) = *cert;
        } else if (tag->field == 3) {
            if (tag->wire != 0) return Reader::fail("server_cert_chain: wrong wire type for the flag");
            auto flag = reader.varint();
            if (!flag) return std::unexpected(flag.error());
            chain.flag = *flag != 0;
        } else if (auto skipped = reader.skip(tag->wire, tag->field, 1); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
    if (!intermediate) return Reader::fail("server_cert_chain.intermediate missing");
    if (!leaf) return Reader::fail("server_cert_chain.leaf missing");
    chain.intermediate = *intermediate;
    chain.leaf = *leaf;
    return chain;
}

std::string encode_client_expiration(const ServerClientExpiration& value) {
    return fmt::format("{{\"expires_at\":{},\"version\":[{},{},{}]}}", value.expires_at, value.version[0],
                       value.version[1], value.version[2]);
}

std::optional<ServerClientExpiration> decode_client_expiration(std::string_view text) {
    auto parsed = corvana_json::parse(text);
    if (!parsed) return std::nullopt;
    const corvana_json::Value* deadline = nullptr;
    const corvana_json::Value* version = nullptr;
    if (parsed->is_array()) {
        if (parsed->items().size() != 2) return std::nullopt;
        deadline = &parsed->items()[0];
        version = &parsed->items()[1];
    } else if (parsed->is_object()) {
        for (const auto& member : parsed->members()) {
            if (member.key == "expires_at") {
                if (deadline) return std::nullopt;
                deadline = &member.value;
            } else if (member.key == "version") {
                if (version) return std::nullopt;
                version = &member.value;
            }
        }
    } else {
        return std::nullopt;
    }
    if (!deadline || !version) return std::nullopt;
    ServerClientExpiration value;
    const auto at = deadline->signed_integer();
    if (!at || !deadline->is_integer()) return std::nullopt;
    value.expires_at = *at;
    if (!version->is_array() || version->items().size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto part = version->items()[i].unsigned_integer();
        if (!part || *part > 0xffffffffu) return std::nullopt;
        value.version[i] = static_cast<std::uint32_t>(*part);
    }
    return value;
}

}  // namespace corvana_sqlite_storage
