#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvana_core/devices/device_list.hpp"
#include "corvana_core/skdm/device_cache.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

TEST(CopyWithoutSelfAndHosted, DropsOwnDeviceAndHostedKeepsOrder) {
    const Jid own("111", JidServer::Pn, 0, 5);
    const std::vector<Jid> list{
        Jid("111", JidServer::Pn, 0, 0),    // own phone: kept
        Jid("222", JidServer::Pn, 0, 99),   // hosted device of another user
        Jid("111", JidServer::Pn, 0, 5),    // the sending device itself
        Jid("333", JidServer::Hosted, 0, 1),
        Jid("111", JidServer::Lid, 0, 5),   // same user text and device on LID: also self
        Jid("444", JidServer::HostedLid),
        Jid("222", JidServer::Pn, 0, 2),
    };
    const auto kept = devices::copy_without_self_and_hosted(list, own);
    EXPECT_EQ(kept, (std::vector<Jid>{Jid("111", JidServer::Pn), Jid("222", JidServer::Pn, 0, 2)}));
    EXPECT_EQ(list.size(), 7u);  // the input is untouched
    EXPECT_TRUE(devices::copy_without_self_and_hosted({}, own).empty());
}

struct Participants {
    std::vector<Jid> list;
};
struct Routing {
    int version = 0;
};

TEST(SkdmCacheEntryStaleReason, FirstDifferenceInFieldOrder) {
    using skdm::CacheOutcome;
    const auto first = std::make_shared<const Participants>();
    const auto second = std::make_shared<const Routing>();
    const Jid group("120363000000000001", JidServer::Group);
    const skdm::CacheEntry<Participants, Routing> entry{first, second, 7, group};

    const auto equal_copy = std::make_shared<const Participants>(*first);  // equal, another record
    const auto other_second = std::make_shared<const Routing>();
    struct Case {
        const char* what;
        std::shared_ptr<const Participants> first;
        std::shared_ptr<const Routing> second;
        std::uint64_t generation;
        Jid group;
        CacheOutcome outcome;
    };
    const Case cases[] = {
        {"nothing changed", first, second, 7, group, CacheOutcome::Fresh},
        {"equal contents in another record", equal_copy, second, 7, group, CacheOutcome::FirstInput},
        {"first input and generation changed", equal_copy, second, 8, group, CacheOutcome::FirstInput},
        {"second input", first, other_second, 8, group, CacheOutcome::SecondInput},
        {"generation", first, second, 8, group, CacheOutcome::Generation},
        {"group", first, second, 7, Jid("120363000000000002", JidServer::Group), CacheOutcome::Group},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(skdm::cache_entry_stale_reason(entry, c.first, c.second, c.generation, c.group), c.outcome);
    }
    EXPECT_EQ(static_cast<int>(CacheOutcome::Group), 5);
}

TEST(SkdmCacheEntryStaleReason, ReleasedInputNeverMatchesItsSuccessor) {
    auto first = std::make_shared<const Participants>();
    const auto second = std::make_shared<const Routing>();
    const Jid group("1", JidServer::Group);
    const skdm::CacheEntry<Participants, Routing> entry{first, second, 1, group};
    first.reset();  // the entry does not keep it alive
    EXPECT_TRUE(entry.first_input.expired());
    const auto successor = std::make_shared<const Participants>();
    EXPECT_EQ(skdm::cache_entry_stale_reason(entry, successor, second, 1, group),
              skdm::CacheOutcome::FirstInput);
}

}  // namespace
}  // namespace corvana_core
