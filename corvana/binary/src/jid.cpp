#include "corvana_binary/jid.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "corvana_binary/keyed_hash.hpp"
#include "corvana_binary/service.hpp"
#include "siphash.hpp"

namespace corvana_binary {

namespace jid_server {

std::optional<JidServer> from_name(std::string_view name) {
    if (name == service::pn_server || name == service::legacy_pn_server) return JidServer::Pn;
    if (name == "lid") return JidServer::Lid;
    if (name == service::group_server) return JidServer::Group;
    if (name == "broadcast") return JidServer::Broadcast;
    if (name == "newsletter") return JidServer::Newsletter;
    if (name == "hosted") return JidServer::Hosted;
    if (name == "hosted.lid") return JidServer::HostedLid;
    if (name == "msgr") return JidServer::Dadoduvid;
    if (name == "interop") return JidServer::Interop;
    if (name == "bot") return JidServer::Bot;
    if (name == "call") return JidServer::Call;
    return std::nullopt;
}

std::string_view name(JidServer server) {
    switch (server) {
        case JidServer::Pn: return service::pn_server;
        case JidServer::Lid: return "lid";
        case JidServer::Group: return service::group_server;
        case JidServer::Broadcast: return "broadcast";
        case JidServer::Newsletter: return "newsletter";
        case JidServer::Hosted: return "hosted";
        case JidServer::HostedLid: return "hosted.lid";
        case JidServer::Dadoduvid: return "msgr";
        case JidServer::Interop: return "interop";
        case JidServer::Bot: return "bot";
        case JidServer::Call: return "call";
    }
    return "";
}

}  // namespace jid_server

std::string JidError::to_string() const {
    if (const auto* f = std::get_if<InvalidFormat>(&kind))
        return fmt::format("Invalid JID format: {}", f->text);
    return fmt::format("Failed to parse component: {}", describe(std::get<Parse>(kind).kind));
}

std::string JidError::debug_string() const {
    if (const auto* f = std::get_if<InvalidFormat>(&kind))
        return fmt::format("InvalidFormat({:?})", f->text);
    return fmt::format("Parse(ParseIntError {{ kind: {} }})",
                       debug_name(std::get<Parse>(kind).kind));
}

namespace {

using detail::JidParts;

struct Scanned {
    std::string_view user;
    std::uint8_t agent = 0;
    std::uint16_t device = 0;
};

// The lenient rules, used when the text after the first "@" names a known server. Malformed
// device and agent texts are folded back into defaults instead of failing.
Scanned single_scan(std::string_view head, JidServer server) {
    Scanned out;
    std::string_view user = head;
    if (auto colon = head.rfind(':'); colon != std::string_view::npos) {
        user = head.substr(0, colon);
        if (auto d = parse_unsigned(head.substr(colon + 1), 65535)) out.device = *d;
    }
    if (server != JidServer::Lid) {
        if (auto dot = user.rfind('.'); dot != std::string_view::npos) {
            if (auto a = parse_unsigned(user.substr(dot + 1), 255)) {
                out.agent = static_cast<std::uint8_t>(*a);
                user = user.substr(0, dot);
            }
        }
    }
    out.user = user;
    return out;
}

std::optional<std::pair<Scanned, JidServer>> lenient(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    auto server = jid_server::from_name(text.substr(at + 1));
    if (!server) return std::nullopt;
    return std::pair{single_scan(text.substr(0, at), *server), *server};
}

JidError invalid(std::string text) { return JidError{JidError::InvalidFormat{std::move(text)}}; }

// The strict rules: every text the lenient rules do not take is either a bare server name or an
// error, and the first failing check names it.
std::expected<Jid, JidError> strict(std::string_view text) {
    auto at = text.find('@');
    std::string_view user = at == std::string_view::npos ? std::string_view{} : text.substr(0, at);
    std::string_view server = at == std::string_view::npos ? text : text.substr(at + 1);
    if (user.empty()) {
        if (auto kind = jid_server::from_name(server)) return Jid("", *kind);
        return std::unexpected(invalid(fmt::format("unknown server '{}'", server)));
    }
    std::string_view head = user;
    if (auto colon = user.rfind(':'); colon != std::string_view::npos) {
        if (auto d = parse_unsigned(user.substr(colon + 1), 65535); !d)
            return std::unexpected(JidError{JidError::Parse{d.error()}});
        head = user.substr(0, colon);
    }
    if (auto dot = head.rfind('.'); dot != std::string_view::npos) {
        if (auto a = parse_unsigned(head.substr(dot + 1), 65535); a && *a > 255)
            return std::unexpected(invalid(fmt::format("Agent component out of range: {}", *a)));
    }
    return std::unexpected(invalid(fmt::format("unknown server: {}", server)));
}

bool agent_shown(const JidParts& j) { return j.agent != 0 && !jid_server::is_agentless(j.server); }

std::uint8_t effective_agent(const JidParts& j) {
    return jid_server::is_agentless(j.server) ? 0 : j.agent;
}

// The suffixes of the text form after the user: ".agent", ":device", "@server".
template <class Append>
void append_suffixes(const JidParts& j, Append&& append) {
    char digits[8];
    if (agent_shown(j)) {
        append(".");
        auto r = std::to_chars(digits, digits + sizeof digits, j.agent);
        append(std::string_view(digits, r.ptr));
    }
    if (j.device != 0) {
        append(":");
        auto r = std::to_chars(digits, digits + sizeof digits, j.device);
        append(std::string_view(digits, r.ptr));
    }
    append("@");
    append(jid_server::name(j.server));
}

template <class Append>
void write_pieces(const JidParts& j, Append&& append) {
    if (j.user.empty()) {
        append(jid_server::name(j.server));
        return;
    }
    append(j.user);
    append_suffixes(j, append);
}

std::string hex16(std::uint64_t v) { return fmt::format("{:016x}", v); }

}  // namespace

namespace detail {

std::size_t render(const JidParts& jid, std::span<char, 64> buf) {
    std::size_t len = 0;
    bool fits = true;
    write_pieces(jid, [&](std::string_view piece) {
        if (!fits || len + piece.size() > buf.size()) {
            fits = false;
            return;
        }
        std::memcpy(buf.data() + len, piece.data(), piece.size());
        len += piece.size();
    });
    return fits ? len : 0;
}

void append_text(const JidParts& jid, std::string& out) {
    write_pieces(jid, [&](std::string_view piece) { out.append(piece); });
}

bool equal(const JidParts& a, const JidParts& b) {
    return a.user == b.user && a.server == b.server && a.device == b.device &&
           a.integrator == b.integrator &&
           (a.agent == b.agent || jid_server::is_agentless(a.server));
}

std::strong_ordering compare(const JidParts& a, const JidParts& b) {
    if (auto c = a.user <=> b.user; c != 0) return c;
    if (auto c = a.server <=> b.server; c != 0) return c;
    if (auto c = a.device <=> b.device; c != 0) return c;
    if (auto c = a.integrator <=> b.integrator; c != 0) return c;
    return effective_agent(a) <=> effective_agent(b);
}

std::size_t hash(const JidParts& jid) {
    const auto& keys = process_keys();
    SipHasher13 h(keys.k0, keys.k1);
    h.write(jid.user);
    h.write_u8(0xFF);
    h.write_u8(static_cast<std::uint8_t>(jid.server));
    h.write_u16(jid.device);
    h.write_u16(jid.integrator);
    h.write_u8(effective_agent(jid));
    return static_cast<std::size_t>(h.finish());
}

}  // namespace detail

std::expected<Jid, JidError> Jid::parse(std::string_view text) {
    if (auto scanned = lenient(text)) {
        const auto& [s, server] = *scanned;
        return Jid(s.user, server, s.agent, s.device);
    }
    return strict(text);
}

std::string Jid::to_string() const {
    std::string out;
    detail::append_text(parts(), out);
    return out;
}

std::string Jid::to_bare_string() const {
    const auto name = jid_server::name(server);
    if (user.empty()) return std::string(name);
    std::string out;
    out.reserve(user.size() + name.size() + 1);
    out.append(user.view()).append("@").append(name);
    return out;
}

std::shared_ptr<const std::string> Jid::to_bare_shared() const {
    return std::make_shared<const std::string>(to_bare_string());
}

void Jid::write_text(std::string& out) const {
    const auto name = jid_server::name(server);
    if (user.empty()) {
        out.append(name);
        return;
    }
    char digits[8];
    auto r = std::to_chars(digits, digits + sizeof digits, device);
    out.append(user.view()).append(".0:").append(digits, r.ptr).append("@").append(name);
}

std::string RedactedJid::to_string() const {
    const auto j = jid_.parts();
    std::string out;
    auto append = [&](std::string_view piece) { out.append(piece); };
    if (j.user.empty()) {
        detail::append_text(j, out);
        return out;
    }
    switch (j.server) {
        case JidServer::Pn:
        case JidServer::Hosted:
        case JidServer::Dadoduvid:
        case JidServer::Interop:
            out = "pn#" + hex16(keyed_text_hash(j.user));
            append_suffixes(j, append);
            return out;
        case JidServer::Group:
        case JidServer::Broadcast: {
            auto dash = j.user.find('-');
            bool digits = dash != std::string_view::npos && dash > 0;
            for (std::size_t i = 0; digits && i < dash; ++i)
                digits = j.user[i] >= '0' && j.user[i] <= '9';
            if (digits) {
                out = "pn#" + hex16(keyed_text_hash(j.user.substr(0, dash)));
                out.append(j.user.substr(dash));
                append_suffixes(j, append);
                return out;
            }
            break;
        }
        default: break;
    }
    detail::append_text(j, out);
    return out;
}

std::optional<JidRef> JidRef::parse(std::string_view text) {
    auto scanned = lenient(text);
    if (!scanned) return std::nullopt;
    const auto& [s, server] = *scanned;
    return JidRef{ShortString::borrowed(s.user), server, s.agent, s.device, 0};
}

std::string JidRef::to_string() const {
    std::string out;
    detail::append_text(parts(), out);
    return out;
}

ShortString JidRef::to_text() const {
    ShortString out;
    fmt([&](std::string_view text) { out = ShortString(text); });
    return out;
}

}  // namespace corvana_binary
