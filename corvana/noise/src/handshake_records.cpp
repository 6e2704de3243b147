#include "corvana_noise/handshake_records.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvana_noise {

namespace {

template <class T>
using Result = std::expected<T, DecodeError>;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::uint32_t decode_budget = 100;
constexpr std::uint64_t max_record_length = std::uint64_t{1} << 31;

constexpr std::uint8_t wire_varint = 0;
constexpr std::uint8_t wire_fixed64 = 1;
constexpr std::uint8_t wire_length = 2;
constexpr std::uint8_t wire_start_group = 3;
constexpr std::uint8_t wire_end_group = 4;
constexpr std::uint8_t wire_fixed32 = 5;

std::unexpected<DecodeError> fail(auto kind) {
    return std::unexpected(DecodeError{kind});
}

struct Tag {
    std::uint32_t field;
    std::uint8_t wire;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

    bool done() const { return pos_ == input_.size(); }
    std::size_t remaining() const { return input_.size() - pos_; }

    Result<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < 10; ++i) {
            if (done()) return fail(DecodeError::UnexpectedEof{});
            const std::uint8_t byte = input_[pos_++];
            if (i == 9 && byte > 1) return fail(DecodeError::VarintTooLong{});
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0) return value;
        }
        return fail(DecodeError::VarintTooLong{});
    }

    Result<Tag> tag() {
        auto value = varint();
        if (!value) return std::unexpected(value.error());
        if (*value > std::numeric_limits<std::uint32_t>::max())
            return fail(DecodeError::InvalidFieldNumber{});
        const auto wire = static_cast<std::uint8_t>(*value & 7);
        if (wire > 5) return fail(DecodeError::InvalidWireType{wire});
        const auto field = static_cast<std::uint32_t>(*value >> 3);
        if (field == 0) return fail(DecodeError::InvalidFieldNumber{});
        return Tag{field, wire};
    }

    Result<std::span<const std::uint8_t>> take(std::uint64_t length) {
        if (length > remaining()) return fail(DecodeError::UnexpectedEof{});
        auto piece = input_.subspan(pos_, static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return piece;
    }

    Result<std::span<const std::uint8_t>> length_delimited() {
        auto length = varint();
        if (!length) return std::unexpected(length.error());
        return take(*length);
    }

    // The body of a nested record, entered with `budget`.
    Result<std::span<const std::uint8_t>> nested(std::uint32_t budget) {
        if (budget == 0) return fail(DecodeError::RecursionLimitExceeded{});
        auto length = varint();
        if (!length) return std::unexpected(length.error());
        if (*length >= max_record_length) return fail(DecodeError::MessageTooLarge{});
        return take(*length);
    }

    // Drops a field the record does not declare.
    Result<void> skip(Tag tag, std::uint32_t budget) {
        switch (tag.wire) {
            case wire_varint:
                if (auto v = varint(); !v) return std::unexpected(v.error());
                return {};
            case wire_fixed64:
                if (auto v = take(8); !v) return std::unexpected(v.error());
                return {};
            case wire_fixed32:
                if (auto v = take(4); !v) return std::unexpected(v.error());
                return {};
            case wire_length:
                if (auto v = length_delimited(); !v) return std::unexpected(v.error());
                return {};
            case wire_start_group:
                if (budget == 0) return fail(DecodeError::RecursionLimitExceeded{});
                for (;;) {
                    if (done()) return fail(DecodeError::UnexpectedEof{});
                    auto inner = this->tag();
                    if (!inner) return std::unexpected(inner.error());
                    if (inner->wire == wire_end_group) {
                        if (inner->field != tag.field)
                            return fail(DecodeError::InvalidEndGroup{inner->field});
                        return {};
                    }
                    if (auto skipped = skip(*inner, budget - 1); !skipped) return skipped;
                }
            default:
                return fail(DecodeError::InvalidWireType{tag.wire});
        }
    }

  private:
    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
};

Result<void> expect_wire(Tag tag, std::uint8_t wire) {
    if (tag.wire != wire) return fail(DecodeError::WireTypeMismatch{tag.field, wire, tag.wire});
    return {};
}

Result<void> read_bytes(Reader& in, Tag tag, std::optional<Bytes>& out) {
    if (auto ok = expect_wire(tag, wire_length); !ok) return ok;
    auto bytes = in.length_delimited();
    if (!bytes) return std::unexpected(bytes.error());
    out.emplace(bytes->begin(), bytes->end());
    return {};
}

