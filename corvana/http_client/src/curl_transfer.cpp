#include "curl_transfer.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace corvana_http_client {

namespace {

// A body read from an answer that is not a success: enough to tell what went wrong.
constexpr std::uint64_t error_body_cap = 65'536;

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != ':';
    });
}

// Line breaks or NUL would let a value smuggle further headers into the request.
bool valid_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool has_header(const HttpRequest& request, std::string_view name) {
    return std::ranges::any_of(request.headers,
                               [&](const auto& h) { return equals_ignoring_case(h.first, name); });
}

// The value of a header line named `name`, without the white space around it.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !equals_ignoring_case(line.substr(0, name.size()), name))
        return std::nullopt;
    std::string_view value = line.substr(name.size() + 1);
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view{};
    value.remove_prefix(first);
    return value.substr(0, value.find_last_not_of(" \t\r\n") + 1);
}

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* path) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (X509_STORE_load_file(store, static_cast<const char*>(path)) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

}  // namespace

CurlTransfer::CurlTransfer(std::shared_ptr<CurlAgent> agent, std::unique_ptr<CurlSlot> slot,
                           BodyMode mode)
    : agent_(std::move(agent)), slot_(std::move(slot)), mode_(mode) {}

CurlTransfer::~CurlTransfer() {
    // Leaving the multi handle before the end closes the connection instead of keeping a
    // half-read one.
    if (added_) curl_multi_remove_handle(slot_->multi, slot_->easy);
    curl_easy_reset(slot_->easy);
    curl_slist_free_all(headers_);
    agent_->give_back(std::move(slot_));
}

std::expected<std::unique_ptr<CurlTransfer>, HttpError> CurlTransfer::open(
    std::shared_ptr<CurlAgent> agent, const HttpRequest& request, RequestBody body, BodyMode mode) {
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name) || !valid_header_value(value))
            return std::unexpected(HttpError{HttpError::Kind::InvalidRequest,
                                             fmt::format("invalid request header: {}", name),
                                             {}});
    }
    auto slot = agent->take(origin_of(request.url));
    if (!slot)
        return std::unexpected(
            HttpError{HttpError::Kind::Transport, curl_easy_strerror(CURLE_OUT_OF_MEMORY), {}});
    std::unique_ptr<CurlTransfer> transfer(
        new CurlTransfer(std::move(agent), std::move(slot), mode));
    if (auto configured = transfer->configure(request, body); !configured)
        return std::unexpected(std::move(configured.error()));
    if (auto added = curl_multi_add_handle(transfer->slot_->multi, transfer->slot_->easy);
        added != CURLM_OK)
        return std::unexpected(
            HttpError{HttpError::Kind::Transport, curl_multi_strerror(added), {}});
    transfer->added_ = true;
    return transfer;
}

std::expected<void, HttpError> CurlTransfer::configure(const HttpRequest& request,
                                                       const RequestBody& body) {
    const CurlHttpClientConfig& config = agent_->config();
    CURL* easy = slot_->easy;
    curl_easy_reset(easy);

    CURLcode failure = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (failure == CURLE_OK) failure = curl_easy_setopt(easy, option, value);
    };

    asked_ = endpoint_of(request.url.c_str(), nullptr);
    custom_headers_ = !request.headers.empty();

    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_SHARE, agent_->share());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    // Redirects must not lead the client to files, mail or anything else curl can speak, nor an
    // https request to plain http (`check_redirect` says why; this is the second lock).
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, asked_ && asked_->scheme == "https" ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    // curl refuses a new size while a receive buffer from an earlier failed transfer is still
    // held; that buffer already has the size this client always asks for.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(config.input_buffer_size));
    set(CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(config.output_buffer_size));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(config.low_speed_limit));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.low_speed_time.count()));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (config.extra_ca_file) {
        set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        set(CURLOPT_SSL_CTX_DATA, const_cast<char*>(config.extra_ca_file->c_str()));
    }

    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) {
        // curl drops a header written "name:" and sends an empty one written "name;".
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    const bool posting = !std::holds_alternative<NoBody>(body);
    if (posting && !has_header(request, "content-type"))
        lines.push_back("Content-Type:");  // curl would claim a form otherwise

    if (std::holds_alternative<NoBody>(body)) {
        set(CURLOPT_HTTPGET, 1L);
    } else if (const auto* bytes = std::get_if<BytesBody>(&body)) {
        post_bytes_ = bytes->bytes;
        static const std::uint8_t empty = 0;
        const void* data = post_bytes_ ? post_bytes_->data() : &empty;
        const curl_off_t size = post_bytes_ ? static_cast<curl_off_t>(post_bytes_->size()) : 0;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, size);
        set(CURLOPT_POSTFIELDS, data);
    } else {
        const auto& stream = std::get<StreamBody>(body);
        upload_ = stream.reader;
        lines.push_back(fmt::format("content-length: {}", stream.length));
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream.length));
        set(CURLOPT_READFUNCTION, &CurlTransfer::on_upload);
        set(CURLOPT_READDATA, this);
    }

    for (const auto& line : lines) {
        curl_slist* grown = curl_slist_append(headers_, line.c_str());
        if (grown == nullptr) {
            failure = CURLE_OUT_OF_MEMORY;
            break;
        }
        headers_ = grown;
    }
    set(CURLOPT_HTTPHEADER, headers_);

    if (failure != CURLE_OK)
        return std::unexpected(
            HttpError{HttpError::Kind::Transport, curl_easy_strerror(failure), {}});
    return {};
}

