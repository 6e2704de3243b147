#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

namespace {

constexpr std::string_view signal_flush_target = "corvana::signal_flush";

constexpr std::uint64_t flush_running = 1;
constexpr std::uint64_t flush_again = 2;

std::uint64_t word_generation(std::uint64_t word) {
    return word >> 2;
}

}  // namespace

void Client::request_signal_flush(std::uint64_t generation) {
    for (;;) {
        if (connection_generation() != generation) return;
        std::uint64_t word = signal_flush_word_.load(std::memory_order_acquire);
        if (word_generation(word) > generation) return;
        if (word_generation(word) == generation && (word & flush_running) != 0) {
            // The running task flushes once more after its current flush.
            if ((word & flush_again) != 0) return;
            if (signal_flush_word_.compare_exchange_weak(word, word | flush_again,
                                                         std::memory_order_acq_rel)) {
                return;
            }
            continue;
        }
        if (!signal_flush_word_.compare_exchange_weak(word, (generation << 2) | flush_running,
                                                      std::memory_order_acq_rel)) {
            continue;
        }
        if (client_shutdown_->has_fired()) {
            signal_flush_word_.store(generation << 2, std::memory_order_release);
            return;
        }
        runtime_.spawn_detached(signal_flush_task(weak_from_this(), runtime_, generation));
        return;
    }
}

Task<void> Client::signal_flush_task(std::weak_ptr<Client> weak, corvana_runtime::Runtime& runtime,
                                     std::uint64_t generation) {
    std::chrono::nanoseconds delay = signal_flush_first_delay;
    for (;;) {
        co_await runtime.sleep(delay);
        auto client = weak.lock();
        if (!client) co_return;

        std::expected<void, corvana_core::DrainError> flushed;
        {
            auto guard = co_await client->signal_flush_lock_.lock();
            if (client->connection_generation() != generation) co_return;
            // Requests made until now are covered by this flush; only later ones ask for another.
            std::uint64_t word = client->signal_flush_word_.load(std::memory_order_acquire);
            while (word_generation(word) == generation && (word & flush_again) != 0 &&
                   !client->signal_flush_word_.compare_exchange_weak(word, word & ~flush_again,
                                                                     std::memory_order_acq_rel)) {
            }
            ClientStoreAdapter adapter(*client);
            flushed = co_await adapter.flush_and_commit_drain();
        }

        auto& word_slot = client->signal_flush_word_;
        if (flushed) {
            delay = signal_flush_first_delay;
            std::uint64_t word = word_slot.load(std::memory_order_acquire);
            for (;;) {
                if (word_generation(word) != generation) co_return;
                // Running stays set only when a request came in meanwhile.
                const std::uint64_t next = (word & ~std::uint64_t{3}) | ((word & flush_again) >> 1);
                if (word_slot.compare_exchange_weak(word, next, std::memory_order_acq_rel)) break;
            }
            if ((word & flush_again) == 0) co_return;
            continue;
        }
        if (word_generation(word_slot.load(std::memory_order_acquire)) != generation) co_return;
        delay = std::min<std::chrono::nanoseconds>(delay * 2, signal_flush_max_delay);
        log::error(signal_flush_target, "Coalesced signal flush failed; retrying in {}: {}",
                   corvana_runtime::debug_duration(delay), flushed.error().to_string());
    }
}

}  // namespace corvana