Result<void> read_bool(Reader& in, Tag tag, std::optional<bool>& out) {
    if (auto ok = expect_wire(tag, wire_varint); !ok) return ok;
    auto value = in.varint();
    if (!value) return std::unexpected(value.error());
    out = *value != 0;
    return {};
}

Result<void> read_uint32(Reader& in, Tag tag, std::optional<std::uint32_t>& out) {
    if (auto ok = expect_wire(tag, wire_varint); !ok) return ok;
    auto value = in.varint();
    if (!value) return std::unexpected(value.error());
    out = static_cast<std::uint32_t>(*value);
    return {};
}

Result<void> read_uint64(Reader& in, Tag tag, std::optional<std::uint64_t>& out) {
    if (auto ok = expect_wire(tag, wire_varint); !ok) return ok;
    auto value = in.varint();
    if (!value) return std::unexpected(value.error());
    out = *value;
    return {};
}

// A closed enumeration: values it does not define leave the field as it was.
Result<void> read_aux_kind(Reader& in, Tag tag, std::optional<HelloAuxKind>& out) {
    if (auto ok = expect_wire(tag, wire_varint); !ok) return ok;
    auto value = in.varint();
    if (!value) return std::unexpected(value.error());
    const auto low = static_cast<std::uint32_t>(*value);
    if (low < hello_aux_kind_count) out = static_cast<HelloAuxKind>(low);
    return {};
}

// Reads fields until `in` is used up, handing each to `field`; `field` returns false for a
// number the record does not declare, which is then skipped with `budget`.
template <class Field>
Result<void> read_fields(Reader& in, std::uint32_t budget, Field&& field) {
    while (!in.done()) {
        auto tag = in.tag();
        if (!tag) return std::unexpected(tag.error());
        bool declared = true;
        if (auto ok = field(*tag, declared); !ok) return ok;
        if (!declared) {
            if (auto skipped = in.skip(*tag, budget); !skipped) return skipped;
        }
    }
    return {};
}

// A singular nested record: created on its first occurrence, merged into on later ones.
template <class Record, class Merge>
Result<void> read_nested(Reader& in, Tag tag, std::uint32_t budget, std::optional<Record>& out,
                         Merge&& merge) {
    if (auto ok = expect_wire(tag, wire_length); !ok) return ok;
    auto body = in.nested(budget);
    if (!body) return std::unexpected(body.error());
    if (!out) out.emplace();
    Reader inner(*body);
    return merge(inner, *out, budget - 1);
}

Result<void> merge_client_hello(Reader& in, ClientHello& r, std::uint32_t budget) {
    return read_fields(in, budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 1:
                return read_bytes(in, t, r.ephemeral);
            case 2:
                return read_bytes(in, t, r.static_);
            case 3:
                return read_bytes(in, t, r.payload);
            case 4:
                return read_bool(in, t, r.aux_flag_a);
            case 5:
                return read_bytes(in, t, r.aux_bytes_a);
            case 6:
                return read_bytes(in, t, r.aux_bytes_b);
            case 7:
                return read_bool(in, t, r.aux_flag_b);
            case 8:
                return read_bool(in, t, r.aux_flag_c);
            case 9:
                return read_aux_kind(in, t, r.aux_kind);
            case 10:
                return read_bytes(in, t, r.aux_bytes_c);
            default:
                declared = false;
                return {};
        }
    });
}

Result<void> merge_server_hello(Reader& in, ServerHello& r, std::uint32_t budget) {
    return read_fields(in, budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 1:
                return read_bytes(in, t, r.ephemeral);
            case 2:
                return read_bytes(in, t, r.static_);
            case 3:
                return read_bytes(in, t, r.payload);
            case 4:
                return read_bytes(in, t, r.aux_bytes_a);
            case 5:
                return read_bytes(in, t, r.aux_bytes_b);
            case 6:
                return read_bytes(in, t, r.aux_bytes_c);
            default:
                declared = false;
                return {};
        }
    });
}

Result<void> merge_client_finish(Reader& in, ClientFinish& r, std::uint32_t budget) {
    return read_fields(in, budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 1:
                return read_bytes(in, t, r.static_);
            case 2:
                return read_bytes(in, t, r.payload);
            case 3:
                return read_bytes(in, t, r.aux_bytes_a);
            case 4:
                return read_bytes(in, t, r.aux_bytes_b);
            case 5:
                return read_bool(in, t, r.aux_flag_a);
            default:
                declared = false;
                return {};
        }
    });
}

Result<void> merge_chain_cert(Reader& in, ChainCert& r, std::uint32_t budget) {
    return read_fields(in, budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 1:
                return read_bytes(in, t, r.details);
            case 2:
                return read_bytes(in, t, r.signature);
            default:
                declared = false;
                return {};
        }
    });
}

