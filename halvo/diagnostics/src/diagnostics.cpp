#include "halvo_diagnostics/diagnostics.hpp"

#include <array>

namespace halvo::diagnostics {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alphanumeric(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// `first` occurs, and `then` occurs somewhere after it.
bool contains_followed_by(std::string_view text, std::string_view first, std::string_view then) {
    const auto at = text.find(first);
    return at != std::string_view::npos &&
           text.find(then, at + first.size()) != std::string_view::npos;
}

// The error texts of the TLS layers the program uses: OpenSSL as Asio renders it (the reason
// followed by "(SSL routines)", or Asio's own "asio.ssl" category) and libcurl's TLS errors.
constexpr std::array<std::string_view, 6> tls_error_marks{
    "ssl routines",         "asio.ssl",     "ssl connect error", "ssl certificate problem",
    "ssl peer certificate", "openssl ssl_",
};

std::string version_fetch_reason(std::string_view lower) {
    if (auto code = status_code_after(lower, "returned status "))
        return "HTTP status " + std::to_string(*code);
    if (contains(lower, "could not find '") ||
        contains(lower, "could not decode the response body"))
        return "unparsable response";
    for (auto mark : tls_error_marks) {
        if (contains(lower, mark)) return "TLS failure";
    }
    if (contains(lower, "certificate")) return "TLS failure";
    if (contains(lower, "timeout:") || contains(lower, "timed out")) return "timed out";
    if (contains(lower, "host not found")) return "host not found";
    if (contains(lower, "connect proxy failed")) return "proxy failed";
    if (contains(lower, "connection failed") || contains(lower, "io:")) return "connection failed";
    return "request failed";
}

std::string transport_failure(std::string_view lower) {
    if (contains(lower, "tls to ") || contains(lower, "tls through ")) {
        return contains(lower, "certificate")
                   ? "TLS connection to RuvevIdu failed (certificate rejected)"
                   : "TLS connection to RuvevIdu failed";
    }
    if (contains(lower, "websocket connect ")) {
        if (auto code = status_code_after(lower, "got status code ")) {
            return "WebSocket connect to RuvevIdu failed (HTTP status " + std::to_string(*code) +
                   ")";
        }
        return "WebSocket connect to RuvevIdu failed";
    }
    if (contains(lower, "could not resolve ") || contains(lower, "resolved to no address"))
        return "could not resolve RuvevIdu's address";
    if (contains(lower, "could not reach ")) return "could not reach RuvevIdu's servers";
    if (contains(lower, "proxy")) return "could not connect through the proxy";
    return "could not open a connection to RuvevIdu";
}

struct Collection {
    std::string_view lower;
    std::string_view capitalised;
};

constexpr std::array<Collection, 5> collections{{
    {"regular_low", "RegularLow"},
    {"regular_high", "RegularHigh"},
    {"regular", "Regular"},
    {"critical_block", "CriticalBlock"},
    {"critical_unblock_low", "CriticalUnblockLow"},
}};

std::optional<std::string_view> app_state_event(std::string_view message, const Collection& c) {
    auto starts = [&](std::string_view a, std::string_view name, std::string_view b) {
        return message.starts_with(a) && message.substr(a.size()).starts_with(name) &&
               message.substr(a.size() + name.size()).starts_with(b);
    };
    if (starts("Snapshot ", c.lower, " v")) {
        if (contains(message, " MAC mismatch over ")) return "snapshot MAC mismatch";
        if (contains(message,
                     " carries no MAC; refusing it rather than accepting unverified records"))
            return "snapshot MAC missing";
        if (contains(message,
                     " carries no key id; refusing it rather than accepting unverified records"))
            return "snapshot key id missing";
    }
    if (starts("Asking the primary device to send back ", c.capitalised, ":"))
        return "recovery request attempted";
    if (starts("Could not ask the primary to rebuild ", c.capitalised, ":"))
        return "recovery request failed";
    if (starts("Recovered the ", c.lower, " collection from the primary device:"))
        return "recovery reply applied by library";
    if (starts("Failed to apply the snapshot recovery for ", c.lower, ":"))
        return "recovery apply failed";
    if (starts("Discarding the primary's ", c.capitalised, " at v") &&
        contains(message, ": this side already holds v"))
        return "recovery reply stale";
    if (c.lower == "critical_block" &&
        message.starts_with("Not asking the primary to rebuild CriticalBlock: the block list is "
                            "not recovered this way"))
        return "peer recovery unsupported";
    if (starts("Not asking the primary to rebuild ", c.capitalised, ""))
        return "peer recovery disabled";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> redact(std::string_view message) {
    std::optional<std::string> masked;
    std::size_t copied = 0;  // bytes of `message` already accounted for in `masked`
    std::size_t i = 0;
    while (i < message.size()) {
        if (!is_digit(message[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < message.size() && is_digit(message[i])) ++i;
        if (i - start < 7) continue;
        if (!masked) masked.emplace();
        masked->append(message.substr(copied, start - copied));
        masked->append("<number>");
        copied = i;
    }
    if (masked) masked->append(message.substr(copied));
    return masked;
}

std::string rewrite_protocol_message(std::string_view message) {
    if (contains(message, "signature-mismatch")) return "pairing signature verification failed";
    if (contains(message, "rate-overlimit")) return "RuvevIdu rate limit reached";

    const std::string lower = ascii_lower(message);
    if (contains(lower, "version fetch timed out"))
        return "timed out fetching the RuvevIdu Web version";
    if (contains(lower, "failed to resolve app version") ||
        contains(lower, "failed to fetch latest ruvevidu version")) {
        return "could not fetch the RuvevIdu Web version (" + version_fetch_reason(lower) + ")";
    }
    if (contains_followed_by(lower, "transport connect", " timed out after"))
        return "timed out connecting to RuvevIdu";
    if (contains_followed_by(lower, "socket wait", " timed out after"))
        return "timed out waiting for the RuvevIdu socket";
    if (contains_followed_by(lower, "connection wait", " timed out after"))
        return "timed out waiting for RuvevIdu to finish connecting";
    if (contains(lower, "timed out waiting for handshake response"))
        return "timed out waiting for the RuvevIdu handshake";
    if (contains(lower, "failed to open transport") || contains(lower, "transport error:"))
        return transport_failure(lower);

    for (const auto& collection : collections) {
        if (auto event = app_state_event(message, collection)) {
            std::string line = "app-state ";
            line += collection.lower;
            line += ' ';
            line += *event;
            return line;
        }
    }
    return "protocol diagnostic (private details omitted)";
}

bool is_protocol_target(std::string_view path) {
    const auto first = path.substr(0, path.find("::"));
    return first == "corvana" || first.starts_with("corvana_");
}

std::optional<int> status_code_after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(at + marker.size());
    if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2]))
        return std::nullopt;
    if (rest.size() > 3 && is_alphanumeric(rest[3])) return std::nullopt;
    const int code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    if (code < 100 || code > 599) return std::nullopt;
    return code;
}

}  // namespace halvo::diagnostics
