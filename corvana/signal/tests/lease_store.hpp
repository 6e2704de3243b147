#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal::test {

using Bytes = std::vector<std::uint8_t>;

// A session store in memory with the lease rules: one live checkout per address, a commit accepted
// only under the current generation and the live lease, and a busy lock that defers commits.
class LeaseStore final : public SessionStore {
  public:
    std::map<std::string, Bytes> stored;
    // Records are written and read as one generation of a cache, so no reservation fix-up runs.
    WriterGeneration writer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint64_t generation = 1;
    bool busy = false;  // the store's lock is held elsewhere
    std::vector<std::pair<std::string, SessionRecord>> queued;
    std::vector<std::shared_ptr<std::atomic<bool>>> queued_flags;

    struct Live {
        const void* lease;
        bool existed;
    };
    std::map<std::string, Live> live;

    void reset() {
        ++generation;
        live.clear();
    }

    SignalTask<std::optional<SessionRecord>> load_session(const ProtocolAddress& address) override {
        co_return read(address.to_string());
    }
    SignalTask<void> store_session(const ProtocolAddress& address, const SessionRecord& record) override {
        stored[address.to_string()] = record.serialize(writer);
        co_return SignalResult<void>{};
    }
    SignalTask<CheckoutGrant> checkout_session(const ProtocolAddress& address) override {
        co_return grant(address.to_string());
    }
    SignalResult<TryAnswer<CheckoutGrant>> try_checkout_session(const ProtocolAddress& address) override {
        if (busy) return TryAnswer<CheckoutGrant>(WouldBlock{});
        auto answer = grant(address.to_string());
        if (!answer) return std::unexpected(answer.error());
        return TryAnswer<CheckoutGrant>(std::move(*answer));
    }
    SignalTask<bool> contains_session(const ProtocolAddress& address) override {
        co_return stored.contains(address.to_string());
    }
    SignalResult<TryAnswer<bool>> try_contains_session(const ProtocolAddress& address) override {
        if (busy) return TryAnswer<bool>(WouldBlock{});
        return TryAnswer<bool>(stored.contains(address.to_string()));
    }
    SignalTask<void> store_session_owned(const ProtocolAddress& address, SessionRecord record) override {
        stored[address.to_string()] = record.serialize(writer);
        co_return SignalResult<void>{};
    }
    CommitOutcome try_commit_checkout(const ProtocolAddress& address, SessionRecord record,
                                      CheckoutLease lease, bool existed) override {
        if (!lease.identity) return CommitOutcome{CommitOutcome::NoLease{std::move(record)}};
        if (busy) {
            auto flag = std::make_shared<std::atomic<bool>>(false);
            queued.emplace_back(address.to_string(), std::move(record));
            queued_flags.push_back(flag);
            pending_leases.push_back({lease, existed});
            return CommitOutcome{CommitOutcome::Deferred{flag}};
        }
        if (!accept(address.to_string(), lease, existed)) return CommitOutcome{CommitOutcome::Conflict{}};
        stored[address.to_string()] = record.serialize(writer);
        return CommitOutcome{CommitOutcome::Committed{}};
    }
    void release_checkout(const ProtocolAddress& address, CheckoutLease lease) override {
        auto it = live.find(address.to_string());
        if (lease.generation == generation && it != live.end() && it->second.lease == lease.identity)
            live.erase(it);
    }
    corvana_runtime::Task<void> flush_pending_commits() override {
        busy = false;
        for (std::size_t i = 0; i < queued.size(); ++i) {
            if (!accept(queued[i].first, pending_leases[i].first, pending_leases[i].second)) continue;
            stored[queued[i].first] = queued[i].second.serialize(writer);
            queued_flags[i]->store(true);
        }
        queued.clear();
        queued_flags.clear();
        pending_leases.clear();
        co_return;
    }

  private:
    std::vector<std::pair<CheckoutLease, bool>> pending_leases;
    int next_lease_ = 0;
    std::vector<std::unique_ptr<int>> leases_;

    std::optional<SessionRecord> read(const std::string& key) {
        auto it = stored.find(key);
        if (it == stored.end()) return std::nullopt;
        return *SessionRecord::deserialize(it->second, writer);
    }
    bool accept(const std::string& key, CheckoutLease lease, bool existed) {
        auto it = live.find(key);
        if (lease.generation != generation || it == live.end() || it->second.lease != lease.identity ||
            it->second.existed != existed)
            return false;
        live.erase(it);
        return true;
    }
    SignalResult<CheckoutGrant> grant(const std::string& key) {
        if (live.contains(key))
            return std::unexpected(SignalProtocolError{
                SignalProtocolError::InvalidState{"checkout_session", "session is already checked out"}});
        leases_.push_back(std::make_unique<int>(++next_lease_));
        const CheckoutLease lease{leases_.back().get(), generation};
        auto record = read(key);
        live[key] = Live{lease.identity, record.has_value()};
        if (record) return CheckoutGrant{CheckoutGrant::Found{std::move(*record), lease}};
        return CheckoutGrant{CheckoutGrant::Absent{lease}};
    }
};

}  // namespace corvana_signal::test