// Encoding.

std::size_t varint_size(std::uint64_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

void put_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Sizes add up in 64 bits and saturate at 2^32 - 1 when reported.
std::uint32_t saturate(std::uint64_t size) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t bytes_size(const std::optional<Bytes>& field) {
    return field ? 1 + varint_size(field->size()) + field->size() : 0;
}

std::uint64_t flag_size(const auto& field) {
    return field ? 2 : 0;
}

std::uint64_t varint_field_size(const auto& field) {
    return field ? 1 + varint_size(*field) : 0;
}

void put_bytes(Bytes& out, std::uint8_t tag, const std::optional<Bytes>& field) {
    if (!field) return;
    out.push_back(tag);
    put_varint(out, field->size());
    out.insert(out.end(), field->begin(), field->end());
}

void put_bool(Bytes& out, std::uint8_t tag, const std::optional<bool>& field) {
    if (!field) return;
    out.push_back(tag);
    out.push_back(*field ? 1 : 0);
}

template <class T>
void put_varint_field(Bytes& out, std::uint8_t tag, const std::optional<T>& field) {
    if (!field) return;
    out.push_back(tag);
    put_varint(out, static_cast<std::uint64_t>(*field));
}

std::uint32_t size_of(const ClientHello& r) {
    return saturate(bytes_size(r.ephemeral) + bytes_size(r.static_) + bytes_size(r.payload) +
                    flag_size(r.aux_flag_a) + bytes_size(r.aux_bytes_a) +
                    bytes_size(r.aux_bytes_b) + flag_size(r.aux_flag_b) + flag_size(r.aux_flag_c) +
                    flag_size(r.aux_kind) + bytes_size(r.aux_bytes_c));
}

std::uint32_t size_of(const ServerHello& r) {
    return saturate(bytes_size(r.ephemeral) + bytes_size(r.static_) + bytes_size(r.payload) +
                    bytes_size(r.aux_bytes_a) + bytes_size(r.aux_bytes_b) +
                    bytes_size(r.aux_bytes_c));
}

std::uint32_t size_of(const ClientFinish& r) {
    return saturate(bytes_size(r.static_) + bytes_size(r.payload) + bytes_size(r.aux_bytes_a) +
                    bytes_size(r.aux_bytes_b) + flag_size(r.aux_flag_a));
}

void write(Bytes& out, const ClientHello& r) {
    put_bytes(out, 0x0A, r.ephemeral);
    put_bytes(out, 0x12, r.static_);
    put_bytes(out, 0x1A, r.payload);
    put_bool(out, 0x20, r.aux_flag_a);
    put_bytes(out, 0x2A, r.aux_bytes_a);
    put_bytes(out, 0x32, r.aux_bytes_b);
    put_bool(out, 0x38, r.aux_flag_b);
    put_bool(out, 0x40, r.aux_flag_c);
    put_varint_field(out, 0x48, r.aux_kind);
    put_bytes(out, 0x52, r.aux_bytes_c);
}

void write(Bytes& out, const ServerHello& r) {
    put_bytes(out, 0x0A, r.ephemeral);
    put_bytes(out, 0x12, r.static_);
    put_bytes(out, 0x1A, r.payload);
    put_bytes(out, 0x22, r.aux_bytes_a);
    put_bytes(out, 0x2A, r.aux_bytes_b);
    put_bytes(out, 0x32, r.aux_bytes_c);
}

void write(Bytes& out, const ClientFinish& r) {
    put_bytes(out, 0x0A, r.static_);
    put_bytes(out, 0x12, r.payload);
    put_bytes(out, 0x1A, r.aux_bytes_a);
    put_bytes(out, 0x22, r.aux_bytes_b);
    put_bool(out, 0x28, r.aux_flag_a);
}

void write(Bytes& out, const ChainCert& r) {
    put_bytes(out, 0x0A, r.details);
    put_bytes(out, 0x12, r.signature);
}

std::uint32_t size_of(const ChainCert& r) {
    return saturate(bytes_size(r.details) + bytes_size(r.signature));
}

template <class Record>
std::uint64_t nested_size(const std::optional<Record>& r) {
    if (!r) return 0;
    const std::uint32_t size = size_of(*r);
    return 1 + varint_size(size) + size;
}

template <class Record>
void put_nested(Bytes& out, std::uint8_t tag, const std::optional<Record>& r) {
    if (!r) return;
    out.push_back(tag);
    put_varint(out, size_of(*r));
    write(out, *r);
}

// No caller can build a record this large; meeting one is a defect, not an input error.
Bytes start_encoding(std::uint32_t size) {
    if (size >= max_record_length) {
        std::fputs("corvana_noise: fatal: encoded size exceeds the 2 GiB protobuf limit\n", stderr);
        std::abort();
    }
    Bytes out;
    out.reserve(size);
    return out;
}

}  // namespace

