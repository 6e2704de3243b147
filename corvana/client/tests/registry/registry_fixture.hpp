#pragma once

// A client over the in-memory store, its connection to the scripted service up, the service's
// device directory installed, and the process clock on virtual time.

#include <memory>
#include <string>

#include "../service_link_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_signal/address.hpp"
#include "mivo_test_service/device_directory.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana::testing {

struct Registry : ServiceLink {
    using Jid = corvana_binary::Jid;
    using JidServer = corvana_binary::JidServer;
    using LearningSource = corvana_core::LearningSource;
    using User = mivo_test_service::DeviceDirectory::User;
    using Device = mivo_test_service::DeviceDirectory::Device;

    std::shared_ptr<mivo_test_service::DeviceDirectory> directory =
        mivo_test_service::DeviceDirectory::install(*service);
    mivo_test_service::LogCapture logs;

    static Jid pn(std::string_view user, std::uint16_t device = 0) {
        return Jid(user, JidServer::Pn, 0, device);
    }
    static Jid lid(std::string_view user, std::uint16_t device = 0) {
        return Jid(user, JidServer::Lid, 0, device);
    }

    mivo_test_service::MemoryBackend& store() { return *made.backend; }

    // Runs the task to its end while the service answers.
    template <class T>
    T run(corvana_runtime::Task<T> task) {
        auto pending = start(std::move(task));
        for (int i = 0; i < 32 && !pending.done(); ++i) pump();
        EXPECT_TRUE(pending.done());
        return std::move(pending.value());
    }
    void run(corvana_runtime::Task<void> task) {
        auto pending = start(std::move(task));
        for (int i = 0; i < 32 && !pending.done(); ++i) pump();
        EXPECT_TRUE(pending.done());
    }

    void learn(std::string_view lid_user, std::string_view pn_user,
               LearningSource source = LearningSource::Usync) {
        auto learned =
            run(client->add_lid_pn_mapping(std::string(lid_user), std::string(pn_user), source));
        ASSERT_TRUE(learned) << learned.error().to_string();
    }

    void stored_list(std::string user, std::vector<corvana_core::DeviceInfo> devices,
                     std::optional<std::uint32_t> raw_id = std::nullopt) {
        store().device_lists[user] =
            corvana_core::DeviceListRecord{user, std::move(devices), 1, {}, raw_id};
    }

    std::size_t warnings_starting(std::string_view prefix) const {
        std::size_t count = 0;
        for (const auto& record : logs.records())
            if (record.level == corvana_runtime::log::Level::Warn &&
                record.text.starts_with(prefix))
                ++count;
        return count;
    }
};

inline std::string address_text(const corvana_binary::Jid& jid) {
    return std::string(corvana_signal::ProtocolAddress::from_jid(jid).text());
}

}  // namespace corvana::testing
