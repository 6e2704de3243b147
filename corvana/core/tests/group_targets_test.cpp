#include "corvana_core/send/group_targets.hpp"

#include <gtest/gtest.h>

#include "mivo_test_service/log_capture.hpp"

namespace corvana_core::send {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::log::Level;

TEST(GroupDeviceQueryTargets, MappedLidsBecomeTheirPhoneNumbersInPlace) {
    mivo_test_service::LogCapture log;
    const Jid mapped_lid("111", JidServer::Lid);
    const Jid unmapped_lid("222", JidServer::Lid);
    const Jid phone("333", JidServer::Pn);
    const Jid mapped_phone("999", JidServer::Pn);
    // Sorted by LID user text.
    const std::vector<LidMapping> mapping = {
        {"000", Jid("1", JidServer::Pn)}, {"111", mapped_phone}, {"444", Jid("4", JidServer::Pn)}};
    // A phone-number participant whose user happens to be a mapped LID user stays.
    const Jid lookalike("111", JidServer::Pn);

    const std::vector<Jid> participants = {unmapped_lid, mapped_lid, phone, lookalike};
    EXPECT_EQ(group_device_query_targets(participants, mapping),
              (std::vector<Jid>{unmapped_lid, mapped_phone, phone, lookalike}));

    // One record per substitution, naming both addresses in their log-safe forms.
    const auto expected = fmt::format("Using phone number {} for LID {} device query",
                                      mapped_phone.fmt_redacted(), mapped_lid.fmt_redacted());
    EXPECT_EQ(log.count(Level::Debug, expected), 1u);
    EXPECT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].target, "corvana_core::send::group");
}

TEST(GroupDeviceQueryTargets, EmptyMappingChangesNothing) {
    const std::vector<Jid> participants = {Jid("1", JidServer::Lid), Jid("2", JidServer::Pn)};
    EXPECT_EQ(group_device_query_targets(participants, {}), participants);
    EXPECT_TRUE(group_device_query_targets({}, {}).empty());
}

}  // namespace
}  // namespace corvana_core::send
