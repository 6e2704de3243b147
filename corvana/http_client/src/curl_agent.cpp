#include "curl_agent.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace corvana_http_client {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A part of a parsed URL, empty when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string result = text;
    curl_free(text);
    return result;
}

}  // namespace

CurlSlot::CurlSlot() : multi(curl_multi_init()), easy(curl_easy_init()) {
    // The slot serves one transfer at a time: one cached connection is all it can reuse.
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
}

CurlSlot::~CurlSlot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
}

CurlAgent::CurlAgent(CurlHttpClientConfig config) : config_(std::move(config)) {
    global_init();
    share_ = curl_share_init();
    if (share_) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlAgent::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlAgent::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        // Connections themselves are not shared: curl does not support using one connection
        // cache from concurrent threads, so each slot keeps its own.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}

CurlAgent::~CurlAgent() {
    // Every easy handle must leave the share before it goes.
    idle_.clear();
    if (share_) curl_share_cleanup(share_);
}

void CurlAgent::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlAgent*>(self)->share_locks_[static_cast<std::size_t>(data)].lock();
}

void CurlAgent::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlAgent*>(self)->share_locks_[static_cast<std::size_t>(data)].unlock();
}

std::unique_ptr<CurlSlot> CurlAgent::take(const std::string& origin) {
    {
        std::lock_guard lock(pool_mutex_);
        // The most recently used slot first: its connection is the least likely to have gone stale.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->origin != origin) continue;
            auto slot = std::move(*it);
            idle_.erase(std::next(it).base());
            return slot;
        }
    }
    auto slot = std::make_unique<CurlSlot>();
    if (!slot->multi || !slot->easy) return nullptr;
    slot->origin = origin;
    return slot;
}

void CurlAgent::give_back(std::unique_ptr<CurlSlot> slot) {
    std::vector<std::unique_ptr<CurlSlot>> closing;
    {
        std::lock_guard lock(pool_mutex_);
        const std::string origin = slot->origin;
        idle_.push_back(std::move(slot));
        auto same_origin = [&](const auto& s) { return s->origin == origin; };
        while (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), same_origin)) >
               config_.max_idle_connections_per_host) {
            auto oldest = std::find_if(idle_.begin(), idle_.end(), same_origin);
            closing.push_back(std::move(*oldest));
            idle_.erase(oldest);
        }
        while (idle_.size() > config_.max_idle_connections) {
            closing.push_back(std::move(idle_.front()));
            idle_.pop_front();
        }
    }
    // `closing` goes here, outside the lock: closing a TLS connection writes to the network.
}

std::string origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return url;
    std::string origin = url;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        origin = url_part(parsed, CURLUPART_SCHEME, 0) + "://" +
                 url_part(parsed, CURLUPART_HOST, 0) + ":" +
                 url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    }
    curl_url_cleanup(parsed);
    return origin;
}

std::optional<Endpoint> endpoint_of(const char* base, const char* reference) {
    CURLU* url = curl_url();
    if (url == nullptr) return std::nullopt;
    std::optional<Endpoint> endpoint;
    if (curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        (reference == nullptr ||
         curl_url_set(url, CURLUPART_URL, reference, CURLU_URLENCODE | CURLU_ALLOW_SPACE) ==
             CURLUE_OK)) {
        auto lowered = [](std::string text) {
            std::ranges::transform(text, text.begin(), [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            });
            return text;
        };
        endpoint = Endpoint{lowered(url_part(url, CURLUPART_SCHEME, 0)),
                            lowered(url_part(url, CURLUPART_HOST, 0)),
                            url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    curl_url_cleanup(url);
    return endpoint;
}

}  // namespace corvana_http_client
