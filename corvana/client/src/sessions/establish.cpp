#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana/sessions/sessions.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_runtime/signal.hpp"
#include "corvana_signal/address.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_runtime::Task;
using sessions::SessionError;

namespace sessions {

// ---- errors

std::optional<std::uint16_t> SessionError::server_code() const {
    if (const auto* fetch = std::get_if<Fetch>(&kind)) {
        if (const auto* server =
                std::get_if<corvana_core::IqError::ServerError>(&fetch->error.kind))
            return server->code;
        return std::nullopt;
    }
    if (const auto* rejected = std::get_if<PrimaryRejected>(&kind)) return rejected->code;
    return std::nullopt;
}

std::string SessionError::to_string() const {
    return std::visit(corvana_runtime::Overloaded{
                          [](const Fetch& e) {
                              return fmt::format("pre-key fetch failed: {}", e.error.to_string());
                          },
                          [](const PrimaryRejected& e) {
                              return fmt::format(
                                  "pre-key fetch rejected primary device {} with code {}",
                                  e.device.to_string(), e.code);
                          },
                          [](const Flush& e) { return e.error.to_string(); },
                          [](const Abandoned& e) {
                              return fmt::format(
                                  "session establishment for {} address(es) was abandoned by {} "
                                  "successive callers",
                                  e.count, e.callers);
                          },
                      },
                      kind);
}

std::optional<corvana_runtime::ErrorRef> SessionError::source() const {
    if (const auto* fetch = std::get_if<Fetch>(&kind))
        return corvana_runtime::ErrorRef(fetch->error);
    if (const auto* flush = std::get_if<Flush>(&kind)) return flush->error.source();
    return std::nullopt;
}

// ---- the in-flight registry

void CompletionSignal::release() {
    released.store(true, std::memory_order_release);
    event.notify_waiters();
}

std::string address_text(const Jid& device) {
    return corvana_signal::ProtocolAddress::from_jid(device).to_string();
}

InflightSessions::Claimed InflightSessions::claim(const std::vector<Jid>& devices) {
    Claimed claimed{{}, {}, InflightClaims(state_)};
    std::lock_guard lock(state_->mutex);
    for (const Jid& device : devices) {
        std::string key = address_text(device);
        auto found = state_->entries.find(key);
        if (found == state_->entries.end()) {
            Entry entry{std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<CompletionSignal>()};
            state_->entries.emplace(key, entry);
            claimed.owned.push_back(device);
            claimed.claims.add({std::move(key), std::move(entry.done), std::move(entry.signal)});
            continue;
        }
        InflightWait wait{device, found->second.done, found->second.signal, std::nullopt};
        wait.listener.emplace(wait.signal->event);
        claimed.waiters.push_back(std::move(wait));
    }
    return claimed;
}

std::size_t InflightSessions::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

InflightClaims& InflightClaims::operator=(InflightClaims&& other) noexcept {
    if (this == &other) return *this;
    settle_all(false);
    state_ = std::move(other.state_);
    open_ = std::move(other.open_);
    other.open_.clear();
    return *this;
}

void InflightClaims::resolve(const std::vector<Jid>& devices) {
    if (open_.empty() || devices.empty()) return;
    std::unordered_set<std::string> keys;
    for (const Jid& device : devices) keys.insert(address_text(device));
    std::vector<Claim> matched;
    std::vector<Claim> rest;
    for (Claim& claim : open_) {
        if (keys.contains(claim.key)) {
            matched.push_back(std::move(claim));
        } else {
            rest.push_back(std::move(claim));
        }
    }
    open_ = std::move(rest);
    settle(std::move(matched), true);
}

void InflightClaims::settle_all(bool completed) {
    if (open_.empty()) return;
    auto claims = std::exchange(open_, {});
    settle(std::move(claims), completed);
}

void InflightClaims::settle(std::vector<Claim> claims, bool completed) {
    if (claims.empty()) return;
    if (state_) {
        std::lock_guard lock(state_->mutex);
        for (const Claim& claim : claims) {
            // An entry made since by another caller is that caller's to remove.
            auto found = state_->entries.find(claim.key);
            if (found != state_->entries.end() && found->second.done == claim.done)
                state_->entries.erase(found);
            if (completed) claim.done->store(true, std::memory_order_release);
        }
    } else if (completed) {
        for (const Claim& claim : claims) claim.done->store(true, std::memory_order_release);
    }
    for (const Claim& claim : claims) claim.signal->release();
}

Task<std::vector<Jid>> wait_for_inflight_establishments(std::vector<InflightWait> waiters) {
    std::vector<Jid> abandoned;
    for (InflightWait& wait : waiters) {
        if (wait.listener) {
            co_await corvana_runtime::runtime::wait_for_signal(&*wait.listener,
                                                               wait.signal->released);
        } else {
            corvana_runtime::Notify::Waiter listener(wait.signal->event);
            co_await corvana_runtime::runtime::wait_for_signal(&listener, wait.signal->released);
        }
        if (!wait.done->load(std::memory_order_acquire)) abandoned.push_back(wait.device);
        wait.listener.reset();
        wait.signal.reset();
        wait.done.reset();
    }
    co_return abandoned;
}

// ---- bounded concurrency within one task

namespace {

struct BoundedRun {
    std::size_t count = 0;
    std::size_t next = 0;
    std::function<Task<void>(std::size_t)> job;
};

Task<void> bounded_worker(std::shared_ptr<BoundedRun> run) {
    for (;;) {
        const std::size_t index = run->next++;
        if (index >= run->count) co_return;
        auto step = run->job(index);
        co_await std::move(step);
    }
}

Task<void> bounded_workers(std::shared_ptr<BoundedRun> run, std::size_t workers) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (workers <= 1) {
        auto only = bounded_worker(run);
        co_await std::move(only);
        co_return;
    }
    auto first = bounded_worker(run);
    auto others = bounded_workers(run, workers - 1);
    co_await (std::move(first) && std::move(others));
}

}  // namespace

