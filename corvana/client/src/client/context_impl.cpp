#include "corvana/client.hpp"
#include "corvana/client/hooks.hpp"
#include "corvana_core/client/context.hpp"

namespace corvana {

using corvana_binary::Jid;
using corvana_core::ContextError;
using corvana_core::ContextResult;
using corvana_runtime::Task;

namespace {

ContextError gone() { return ContextError("client is gone"); }

// Every operation works on the client it was made for; once that is gone, they fail.
class ClientContextImpl final : public corvana_core::ClientContext {
public:
    explicit ClientContextImpl(std::weak_ptr<Client> client) : client_(std::move(client)) {}

    Task<ContextResult<std::vector<Jid>>> get_user_devices(std::vector<Jid> users) override {
        auto client = client_.lock();
        if (!client) co_return std::unexpected(gone());
        auto fetching = client->get_user_devices(std::move(users));
        co_return co_await std::move(fetching);
    }

    Task<ContextResult<corvana_core::PreKeyBundles>> fetch_prekeys(std::vector<Jid> devices) override {
        auto client = client_.lock();
        if (!client) co_return std::unexpected(gone());
        auto fetched = co_await fetch_bundles(client, std::move(devices));
        co_return fetched;
    }

    Task<ContextResult<corvana_core::PreKeyBundles>> fetch_prekeys_for_identity_check(
        std::vector<Jid> devices) override {
        auto client = client_.lock();
        if (!client) co_return std::unexpected(gone());
        auto fetched = co_await fetch_bundles(client, std::move(devices));
        co_return fetched;
    }

    Task<ContextResult<corvana_core::GroupDetails>> resolve_group_info(Jid group) override {
        auto client = client_.lock();
        if (!client) co_return std::unexpected(gone());
        co_return co_await client->hooks().features->resolve_group_info(*client, std::move(group));
    }

    Task<std::optional<std::string>> get_lid_for_phone(std::string phone_user) override {
        auto client = client_.lock();
        if (!client) co_return std::nullopt;
        auto finding = client->lid_pn_cache().get_lid_for_phone(std::move(phone_user));
        co_return co_await std::move(finding);
    }

    void notify_identity_change(Jid user) override {
        auto client = client_.lock();
        if (!client) return;
        client->runtime().spawn_detached(handle_identity_change(client, std::move(user)));
    }

    void record_metric(std::uint16_t kind, std::uint64_t count) override {
        if (auto client = client_.lock()) client->record_metric(kind, count);
    }

    Task<void> with_address_lock(std::string address, std::function<Task<void>()> step) override {
        std::shared_ptr<corvana_runtime::Mutex> lock;
        if (auto client = client_.lock()) {
            auto taking = client->store_locks().session_lock(std::move(address));
            lock = co_await std::move(taking);
        }
        // Without its client the step still runs: nobody else can hold the lock any more.
        if (!lock) {
            co_await step();
            co_return;
        }
        auto guard = co_await lock->lock();
        co_await step();
    }

private:
    // --- h29s: the client's own key fetch; bundles by device, failures as this interface's error
    static Task<ContextResult<corvana_core::PreKeyBundles>> fetch_bundles(std::shared_ptr<Client> client,
                                                                         std::vector<Jid> devices) {
        auto fetched = co_await client->fetch_prekey_bundles(
            std::move(devices), corvana_core::prekeys::PreKeyFetchReason::identity());
        if (!fetched) co_return std::unexpected(ContextError::from(std::move(fetched.error())));
        corvana_core::PreKeyBundles bundles;
        for (auto& [device, bundle] : fetched->bundles) bundles.emplace(device, std::move(bundle));
        co_return bundles;
    }

    // Keeps its own hold on the client for as long as the handling runs.
    static Task<void> handle_identity_change(std::shared_ptr<Client> client, Jid user) {
        co_await client->hooks().registry->handle_local_identity_change(*client, std::move(user));
    }

    std::weak_ptr<Client> client_;
};

}  // namespace

void Client::record_metric(std::uint16_t kind, std::uint64_t count) {
    if (count == 0) return;
    const auto counter = corvana_core::metric_counter(kind);
    if (!counter) return;
    connection_stats_->metrics[*counter].fetch_add(count, std::memory_order_relaxed);
}

std::shared_ptr<corvana_core::ClientContext> Client::context() {
    return std::make_shared<ClientContextImpl>(weak_from_this());
}

Task<void> RegistryHooks::handle_local_identity_change(Client&, Jid) { co_return; }

Task<ContextResult<corvana_core::GroupDetails>> FeatureHooks::resolve_group_info(Client&, Jid) {
    co_return std::unexpected(ContextError("group information is not available"));
}

}  // namespace corvana
