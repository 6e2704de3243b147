#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/parse_int.hpp"
#include "corvana_binary/short_string.hpp"

namespace corvana_binary {

// The server kind of an address. The values order addresses and are its one-byte code; 10 is
// not a kind.
enum class JidServer : std::uint8_t {
    Pn = 0,
    Lid = 1,
    Group = 2,
    Broadcast = 3,
    Newsletter = 4,
    Hosted = 5,
    HostedLid = 6,
    Dadoduvid = 7,
    Interop = 8,
    Bot = 9,
    Call = 11,
};

namespace jid_server {
// Exact, case-sensitive; the legacy phone-number server name maps to `Pn`.
std::optional<JidServer> from_name(std::string_view name);
std::string_view name(JidServer server);
// The kind's name in debug forms: "Pn", "Lid", "HostedLid".
std::string_view debug_name(JidServer server);
// Kinds whose agent is never shown, and ignored by equality, hashing and ordering.
constexpr bool is_agentless(JidServer s) {
    return s == JidServer::Pn || s == JidServer::Lid || s == JidServer::Hosted ||
           s == JidServer::HostedLid;
}
}  // namespace jid_server

// Why an address text does not parse.
struct JidError {
    struct InvalidFormat {
        std::string text;
        friend bool operator==(const InvalidFormat&, const InvalidFormat&) = default;
    };
    struct Parse {
        IntErrorKind kind;
        friend bool operator==(const Parse&, const Parse&) = default;
    };
    std::variant<InvalidFormat, Parse> kind;

    std::string to_string() const;     // "Invalid JID format: ...", "Failed to parse component: ..."
    std::string debug_string() const;  // InvalidFormat("..."), Parse(ParseIntError { kind: Empty })
    friend bool operator==(const JidError&, const JidError&) = default;
};

namespace detail {
// The five fields of an address with the user text viewed; both address forms reduce to it.
struct JidParts {
    std::string_view user;
    JidServer server;
    std::uint8_t agent;
    std::uint16_t device;
    std::uint16_t integrator;
};
// Writes the text form into `buf` and gives its length, or 0 when it needs more than 64 bytes.
std::size_t render(const JidParts& jid, std::span<char, 64> buf);
void append_text(const JidParts& jid, std::string& out);
bool equal(const JidParts& a, const JidParts& b);
std::strong_ordering compare(const JidParts& a, const JidParts& b);
std::size_t hash(const JidParts& jid);

template <class Sink>
void write_text(const JidParts& jid, Sink&& sink) {
    char buf[64];
    if (std::size_t n = render(jid, buf)) {
        sink(std::string_view(buf, n));
    } else {
        std::string text;
        append_text(jid, text);
        sink(std::string_view(text));
    }
}
}  // namespace detail

class RedactedJid;
struct JidRef;

// An address of the service: user[.agent][:device]@server.
struct Jid {
    ShortString user;
    JidServer server = JidServer::Pn;
    std::uint8_t agent = 0;
    std::uint16_t device = 0;
    std::uint16_t integrator = 0;

    Jid() = default;
    Jid(std::string_view user, JidServer server, std::uint8_t agent = 0, std::uint16_t device = 0,
        std::uint16_t integrator = 0)
        : user(user), server(server), agent(agent), device(device), integrator(integrator) {}
    explicit Jid(const JidRef& ref);

    static std::expected<Jid, JidError> parse(std::string_view text);
    static Jid group(std::string_view id) { return Jid(id, JidServer::Group); }

    // Calls sink(std::string_view) with the text form.
    template <class Sink>
    void fmt(Sink&& sink) const {
        detail::write_text(parts(), sink);
    }
    std::string to_string() const;
    // Appends the text form to `out`.
    void to_string_b(std::string& out) const { detail::append_text(parts(), out); }
    // Jid { user: "1", server: Pn, agent: 0, device: 2, integrator: 0 }
    std::string debug_string() const;
    // user@server, without agent and device.
    std::string to_bare_string() const;
    std::shared_ptr<const std::string> to_bare_shared() const;
    // The form participant hashes are taken over: user ".0:" device "@" server.
    void write_text(std::string& out) const;
    // The log-safe form: phone-number users become a per-run keyed hash.
    RedactedJid fmt_redacted() const;

