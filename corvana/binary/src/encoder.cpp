#include "corvana_binary/encoder.hpp"

#include <algorithm>
#include <cstdlib>

#include <cstdio>

#include <fmt/format.h>

namespace corvana_binary::encoder {

namespace {

constexpr std::uint8_t tag_jid_interop = 0xF5;
constexpr std::uint8_t tag_jid_ad = 0xF7;
constexpr std::uint8_t tag_list8 = 0xF8;
constexpr std::uint8_t tag_list16 = 0xF9;
constexpr std::uint8_t tag_jid_pair = 0xFA;
constexpr std::uint8_t tag_hex8 = 0xFB;
constexpr std::uint8_t tag_binary8 = 0xFC;
constexpr std::uint8_t tag_binary20 = 0xFD;
constexpr std::uint8_t tag_binary32 = 0xFE;
constexpr std::uint8_t tag_nibble8 = 0xFF;

constexpr std::size_t max_token_length = 48;
constexpr std::size_t max_classified_length = 127;

bool is_nibble_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool is_hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Classification guarantees what the packer needs; a broken guarantee is a bug, not bad input.
[[noreturn]] void fatal(std::string_view what) {
    fmt::print(stderr, "{}\n", what);
    std::abort();
}

std::uint8_t nibble_code(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c == '-') return 10;
    if (c == '.') return 11;
    fatal("invalid char for packing");
}

std::uint8_t hex_code(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    fatal("invalid char for packing");
}

// One or more digits after an optional "+", at most 255.
std::optional<std::uint8_t> small_number(std::string_view text) {
    if (auto n = parse_unsigned(text, 255)) return static_cast<std::uint8_t>(*n);
    return std::nullopt;
}

std::optional<std::uint8_t> ad_domain(JidServer server) {
    switch (server) {
        case JidServer::Pn: return 0;
        case JidServer::Lid: return 1;
        case JidServer::Hosted: return 128;
        case JidServer::HostedLid: return 129;
        default: return std::nullopt;
    }
}

void write_be(Output& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void write_raw(Output& out, std::string_view text) {
    const std::size_t n = text.size();
    if (n <= 0xFF) {
        out.push_back(tag_binary8);
        write_be(out, n, 1);
    } else if (n <= 0xFFFFF) {
        out.push_back(tag_binary20);
        write_be(out, n, 3);
    } else {
        out.push_back(tag_binary32);
        write_be(out, n, 4);
    }
    out.insert(out.end(), text.begin(), text.end());
}

void write_bytes(Output& out, const std::vector<std::uint8_t>& bytes) {
    write_raw(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The user part of an address text: a text item, or raw from 128 bytes on. An address pair
// writes an empty user as the empty element.
void write_user(Output& out, std::string_view user, bool empty_as_absent) {
    if (user.empty() && empty_as_absent) {
        out.push_back(0);
    } else if (user.size() > max_classified_length) {
        write_raw(out, user);
    } else {
        write_string(out, user);
    }
}

void write_jid_text(Output& out, const JidText& jid) {
    if (jid.device && ad_domain(*jid.server)) {
        out.push_back(tag_jid_ad);
        out.push_back(*ad_domain(*jid.server));
        out.push_back(*jid.device);
        write_user(out, jid.user, false);
        return;
    }
    out.push_back(tag_jid_pair);
    write_user(out, jid.user, true);
    write_string(out, jid_server::name(*jid.server));
}

}  // namespace

std::optional<JidText> classify_jid_text(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view head = text.substr(0, at);
    JidText jid;
    jid.user = head;
    if (auto colon = head.find(':'); colon != std::string_view::npos) {
        if (auto device = small_number(head.substr(colon + 1))) {
            jid.device = device;
            jid.user = head.substr(0, colon);
        }
    }
    if (auto underscore = jid.user.find('_'); underscore != std::string_view::npos) {
        if (small_number(jid.user.substr(underscore + 1))) jid.user = jid.user.substr(0, underscore);
    }
    jid.server = jid_server::from_name(text.substr(at + 1));
    // An unknown server name would come back as a decoding error; such a text stays a text.
    if (!jid.server) return std::nullopt;
    if (*jid.server == JidServer::Pn || *jid.server == JidServer::Hosted ||
        *jid.server == JidServer::HostedLid) {
        if (auto dot = jid.user.rfind('.'); dot != std::string_view::npos) {
            if (small_number(jid.user.substr(dot + 1))) jid.user = jid.user.substr(0, dot);
        }
    }
    if (jid.user.size() > 255 || at + 1 > 255) return std::nullopt;
    return jid;
}

TextForm classify_text(std::string_view text) {
    if (text.empty()) return {TextForm::Kind::Empty};
    if (text.size() <= max_token_length) {
        if (auto t = token::lookup_string(text)) return {TextForm::Kind::Token, *t};
    }
    if (std::ranges::all_of(text, is_nibble_char))
        return {TextForm::Kind::Packed, {}, Packing::Nibble};
    if (std::ranges::all_of(text, is_hex_char)) return {TextForm::Kind::Packed, {}, Packing::Hex};
    if (text.size() > max_token_length) return {TextForm::Kind::Raw};
    if (auto jid = classify_jid_text(text)) return {TextForm::Kind::Jid, {}, {}, *jid};
    return {TextForm::Kind::Raw};
}

void write_packed(Output& out, std::string_view text, Packing packing) {
    if (text.size() > max_classified_length)
        fatal(fmt::format("String too long to be packed: {}", text.size()));
    out.push_back(packing == Packing::Nibble ? tag_nibble8 : tag_hex8);
    const std::size_t n = text.size();
    out.push_back(static_cast<std::uint8_t>(((n + 1) / 2) | (n % 2 ? 0x80 : 0)));
    auto code = packing == Packing::Nibble ? nibble_code : hex_code;
    for (std::size_t i = 0; i + 1 < n; i += 2)
        out.push_back(static_cast<std::uint8_t>((code(text[i]) << 4) | code(text[i + 1])));
    if (n % 2) out.push_back(static_cast<std::uint8_t>((code(text[n - 1]) << 4) | 0xF));
}

void write_string(Output& out, std::string_view text) {
    if (text.size() > max_classified_length) {
        write_raw(out, text);
        return;
    }
    const TextForm form = classify_text(text);
    switch (form.kind) {
        case TextForm::Kind::Empty:
            out.push_back(tag_binary8);
            out.push_back(0);
            return;
        case TextForm::Kind::Token:
            if (!form.token.is_single_byte()) out.push_back(236 + form.token.dictionary);
            out.push_back(form.token.index);
            return;
        case TextForm::Kind::Packed: write_packed(out, text, form.packing); return;
        case TextForm::Kind::Jid: write_jid_text(out, form.jid); return;
        case TextForm::Kind::Raw: write_raw(out, text); return;
    }
}

std::expected<void, BinaryError> write_list_start(Output& out, std::size_t count) {
    if (count == 0) {
        out.push_back(0);
    } else if (count <= 0xFF) {
        out.push_back(tag_list8);
        write_be(out, count, 1);
    } else if (count <= 0xFFFF) {
        out.push_back(tag_list16);
        write_be(out, count, 2);
    } else {
        return std::unexpected(BinaryError::InvalidNode{});
    }
    return {};
}

std::expected<void, BinaryError> write_jid(Output& out, const Jid& jid) {
    return write_jid(out, jid.parts());
}

std::expected<void, BinaryError> write_jid(Output& out, const detail::JidParts& jid) {
    if (jid.server == JidServer::Interop && jid.integrator != 0) {
        out.push_back(tag_jid_interop);
        write_string(out, jid.user);
        write_be(out, jid.device, 2);
        write_be(out, jid.integrator, 2);
        write_string(out, jid_server::name(JidServer::Interop));
        return {};
    }
    if (auto domain = ad_domain(jid.server); domain && jid.device != 0) {
        if (jid.device > 255)
            return std::unexpected(
                BinaryError::AttrParse{fmt::format("AD_JID device id out of range: {}", jid.device)});
        out.push_back(tag_jid_ad);
        out.push_back(*domain);
        out.push_back(static_cast<std::uint8_t>(jid.device));
        write_string(out, jid.user);
        return {};
    }
    out.push_back(tag_jid_pair);
    if (jid.user.empty()) {
        out.push_back(0);
    } else {
        write_string(out, jid.user);
    }
    write_string(out, jid_server::name(jid.server));
    return {};
}

std::expected<void, BinaryError> write_node(Output& out, const Node& node) {
    const std::size_t count = 1 + 2 * node.attrs.size() + (node.content ? 1 : 0);
    if (auto r = write_list_start(out, count); !r) return r;
    write_string(out, node.tag.view());
    for (const auto& a : node.attrs) {
        write_string(out, a.key.view());
        if (const auto* text = a.value.text()) {
            write_string(out, text->view());
        } else if (auto r = write_jid(out, *a.value.jid()); !r) {
            return r;
        }
    }
    if (!node.content) return {};
    if (const auto* text = node.content->text()) {
        write_string(out, text->view());
    } else if (const auto* bytes = node.content->bytes()) {
        write_bytes(out, *bytes);
    } else {
        const auto& children = *node.content->nodes();
        if (auto r = write_list_start(out, children.size()); !r) return r;
        for (const auto& child : children)
            if (auto r = write_node(out, child); !r) return r;
    }
    return {};
}

}  // namespace corvana_binary::encoder
