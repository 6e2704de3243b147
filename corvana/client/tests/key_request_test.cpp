#include "corvana/appstate/key_request.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvana::appstate {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

const Jid primary("15550001111", JidServer::Pn);

Jid device(std::uint16_t number) {
    return primary.with_device(number);
}

TEST(AppStateKeyRequestTargets, OtherOwnDevicesOnceEach) {
    struct Case {
        std::string name;
        std::vector<Jid> devices;
        std::uint16_t own;
        std::vector<Jid> targets;
    };
    const Case cases[] = {
        {"devices 0, 5, 7 seen from 5",
         {device(7), device(0), device(5)},
         5,
         {device(0), device(7)}},
        {"listed twice",
         {device(7), device(0), device(5), device(0), device(7)},
         5,
         {device(0), device(7)}},
        // Entries take the primary's user and server: the list names own devices only.
        {"listed under the LID", {Jid("98765", JidServer::Lid, 0, 3)}, 5, {device(3)}},
        {"no list, primary is another device", {}, 5, {primary}},
        {"only this device listed", {device(5)}, 5, {primary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto targets = AppStateKeyRequest::targets(c.devices, c.own, primary);
        ASSERT_TRUE(targets) << to_string(targets.error());
        EXPECT_EQ(*targets, c.targets);
    }
}

TEST(AppStateKeyRequestTargets, NoPeerWhenThePrimaryIsThisDevice) {
    for (const std::vector<Jid>& devices : {std::vector<Jid>{}, std::vector<Jid>{device(0)}}) {
        auto targets = AppStateKeyRequest::targets(devices, 0, primary);
        ASSERT_FALSE(targets);
        EXPECT_EQ(targets.error(), AppStateKeyRequestError::NoPeerDevices);
        EXPECT_EQ(fmt::format("{}", targets.error()),
                  "no peer devices available for app-state key request");
        EXPECT_EQ(fmt::format("{:?}", targets.error()), "NoPeerDevices");
        EXPECT_FALSE(corvana_runtime::ErrorRef(targets.error()).source());
    }
}

}  // namespace
}  // namespace corvana::appstate
