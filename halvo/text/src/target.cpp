#include "halvo_text/target.hpp"

#include <algorithm>

#include "corvana_binary/service.hpp"
#include "halvo_text/percent.hpp"
#include "halvo_text/trim.hpp"

namespace halvo::target {

namespace service = corvana_binary::service;

namespace {

constexpr std::size_t min_digits = 6;
constexpr std::size_t max_digits = 15;
constexpr std::string_view web_server_prefix = "www.";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// A phone number as people write it: an optional "+", digits, and spaces, dashes or brackets
// between them. Gives the digits.
std::optional<std::string> number_digits(std::string_view text) {
    text = text::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c != ' ' && c != '-' && c != '(' && c != ')') {
            return std::nullopt;
        }
    }
    if (digits.size() < min_digits || digits.size() > max_digits) return std::nullopt;
    return digits;
}

std::string_view strip_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The first value of `key` in a query, percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        if (percent_decode(name) != key) continue;
        return percent_decode(eq == std::string_view::npos ? std::string_view{}
                                                           : pair.substr(eq + 1));
    }
    return std::nullopt;
}

// The kinds of link a target may be, each with its own rule for where the number is and when
// it is a share.
enum class Form {
    Bare,        // a number with nothing in front
    ShortLink,   // the short chat-link domain: the number is the path; a share has no path
    HostLink,    // the API or web host: "phone" parameter; a share has the path "send"
    Scheme,      // "ruvevidu:": "phone" parameter; a share has the path "send" or none
    SendScheme,  // "ruvevidu-send:": "phone" parameter; a share has the path "send"
};

}  // namespace

std::optional<Target> parse(std::string_view input) {
    std::string_view text = text::trim(input);
    text = text.substr(0, text.find('#'));
    const std::size_t question = text.find('?');
    const std::string_view base = text.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : text.substr(question + 1);

    Form form = Form::Bare;
    std::string_view path = base;
    const std::string short_prefix = std::string(service::chat_link_host) + "/";
    if (istarts_with(base, "http://") || istarts_with(base, "https://")) {
        const std::string_view rest = base.substr(base.find("//") + 2);
        const std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (istarts_with(host, web_server_prefix) &&
            iequals(host.substr(web_server_prefix.size()), service::chat_link_host)) {
            host.remove_prefix(web_server_prefix.size());
        }
        if (iequals(host, service::chat_link_host)) {
            form = Form::ShortLink;
        } else if (iequals(host, service::api_host) || iequals(host, service::web_host)) {
            form = Form::HostLink;
        } else {
            return std::nullopt;
        }
    } else if (istarts_with(base, "ruvevidu-send:")) {
        form = Form::SendScheme;
        path = base.substr(std::string_view("ruvevidu-send:").size());
    } else if (istarts_with(base, "ruvevidu:")) {
        form = Form::Scheme;
        path = base.substr(std::string_view("ruvevidu:").size());
    } else if (istarts_with(base, short_prefix)) {
        form = Form::ShortLink;
        path = base.substr(short_prefix.size());
    } else if (iequals(base, service::chat_link_host)) {
        form = Form::ShortLink;
        path = {};
    }
    path = strip_slashes(path);

    std::optional<std::string> message = query_value(query, "text");
    if (message && text::is_blank(*message)) message.reset();

    std::optional<std::string> digits;
    switch (form) {
        case Form::Bare:
        case Form::ShortLink:
            digits = number_digits(percent_decode(path));
            break;
        case Form::HostLink:
        case Form::Scheme:
        case Form::SendScheme:
            if (auto phone = query_value(query, "phone")) digits = number_digits(*phone);
            break;
    }
    if (digits) return Target{corvana_binary::Jid(*digits, corvana_binary::JidServer::Pn), message};

    bool share_path = false;
    switch (form) {
        case Form::Bare:
            share_path = false;
            break;
        case Form::ShortLink:
            share_path = path.empty();
            break;
        case Form::HostLink:
        case Form::SendScheme:
            share_path = path == "send";
            break;
        case Form::Scheme:
            share_path = path.empty() || path == "send";
            break;
    }
    if (share_path && message) return Target{std::nullopt, message};
    return std::nullopt;
}

std::optional<std::string> phone_jid_digits(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view user = text.substr(0, at);
    if (text.substr(at + 1) != service::pn_server) return std::nullopt;
    if (user.size() < min_digits || user.size() > max_digits) return std::nullopt;
    if (!std::all_of(user.begin(), user.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(user);
}

std::optional<std::string> chat_id_text(const Target& target) {
    if (!target.chat) return std::nullopt;
    std::string line = "open " + target.chat->to_string();
    if (target.text && !text::is_blank(*target.text)) {
        // Encoded untrimmed: the spaces around a text are part of it.
        line += '\t';
        line += percent_encode(*target.text);
    }
    return line;
}

std::string request_line(const Target& target) {
    if (auto open = chat_id_text(target)) return *open;
    return "share " + percent_encode(target.text.value_or(std::string{}));
}

std::string describe(const Target& target) {
    if (!target.chat) return {};
    return "+" + std::string(target.chat->user.view());
}

std::optional<OpenRequest> parse_open_request(std::string_view text) {
    const std::size_t tab = text.find('\t');
    const std::string_view address = text.substr(0, tab);
    if (!phone_jid_digits(address)) return std::nullopt;
    OpenRequest request{std::string(address), std::nullopt};
    if (tab != std::string_view::npos) {
        std::string decoded = percent_decode(text.substr(tab + 1));
        if (!text::is_blank(decoded)) request.text = std::move(decoded);
    }
    return request;
}

}  // namespace halvo::target
