#include "corvana_core/handshake/cert_chain.hpp"

#include <algorithm>
#include <array>

namespace corvana_core::handshake {

namespace {

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_number(std::vector<std::uint8_t>& out, std::uint32_t field, std::uint64_t value) {
    if (value == 0) return;
    put_varint(out, field << 3);
    put_varint(out, value);
}

void put_bytes(std::vector<std::uint8_t>& out, std::uint32_t field,
               std::span<const std::uint8_t> bytes) {
    put_varint(out, (field << 3) | 2);
    put_varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> encode_cert(const corvana_signal::PublicKey& key, std::uint64_t from,
                                      std::uint64_t until) {
    std::vector<std::uint8_t> out;
    put_bytes(out, 1, key.bytes());
    put_number(out, 2, from);
    put_number(out, 3, until);
    return out;
}

// Just what the chain needs: varints, length-delimited fields and skipping fixed-size fields.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ == bytes_.size(); }

    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= bytes_.size()) return std::nullopt;
            const std::uint8_t byte = bytes_[at_++];
            if (shift == 63 && byte > 1) return std::nullopt;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }

    std::optional<std::span<const std::uint8_t>> length_delimited() {
        auto length = varint();
        if (!length || *length > bytes_.size() - at_) return std::nullopt;
        auto piece = bytes_.subspan(at_, static_cast<std::size_t>(*length));
        at_ += static_cast<std::size_t>(*length);
        return piece;
    }

    // Groups are not part of the chain; a chain holding one is not read.
    bool skip(std::uint64_t wire) {
        switch (wire) {
            case 0: return varint().has_value();
            case 1: return advance(8);
            case 2: return length_delimited().has_value();
            case 5: return advance(4);
            default: return false;
        }
    }

  private:
    bool advance(std::size_t n) {
        if (n > bytes_.size() - at_) return false;
        at_ += n;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Cert {
    corvana_signal::PublicKey key{};
    std::uint64_t from = 0;
    std::uint64_t until = 0;
};

std::optional<Cert> decode_cert(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    std::optional<std::span<const std::uint8_t>> key;
    Cert cert;
    while (!reader.done()) {
        auto tag = reader.varint();
        if (!tag || (*tag >> 3) == 0) return std::nullopt;
        const auto field = *tag >> 3;
        const auto wire = *tag & 7;
        if (field == 1 && wire == 2) {
            key = reader.length_delimited();
            if (!key) return std::nullopt;
        } else if ((field == 2 || field == 3) && wire == 0) {
            auto number = reader.varint();
            if (!number) return std::nullopt;
            (field == 2 ? cert.from : cert.until) = *number;
        } else if (field <= 3 || !reader.skip(wire)) {
            return std::nullopt;
        }
    }
    if (!key || key->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> raw{};
    std::copy(key->begin(), key->end(), raw.begin());
    cert.key = corvana_signal::PublicKey(raw);
    return cert;
}

}  // namespace

std::vector<std::uint8_t> encode_cert_chain(const CachedCertChain& chain) {
    std::vector<std::uint8_t> out;
    const auto& info = chain.info;
    put_bytes(out, 1,
              encode_cert(info.intermediate_key, info.intermediate_valid_from,
                          info.intermediate_valid_until));
    put_bytes(out, 2, encode_cert(info.leaf_key, info.leaf_valid_from, info.leaf_valid_until));
    if (chain.usable) put_number(out, 3, 1);
    return out;
}

std::optional<CachedCertChain> decode_cert_chain(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    std::optional<Cert> intermediate;
    std::optional<Cert> leaf;
    CachedCertChain chain;
    while (!reader.done()) {
        auto tag = reader.varint();
        if (!tag || (*tag >> 3) == 0) return std::nullopt;
        const auto field = *tag >> 3;
        const auto wire = *tag & 7;
        if ((field == 1 || field == 2) && wire == 2) {
            auto piece = reader.length_delimited();
            if (!piece) return std::nullopt;
            auto cert = decode_cert(*piece);
            if (!cert) return std::nullopt;
            (field == 1 ? intermediate : leaf) = *cert;
        } else if (field == 3 && wire == 0) {
            auto flag = reader.varint();
            if (!flag) return std::nullopt;
            chain.usable = *flag != 0;
        } else if (field <= 3 || !reader.skip(wire)) {
            return std::nullopt;
        }
    }
    if (!intermediate || !leaf) return std::nullopt;
    chain.info.intermediate_key = intermediate->key;
    chain.info.intermediate_valid_from = intermediate->from;
    chain.info.intermediate_valid_until = intermediate->until;
    chain.info.leaf_key = leaf->key;
    chain.info.leaf_valid_from = leaf->from;
    chain.info.leaf_valid_until = leaf->until;
    return chain;
}

}  // namespace corvana_core::handshake