template <class Stop>
void CurlTransfer::pump_until(Stop stop) {
    while (!done_ && !stop()) {
        int running = 0;
        CURLMcode code = curl_multi_perform(slot_->multi, &running);
        if (code == CURLM_OK) {
            take_messages();
            if (done_ || stop()) return;
            // Wakes on socket activity or curl's own next deadline (time-outs, speed checks).
            code = curl_multi_poll(slot_->multi, nullptr, 0, 1000, nullptr);
        }
        if (code != CURLM_OK) {
            multi_failure_ = code;
            done_ = true;
        }
    }
}

void CurlTransfer::take_messages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(slot_->multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == slot_->easy) {
            done_ = true;
            result_ = message->data.result;
        }
    }
}

std::uint16_t CurlTransfer::response_code() const {
    long code = 0;
    curl_easy_getinfo(slot_->easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::uint16_t>(code);
}

void CurlTransfer::set_head() {
    status_ = response_code();
    head_done_ = true;
}

std::uint16_t CurlTransfer::final_status() const {
    return head_done_ ? status_ : response_code();
}

HttpError CurlTransfer::transport_error() const {
    if (refused_redirect_) return *refused_redirect_;
    if (multi_failure_)
        return HttpError{HttpError::Kind::Transport, curl_multi_strerror(*multi_failure_), {}};
    HttpError error{HttpError::Kind::Transport, curl_easy_strerror(result_), {}};
    const std::string_view detail(error_buffer_, ::strnlen(error_buffer_, sizeof error_buffer_));
    if (!detail.empty() && detail != error.message) error.causes.emplace_back(detail);
    return error;
}

std::optional<HttpError> CurlTransfer::check_redirect() const {
    auto refused = [](std::string message) {
        return HttpError{HttpError::Kind::Transport, std::move(message), {}};
    };
    char* current = nullptr;
    curl_easy_getinfo(slot_->easy, CURLINFO_EFFECTIVE_URL, &current);
    const auto target =
        asked_ && current ? endpoint_of(current, location_.c_str()) : std::optional<Endpoint>{};
    if (!target) return refused("refused a redirect to an unreadable location");
    // What was sent encrypted must not be repeated in the clear.
    if (asked_->scheme == "https" && target->scheme != "https")
        return refused(fmt::format("refused a redirect from https to {}", target->scheme));
    // The caller's headers (tokens among them) are meant for the host it named.
    if (custom_headers_ && (target->host != asked_->host || target->port != asked_->port))
        return refused(fmt::format(
            "refused a redirect to another host ({}:{}) for a request with headers of its own",
            target->host, target->port));
    return std::nullopt;
}

std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<CurlTransfer*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t.location_.clear();  // a new head begins
    // Like curl, the first location that is not empty counts.
    if (auto location = header_value(line, "location"); location && t.location_.empty())
        t.location_ = *location;
    // A blank line ends a head; interim (1xx) heads and redirects that curl follows come first.
    if (!t.head_done_ && (line == "\r\n" || line == "\n")) {
        const std::uint16_t code = t.response_code();
        if (code >= 200 && (code < 300 || code >= 400)) t.set_head();
        // curl follows any 3xx head with a location once this head is read: check it first.
        if (code >= 300 && code < 400 && !t.location_.empty()) {
            t.refused_redirect_ = t.check_redirect();
            if (t.refused_redirect_) return 0;  // ends the transfer
        }
    }
    return size * count;
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    if (!t.head_done_) t.set_head();
    const std::uint64_t max_body = t.agent_->config().max_body_size;

    if (t.mode_ == BodyMode::Stream) {
        // Hold at most about a buffer ahead of the reader; curl keeps the rest until resumed.
        if (t.available() >= t.agent_->config().input_buffer_size) {
            t.paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (t.consumed_ > 0) {
            t.body_.erase(t.body_.begin(),
                          t.body_.begin() + static_cast<std::ptrdiff_t>(t.consumed_));
            t.consumed_ = 0;
        }
        t.body_.insert(t.body_.end(), data, data + n);
        return n;
    }

    if (is_success(t.status_)) {
        if (n > max_body - t.body_.size()) {
            t.body_too_large_ = true;
            return 0;  // stops the transfer
        }
        t.body_.insert(t.body_.end(), data, data + n);
        return n;
    }
    const std::uint64_t room = std::min(max_body, error_body_cap) - t.body_.size();
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
    t.body_.insert(t.body_.end(), data, data + kept);
    return kept;  // short of `n`: the rest of an error body is not wanted
}

std::size_t CurlTransfer::on_upload(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<CurlTransfer*>(self);
    const std::size_t room = size * count;
    auto read = t.upload_->read(std::span(reinterpret_cast<std::uint8_t*>(data), room));
    if (!read) {
        t.upload_error_ = std::move(read.error());
        return CURL_READFUNC_ABORT;
    }
    return std::min(*read, room);
}

std::expected<HttpResponse, HttpError> CurlTransfer::collect() {
    pump_until([] { return false; });
    if (body_too_large_)
        return std::unexpected(HttpError{HttpError::Kind::BodyTooLarge,
                                         fmt::format("response body exceeds the limit of {} bytes",
                                                     agent_->config().max_body_size),
                                         {}});
    // Once the head of an answer that is not a success is in, any later failure just ends its
    // body: the status is what the caller needs.
    if (!multi_failure_ && (result_ == CURLE_OK || (head_done_ && !is_success(status_))))
        return HttpResponse{final_status(), std::move(body_)};
    if (upload_error_) {
        HttpError error{HttpError::Kind::BodySource,
                        "reading the request body failed",
                        {upload_error_->message}};
        error.causes.insert(error.causes.end(), upload_error_->causes.begin(),
                            upload_error_->causes.end());
        return std::unexpected(std::move(error));
    }
    return std::unexpected(transport_error());
}

std::expected<std::uint16_t, HttpError> CurlTransfer::wait_for_head() {
    pump_until([&] { return head_done_; });
    if (head_done_) return status_;
    if (!multi_failure_ && result_ == CURLE_OK) return final_status();
    return std::unexpected(transport_error());
}

std::expected<std::size_t, HttpError> CurlTransfer::read_some(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    if (available() == 0 && !done_) {
        if (paused_) {
            paused_ = false;
            curl_easy_pause(slot_->easy, CURLPAUSE_CONT);  // may deliver held bytes at once
        }
        pump_until([&] { return available() > 0; });
    }
    if (available() > 0) {
        const std::size_t n = std::min(buffer.size(), available());
        std::memcpy(buffer.data(), body_.data() + consumed_, n);
        consumed_ += n;
        // Between reads the transfer rests, so a slow reader neither buffers the body nor
        // trips the low-speed abort.
        if (!done_ && !paused_) {
            curl_easy_pause(slot_->easy, CURLPAUSE_RECV);
            paused_ = true;
        }
        return n;
    }
    if (!multi_failure_ && result_ == CURLE_OK) return 0;
    return std::unexpected(transport_error());
}

}  // namespace corvana_http_client