Task<void> for_each_bounded(std::size_t count, std::size_t limit,
                            std::function<Task<void>(std::size_t)> job) {
    if (count == 0) co_return;
    auto run = std::make_shared<BoundedRun>();
    run->count = count;
    run->job = std::move(job);
    const std::size_t workers = std::max<std::size_t>(1, std::min(count, limit));
    co_await bounded_workers(run, workers);
}

}  // namespace sessions

// ---- establishment

namespace {

enum class SessionCheckOutcome : std::uint8_t { HasSession, NeedsSession, CheckFailed };

struct SessionChecks {
    std::vector<Jid> devices;
    std::shared_ptr<corvana_core::SignalCache> cache;
    std::shared_ptr<corvana_core::Backend> store;
    std::vector<std::pair<Jid, SessionCheckOutcome>> outcomes;  // in completion order
};

Task<void> check_one_session(std::shared_ptr<SessionChecks> checks, std::size_t index) {
    const Jid& device = checks->devices[index];
    const auto address = corvana_signal::ProtocolAddress::from_jid(device);
    auto found = co_await checks->cache->has_session(address, *checks->store);
    if (!found) {
        log::warn(sessions::log_target, "Failed to check session for {}: {}", device.to_string(),
                  found.error().to_string());
        checks->outcomes.emplace_back(device, SessionCheckOutcome::CheckFailed);
        co_return;
    }
    checks->outcomes.emplace_back(
        device, *found ? SessionCheckOutcome::HasSession : SessionCheckOutcome::NeedsSession);
}

}  // namespace

Task<std::expected<void, SessionError>> Client::establish_sessions(std::vector<Jid> devices) {
    std::vector<Jid> current = std::move(devices);
    std::size_t attempts = 0;
    for (;;) {
        if (attempts == sessions::max_attempts) {
            co_return std::unexpected(
                SessionError{SessionError::Abandoned{current.size(), sessions::max_attempts}});
        }
        ++attempts;
        auto attempt = co_await establish_sessions_attempt(std::move(current));
        if (!attempt) co_return std::unexpected(std::move(attempt.error()));
        if (attempt->empty()) co_return std::expected<void, SessionError>{};
        // What the abandoning callers built must be durable before we look again.
        ClientStoreAdapter adapter(*this);
        auto flushed = co_await adapter.flush_and_commit_drain();
        if (!flushed)
            co_return std::unexpected(
                SessionError{SessionError::Flush{std::move(flushed.error())}});
        current = std::move(*attempt);
    }
}

Task<std::expected<std::vector<Jid>, SessionError>> Client::establish_sessions_attempt(
    std::vector<Jid> devices) {
    std::vector<Jid> remaining;
    remaining.reserve(devices.size());
    {
        // A table that is busy only sends the device on to the check.
        corvana_signal::ProtocolAddress address;
        for (Jid& device : devices) {
            address.write_jid(device);
            if (signal_cache_->try_has_session(address) == 1) continue;
            remaining.push_back(std::move(device));
        }
    }
    if (remaining.empty()) co_return std::vector<Jid>{};

    auto claimed = inflight_sessions_.claim(remaining);
    std::optional<SessionError> failure;
    if (!claimed.owned.empty()) {
        auto checks = std::make_shared<SessionChecks>();
        checks->devices = claimed.owned;
        checks->cache = signal_cache_;
        checks->store = persistence_->backend();
        std::function<Task<void>(std::size_t)> job = [checks](std::size_t index) {
            return check_one_session(checks, index);
        };
        co_await sessions::for_each_bounded(checks->devices.size(), sessions::max_concurrent_checks,
                                            std::move(job));
        std::vector<Jid> present;
        std::vector<Jid> missing;
        for (auto& [device, outcome] : checks->outcomes) {
            if (outcome == SessionCheckOutcome::HasSession) present.push_back(device);
            if (outcome == SessionCheckOutcome::NeedsSession) missing.push_back(device);
        }
        claimed.claims.resolve(present);

        for (std::size_t start = 0; start < missing.size(); start += sessions::batch_size) {
            const std::size_t end = std::min(missing.size(), start + sessions::batch_size);
            std::vector<Jid> batch(missing.begin() + static_cast<std::ptrdiff_t>(start),
                                   missing.begin() + static_cast<std::ptrdiff_t>(end));
            auto built = co_await establish_session_batch(batch);
            if (!built) {
                failure = std::move(built.error());
                break;
            }
            // Done for the waiters even where no session came of it; a later call starts afresh.
            claimed.claims.resolve(batch);
        }
    }
    {
        // Whatever is still open is given up: failed checks, a failed batch and the rest.
        auto released = std::move(claimed.claims);
    }
    if (failure) co_return std::unexpected(std::move(*failure));
    auto abandoned =
        co_await sessions::wait_for_inflight_establishments(std::move(claimed.waiters));
    co_return abandoned;
}

}  // namespace corvana