    // Lists of addresses. Hosted devices are device 99 and the hosted server kinds.
    bool is_hosted() const {
        return device == 99 || server == JidServer::Hosted || server == JidServer::HostedLid;
    }
    // The address is the account's own user: a phone-number address of the own phone user, or a
    // LID address of the own LID user. Devices are not compared.
    static bool matches_user(const Jid& address, const Jid& own_pn, const std::optional<Jid>& own_lid);
    // Every entry names the user of `first` or of `second` (user texts only); false for an empty
    // list and when both are absent.
    static bool all_match(std::span<const Jid> list, const std::optional<Jid>& first,
                          const std::optional<Jid>& second);
    // Sorts by server name (phone numbers under the legacy server's name), user, device, and keeps
    // one of each run that ties there: agent and integrator do not tell entries apart.
    static void sort_dedup(std::vector<Jid>& list);
    // The list of `shared` with `address` appended, unless it names that user already (then the
    // very same record comes back). The record is never changed in place: an append copies it.
    template <class Record>
    static std::shared_ptr<const Record> push_unique(std::shared_ptr<const Record> shared,
                                                     const Jid& address,
                                                     std::vector<Jid> Record::*list);

    Jid to_non_ad() const { return Jid(user.view(), server, 0, 0, integrator); }
    Jid with_device(std::uint16_t d) const { return Jid(user.view(), server, agent, d, integrator); }

    detail::JidParts parts() const { return {user.view(), server, agent, device, integrator}; }

    friend bool operator==(const Jid& a, const Jid& b) { return detail::equal(a.parts(), b.parts()); }
    friend std::strong_ordering operator<=>(const Jid& a, const Jid& b) {
        return detail::compare(a.parts(), b.parts());
    }
};

template <class Record>
std::shared_ptr<const Record> Jid::push_unique(std::shared_ptr<const Record> shared,
                                               const Jid& address, std::vector<Jid> Record::*list) {
    for (const Jid& known : (*shared).*list)
        if (known.user == address.user) return shared;
    auto copy = std::make_shared<Record>(*shared);
    ((*copy).*list).push_back(address);
    return copy;
}

// An address whose user text may view the buffer it was decoded or parsed from.
struct JidRef {
    ShortString user;
    JidServer server = JidServer::Pn;
    std::uint8_t agent = 0;
    std::uint16_t device = 0;
    std::uint16_t integrator = 0;

    // The lenient parse only: none wherever `Jid::parse` applies its strict rules. The user text
    // views `text`.
    static std::optional<JidRef> parse(std::string_view text);

    template <class Sink>
    void fmt(Sink&& sink) const {
        detail::write_text(parts(), sink);
    }
    std::string to_string() const;
    // JidRef { user: "1", server: Lid, agent: 0, device: 0, integrator: 0 }
    std::string debug_string() const;
    ShortString to_text() const;
    Jid to_jid() const { return Jid(*this); }

    detail::JidParts parts() const { return {user.view(), server, agent, device, integrator}; }

    friend bool operator==(const JidRef& a, const JidRef& b) {
        return detail::equal(a.parts(), b.parts());
    }
    friend bool operator==(const JidRef& a, const Jid& b) {
        return detail::equal(a.parts(), b.parts());
    }
};

inline Jid::Jid(const JidRef& ref)
    : user(ref.user.view()),
      server(ref.server),
      agent(ref.agent),
      device(ref.device),
      integrator(ref.integrator) {}

// Formats as the log-safe form of an address.
class RedactedJid {
public:
    explicit RedactedJid(Jid jid) : jid_(std::move(jid)) {}
    std::string to_string() const;

private:
    Jid jid_;
};
inline RedactedJid Jid::fmt_redacted() const { return RedactedJid(*this); }

}  // namespace corvana_binary

template <>
struct std::hash<corvana_binary::Jid> {
    std::size_t operator()(const corvana_binary::Jid& j) const {
        return corvana_binary::detail::hash(j.parts());
    }
};
template <>
struct std::hash<corvana_binary::JidRef> {
    std::size_t operator()(const corvana_binary::JidRef& j) const {
        return corvana_binary::detail::hash(j.parts());
    }
};

template <>
struct fmt::formatter<corvana_binary::Jid> : fmt::formatter<std::string_view> {
    auto format(const corvana_binary::Jid& jid, fmt::format_context& ctx) const {
        auto out = ctx.out();
        jid.fmt([&](std::string_view text) { out = fmt::formatter<std::string_view>::format(text, ctx); });
        return out;
    }
};
template <>
struct fmt::formatter<corvana_binary::JidRef> : fmt::formatter<std::string_view> {
    auto format(const corvana_binary::JidRef& jid, fmt::format_context& ctx) const {
        auto out = ctx.out();
        jid.fmt([&](std::string_view text) { out = fmt::formatter<std::string_view>::format(text, ctx); });
        return out;
    }
};
template <>
struct fmt::formatter<corvana_binary::RedactedJid> : fmt::formatter<std::string_view> {
    auto format(const corvana_binary::RedactedJid& jid, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(jid.to_string(), ctx);
    }
};
template <>
struct fmt::formatter<corvana_binary::JidError> : fmt::formatter<std::string_view> {
    auto format(const corvana_binary::JidError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
