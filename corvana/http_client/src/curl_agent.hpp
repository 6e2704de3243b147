#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "corvana_http_client/curl_http_client.hpp"

namespace corvana_http_client {

// An easy handle with the multi handle that drives it. The multi handle keeps the connection the
// last transfer used, so handing the pair back to the pool keeps that connection for reuse.
struct CurlSlot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // Scheme, host and port of the last request made on it.
    std::string origin;

    CurlSlot();
    ~CurlSlot();
    CurlSlot(const CurlSlot&) = delete;
    CurlSlot& operator=(const CurlSlot&) = delete;
};

// What the client's requests share: the configuration, a pool of idle slots and a share handle
// for the DNS and TLS session caches. Safe to use from several threads at once.
class CurlAgent {
public:
    explicit CurlAgent(CurlHttpClientConfig config);
    ~CurlAgent();
    CurlAgent(const CurlAgent&) = delete;
    CurlAgent& operator=(const CurlAgent&) = delete;

    const CurlHttpClientConfig& config() const { return config_; }
    CURLSH* share() const { return share_; }

    // An idle slot last used towards `origin`, or a new one; none when curl cannot make one.
    std::unique_ptr<CurlSlot> take(const std::string& origin);
    // Keeps the slot for reuse within the idle limits; the oldest ones beyond them are closed.
    void give_back(std::unique_ptr<CurlSlot> slot);

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CurlHttpClientConfig config_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;

    std::mutex pool_mutex_;
    std::deque<std::unique_ptr<CurlSlot>> idle_;  // oldest first
};

// Scheme, host and port of `url`, the key under which idle connections are pooled.
std::string origin_of(const std::string& url);

// Where a URL leads: lower-case scheme and host, and the port (the scheme's own when none is
// given).
struct Endpoint {
    std::string scheme;
    std::string host;
    std::string port;
};

// The endpoint of `reference` resolved against `base` as curl resolves a redirect (of `base`
// itself without a reference); none when either does not parse.
std::optional<Endpoint> endpoint_of(const char* base, const char* reference = nullptr);

}  // namespace corvana_http_client
