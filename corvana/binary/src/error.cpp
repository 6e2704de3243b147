#include "corvana_binary/error.hpp"

#include "corvana_runtime/utf8.hpp"

namespace corvana_binary {

std::string Utf8Error::to_string() const {
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

namespace {

std::optional<Utf8Error> first_fault(std::string_view bytes, std::size_t from) {
    auto fault = corvana_runtime::first_utf8_fault(bytes, from);
    if (!fault) return std::nullopt;
    return Utf8Error{fault->valid_up_to, fault->error_len};
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view bytes) { return first_fault(bytes, 0); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (true) {
        auto fault = first_fault(bytes, i);
        if (!fault) {
            out.append(bytes.substr(i));
            return out;
        }
        out.append(bytes.substr(i, fault->valid_up_to - i));
        out.append("\xEF\xBF\xBD");
        if (!fault->error_len) return out;
        i = fault->valid_up_to + *fault->error_len;
    }
}

namespace {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

std::string debug_list(const std::vector<BinaryError>& errors) {
    std::string out = "[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) out += ", ";
        out += errors[i].debug_string();
    }
    return out + "]";
}

}  // namespace

std::string BinaryError::to_string() const {
    return std::visit(
        Overload{
            [](const Io& e) { return fmt::format("I/O error: {}", e.message); },
            [](const InvalidToken& e) {
                return fmt::format("Invalid token read from stream: {}", e.byte);
            },
            [](const InvalidNode&) { return std::string("Invalid node format"); },
            [](const NonStringKey&) { return std::string("Attribute key was not a string"); },
            [](const AttrParse& e) { return fmt::format("Attribute parsing failed: {}", e.text); },
            [](const MissingAttr& e) {
                return fmt::format("Missing required attribute: {}", e.name);
            },
            [](const InvalidUtf8& e) {
                return fmt::format("Data is not valid UTF-8: {}", e.error.to_string());
            },
            [](const Zlib& e) { return fmt::format("Zlib decompression error: {}", e.text); },
            [](const Jid& e) { return fmt::format("JID parsing error: {}", e.error.to_string()); },
            [](const UnexpectedEof&) { return std::string("Unexpected end of binary data"); },
            [](const EmptyData&) {
                return std::string("Received empty data where payload was expected");
            },
            [](const LeftoverData& e) {
                return fmt::format("Leftover data after decoding: {} bytes", e.remaining);
            },
            [](const AttrList& e) {
                return fmt::format("Multiple attribute parsing errors: {}", debug_list(e.errors));
            },
            [](const MaxDepthExceeded&) {
                return std::string("Node nesting exceeded the maximum depth");
            },
            [](const PlanMismatch&) {
                return std::string("Exact-marshal encode diverged from its size plan");
            },
            [](const UnexpectedFormatByte& e) {
                return fmt::format(
                    "Packed payload starts with format byte {:#04x}, expected an uncompressed "
                    "0x00",
                    e.byte);
            },
            [](const DecodeLimitExceeded& e) {
                return fmt::format("Decode limit exceeded: {}", e.text);
            },
        },
        kind);
}

std::string BinaryError::debug_string() const {
    return std::visit(
        Overload{
            [](const Io& e) {
                return fmt::format("Io(Custom {{ kind: {}, error: {:?} }})", e.kind, e.message);
            },
            [](const InvalidToken& e) { return fmt::format("InvalidToken({})", e.byte); },
            [](const InvalidNode&) { return std::string("InvalidNode"); },
            [](const NonStringKey&) { return std::string("NonStringKey"); },
            [](const AttrParse& e) { return fmt::format("AttrParse({:?})", e.text); },
            [](const MissingAttr& e) { return fmt::format("MissingAttr({:?})", e.name); },
            [](const InvalidUtf8& e) {
                return e.error.error_len
                           ? fmt::format("InvalidUtf8(Utf8Error {{ valid_up_to: {}, error_len: "
                                         "Some({}) }})",
                                         e.error.valid_up_to, *e.error.error_len)
                           : fmt::format("InvalidUtf8(Utf8Error {{ valid_up_to: {}, error_len: "
                                         "None }})",
                                         e.error.valid_up_to);
            },
            [](const Zlib& e) { return fmt::format("Zlib({:?})", e.text); },
            [](const Jid& e) { return fmt::format("Jid({})", e.error.debug_string()); },
            [](const UnexpectedEof&) { return std::string("UnexpectedEof"); },
            [](const EmptyData&) { return std::string("EmptyData"); },
            [](const LeftoverData& e) { return fmt::format("LeftoverData({})", e.remaining); },
            [](const AttrList& e) { return fmt::format("AttrList({})", debug_list(e.errors)); },
            [](const MaxDepthExceeded&) { return std::string("MaxDepthExceeded"); },
            [](const PlanMismatch&) { return std::string("PlanMismatch"); },
            [](const UnexpectedFormatByte& e) {
                return fmt::format("UnexpectedFormatByte({})", e.byte);
            },
            [](const DecodeLimitExceeded& e) {
                return fmt::format("DecodeLimitExceeded({:?})", e.text);
            },
        },
        kind);
}

bool operator==(const BinaryError& a, const BinaryError& b) { return a.kind == b.kind; }

}  // namespace corvana_binary