std::string DecodeError::to_string() const {
    return std::visit(
        Overloaded{
            [](const UnexpectedEof&) { return std::string("unexpected end of buffer"); },
            [](const VarintTooLong&) {
                return std::string("varint exceeded maximum length of 10 bytes");
            },
            [](const InvalidWireType& e) {
                return fmt::format("invalid wire type: {}", e.wire_type);
            },
            [](const InvalidFieldNumber&) { return std::string("invalid field number"); },
            [](const MessageTooLarge&) {
                return std::string(
                    "message length exceeds the size limit (2 GiB protobuf maximum, or a "
                    "configured DecodeOptions limit)");
            },
            [](const WireTypeMismatch& e) {
                return fmt::format("wire type mismatch on field {}: expected {}, got {}",
                                   e.field_number, e.expected, e.actual);
            },
            [](const RecursionLimitExceeded&) { return std::string("recursion limit exceeded"); },
            [](const InvalidEndGroup& e) {
                return fmt::format("invalid end-group tag: field number {}", e.field_number);
            },
        },
        kind);
}

std::expected<HandshakeMessage, DecodeError> HandshakeMessage::decode(
    std::span<const std::uint8_t> bytes) {
    HandshakeMessage message;
    Reader in(bytes);
    auto ok = read_fields(in, decode_budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 2:
                return read_nested(in, t, decode_budget, message.client_hello, merge_client_hello);
            case 3:
                return read_nested(in, t, decode_budget, message.server_hello, merge_server_hello);
            case 4:
                return read_nested(in, t, decode_budget, message.client_finish,
                                   merge_client_finish);
            default:
                declared = false;
                return {};
        }
    });
    if (!ok) return std::unexpected(ok.error());
    return message;
}

std::uint32_t HandshakeMessage::compute_size() const {
    return saturate(nested_size(client_hello) + nested_size(server_hello) +
                    nested_size(client_finish));
}

Bytes HandshakeMessage::encode_to_vec() const {
    Bytes out = start_encoding(compute_size());
    put_nested(out, 0x12, client_hello);
    put_nested(out, 0x1A, server_hello);
    put_nested(out, 0x22, client_finish);
    return out;
}

std::expected<CertChain, DecodeError> CertChain::decode(std::span<const std::uint8_t> bytes) {
    CertChain chain;
    Reader in(bytes);
    auto ok = read_fields(in, decode_budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 1:
                return read_nested(in, t, decode_budget, chain.intermediate, merge_chain_cert);
            case 2:
                return read_nested(in, t, decode_budget, chain.leaf, merge_chain_cert);
            default:
                declared = false;
                return {};
        }
    });
    if (!ok) return std::unexpected(ok.error());
    return chain;
}

Bytes CertChain::encode_to_vec() const {
    Bytes out = start_encoding(saturate(nested_size(intermediate) + nested_size(leaf)));
    put_nested(out, 0x0A, intermediate);
    put_nested(out, 0x12, leaf);
    return out;
}

std::expected<CertDetails, DecodeError> CertDetails::decode(std::span<const std::uint8_t> bytes) {
    CertDetails details;
    Reader in(bytes);
    auto ok = read_fields(in, decode_budget, [&](Tag t, bool& declared) -> Result<void> {
        switch (t.field) {
            case 1:
                return read_uint32(in, t, details.serial);
            case 2:
                return read_uint32(in, t, details.issuer_serial);
            case 3:
                return read_bytes(in, t, details.key);
            case 4:
                return read_uint64(in, t, details.valid_from);
            case 5:
                return read_uint64(in, t, details.valid_until);
            default:
                declared = false;
                return {};
        }
    });
    if (!ok) return std::unexpected(ok.error());
    return details;
}

Bytes CertDetails::encode_to_vec() const {
    Bytes out = start_encoding(
        saturate(varint_field_size(serial) + varint_field_size(issuer_serial) + bytes_size(key) +
                 varint_field_size(valid_from) + varint_field_size(valid_until)));
    put_varint_field(out, 0x08, serial);
    put_varint_field(out, 0x10, issuer_serial);
    put_bytes(out, 0x1A, key);
    put_varint_field(out, 0x20, valid_from);
    put_varint_field(out, 0x28, valid_until);
    return out;
}

}  // namespace corvana_noise
