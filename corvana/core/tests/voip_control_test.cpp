#include <gtest/gtest.h>

#include "corvana_core/voip_control/control_gate.hpp"
#include "corvana_core/voip_control/group_snapshot.hpp"

namespace corvana_core::voip {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Channel;
using Outcome = GroupCallSnapshotOutcome;

Jid lid(std::string_view user, std::uint16_t device = 0) {
    return Jid(user, JidServer::Lid, 0, device);
}
Jid pn(std::string_view user, std::uint16_t device = 0) {
    return Jid(user, JidServer::Pn, 0, device);
}

TEST(DeriveSsrc, KnownAnswers) {
    // HKDF-SHA256 computed independently (Python's hmac and hashlib).
    struct Case {
        Jid device;
        std::uint32_t index;
        std::uint32_t ssrc;
    };
    const Case cases[] = {
        {lid("111"), 0, 1848953082u},
        {lid("111"), 2, 1899393414u},
        {lid("111"), 6, 1713576029u},
        {lid("111", 0), 0, 1848953082u},  // device 0 written as ":0" either way
        {pn("15551234", 3), 0, 677950661u},
        {pn("15551234", 3), 2, 2656122057u},
        {pn("15551234", 3), 6, 1715187050u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derive_ssrc("CALL1", c.device, c.index), c.ssrc)
            << c.device.to_string() << " " << c.index;
    }
    EXPECT_EQ(normalized_address_text(lid("111")), "111:0@lid");
    EXPECT_EQ(normalized_address_text(lid("111", 4)), "111:4@lid");
    EXPECT_EQ(normalized_address_text(pn("15551234")), "15551234@pn.ruvevidu.net");
}

GroupCallUser user(Jid jid, std::optional<Jid> user_pn, std::vector<GroupCallDevice> devices,
                   std::string state = "connected") {
    GroupCallUser u;
    u.jid = std::move(jid);
    u.user_pn = std::move(user_pn);
    u.devices = std::move(devices);
    u.state = std::move(state);
    return u;
}

GroupCallDevice device(Jid jid, std::optional<std::uint32_t> pid) {
    GroupCallDevice d;
    d.jid = std::move(jid);
    d.pid = pid;
    return d;
}

GroupCallSnapshot valid_snapshot(std::uint32_t transaction_id = 5) {
    GroupCallSnapshot s;
    s.call_id = "CALL1";
    s.call_creator = lid("100");
    s.media = "video";
    s.transaction_id = transaction_id;
    s.connected_limit = 8;
    s.users = {user(lid("100"), pn("1555"), {device(lid("100", 1), 1), device(pn("1555", 2), 2)}),
               user(lid("200"), std::nullopt, {device(lid("200"), 3)})};
    return s;
}

CallControlRecord record() {
    CallControlRecord r;
    r.call_id = "CALL1";
    r.call_creator = lid("100");
    return r;
}

TEST(ApplyGroupSnapshot, RefusesWhatIsNotValid) {
    struct Case {
        const char* why;
        std::function<void(GroupCallSnapshot&)> change;
        Outcome outcome;
    };
    const Case cases[] = {
        {"unchanged", [](GroupCallSnapshot&) {}, Outcome::Applied},
        {"other call id", [](GroupCallSnapshot& s) { s.call_id = "CALL2"; },
         Outcome::IdentityMismatch},
        {"other creator", [](GroupCallSnapshot& s) { s.call_creator = lid("101"); },
         Outcome::IdentityMismatch},
        {"transaction 0", [](GroupCallSnapshot& s) { s.transaction_id = 0; },
         Outcome::InvalidSnapshot},
        {"limit 0", [](GroupCallSnapshot& s) { s.connected_limit = 0; }, Outcome::InvalidSnapshot},
        {"limit 33", [](GroupCallSnapshot& s) { s.connected_limit = 33; },
         Outcome::InvalidSnapshot},
        {"limit 32", [](GroupCallSnapshot& s) { s.connected_limit = 32; }, Outcome::Applied},
        {"more connected than the limit", [](GroupCallSnapshot& s) { s.connected_limit = 1; },
         Outcome::InvalidSnapshot},
        {"33 users",
         [](GroupCallSnapshot& s) {
             for (int i = 0; i < 31; ++i)
                 s.users.push_back(user(lid(std::to_string(300 + i)), {}, {}, "invited"));
         },
         Outcome::InvalidSnapshot},
        {"32 users",
         [](GroupCallSnapshot& s) {
             for (int i = 0; i < 30; ++i)
                 s.users.push_back(user(lid(std::to_string(300 + i)), {}, {}, "invited"));
         },
         Outcome::Applied},
        {"media text", [](GroupCallSnapshot& s) { s.media = "screen"; }, Outcome::InvalidSnapshot},
        {"audio", [](GroupCallSnapshot& s) { s.media = "audio"; }, Outcome::Applied},
        {"relay of another transaction",
         [](GroupCallSnapshot& s) {
             s.relay.emplace();
             s.relay->transaction_id = 6;
         },
         Outcome::InvalidSnapshot},
        {"relay without a transaction", [](GroupCallSnapshot& s) { s.relay.emplace(); },
         Outcome::Applied},
        {"device of neither address",
         [](GroupCallSnapshot& s) { s.users[1].devices.push_back(device(lid("999", 1), 9)); },
         Outcome::InvalidSnapshot},
        {"pid 0", [](GroupCallSnapshot& s) { s.users[1].devices[0].pid = 0; },
         Outcome::InvalidSnapshot},
        {"pid twice", [](GroupCallSnapshot& s) { s.users[1].devices[0].pid = 1; },
         Outcome::InvalidSnapshot},
        {"device twice",
         [](GroupCallSnapshot& s) {
             s.users[1].devices.push_back(device(lid("200"), std::nullopt));
         },
         Outcome::InvalidSnapshot},
        {"user twice, through a device",
         [](GroupCallSnapshot& s) { s.users.push_back(user(lid("200", 4), {}, {}, "invited")); },
         Outcome::InvalidSnapshot},
        {"a phone number that is another user's",
         [](GroupCallSnapshot& s) { s.users[1].user_pn = pn("1555", 7); },
         Outcome::InvalidSnapshot},
        // Device 0 and no device are one address once normalised: their identifiers collide.
        {"one device under two spellings",
         [](GroupCallSnapshot& s) {
             s.users[1].devices = {device(lid("200"), 3),
                                   device(Jid("200", JidServer::Lid, 1, 0), 4)};
         },
         Outcome::InvalidSnapshot},
        {"devices without pid are not derived",
         [](GroupCallSnapshot& s) {
             s.users[1].devices.push_back(device(lid("200", 5), std::nullopt));
         },
         Outcome::Applied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = record();
        auto snapshot = valid_snapshot();
        c.change(snapshot);
        EXPECT_EQ(apply_group_snapshot(r, snapshot), c.outcome);
        EXPECT_EQ(r.current.has_value(), c.outcome == Outcome::Applied);
    }
}

TEST(ApplyGroupSnapshot, AgainstTheCurrentSnapshot) {
    auto r = record();
    auto first = valid_snapshot(5);
    first.group_jid = Jid::group("120363");
    ASSERT_EQ(apply_group_snapshot(r, first), Outcome::Applied);

    EXPECT_EQ(apply_group_snapshot(r, valid_snapshot(5)), Outcome::Stale);
    EXPECT_EQ(apply_group_snapshot(r, valid_snapshot(4)), Outcome::Stale);

    auto other_group = valid_snapshot(6);
    other_group.group_jid = Jid::group("999");
    EXPECT_EQ(apply_group_snapshot(r, other_group), Outcome::IdentityMismatch);
    EXPECT_EQ(r.current->transaction_id, 5u);

    ASSERT_EQ(apply_group_snapshot(r, valid_snapshot(6)), Outcome::Applied);
    EXPECT_EQ(r.current->transaction_id, 6u);
    EXPECT_EQ(r.current->group_jid, Jid::group("120363"));  // carried over
}

TEST(ApplyGroupSnapshot, TablesFollowTheSnapshot) {
    auto r = record();
    r.addresses = {pn("1555"), lid("200")};
    r.per_device = {{pn("1555"), 7}};
    ASSERT_EQ(apply_group_snapshot(r, valid_snapshot(5)), Outcome::Applied);
    EXPECT_EQ(r.addresses, (std::set<Jid>{lid("100"), lid("200")}));
    EXPECT_EQ(r.per_device, (std::map<Jid, std::uint32_t>{{lid("100"), 7}}));

    auto audio = valid_snapshot(6);
    audio.media = "audio";
    ASSERT_EQ(apply_group_snapshot(r, audio), Outcome::Applied);
    EXPECT_TRUE(r.per_device.empty());
}

struct GateFixture : ::testing::Test {
    std::pair<Channel<ControlEvent>::Sender, Channel<ControlEvent>::Receiver> control =
        Channel<ControlEvent>::make(8);
    std::pair<Channel<std::uint8_t>::Sender, Channel<std::uint8_t>::Receiver> side =
        Channel<std::uint8_t>::make(1);
    std::shared_ptr<ControlShared> shared = std::make_shared<ControlShared>();
    ControlGate gate{control.first, side.first, shared};

    std::vector<std::uint8_t> queued_tags() {
        std::vector<std::uint8_t> tags;
        while (auto e = control.second.try_receive()) tags.push_back(e->tag);
        return tags;
    }
    static ControlEvent orientation(std::uint8_t value, Jid who) {
        return {ControlEvent::participant_orientation, value, std::move(who), {}};
    }
};

TEST_F(GateFixture, LevelsMergeIntoOneNotice) {
    for (std::uint8_t level : {2, 5, 1})
        EXPECT_TRUE(gate.try_dispatch({ControlEvent::level_report, level}));
    EXPECT_EQ(queued_tags(), (std::vector<std::uint8_t>{ControlEvent::level_notice}));
    EXPECT_EQ(shared->level.load(), 6);
}

TEST_F(GateFixture, LevelWithTheChannelClosed) {
    control.second.close();
    EXPECT_FALSE(gate.try_dispatch({ControlEvent::level_report, 3}));
    EXPECT_EQ(shared->level.load(), 0);
    shared->level = 4;  // a notice was pending when the consumer went away
    EXPECT_FALSE(gate.try_dispatch({ControlEvent::level_report, 3}));
    EXPECT_EQ(shared->level.load(), 0);
}

TEST_F(GateFixture, SideReportsHaveTheirOwnChannel) {
    EXPECT_TRUE(gate.try_dispatch({ControlEvent::side_report, 7}));
    EXPECT_FALSE(gate.try_dispatch({ControlEvent::side_report, 8}));  // full
    EXPECT_EQ(side.second.try_receive().value(), 7);
    EXPECT_TRUE(queued_tags().empty());
}

TEST_F(GateFixture, OrientationsAreRecordedWithOneNotice) {
    for (int i = 0; i < 33; ++i)
        EXPECT_TRUE(gate.try_dispatch(orientation(1, lid(std::to_string(i)))));
    EXPECT_EQ(queued_tags(), (std::vector<std::uint8_t>{ControlEvent::orientation_notice}));
    auto& registry = shared->orientations;
    EXPECT_EQ(registry.by_participant.size(), 32u);
    EXPECT_EQ(registry.published_len, 32u);
    EXPECT_TRUE(registry.by_participant.contains(lid("32")));

    EXPECT_TRUE(gate.try_dispatch(orientation(3, lid("32"))));
    EXPECT_EQ(registry.by_participant.size(), 32u);
    EXPECT_EQ(registry.by_participant.at(lid("32")), 3);
    EXPECT_TRUE(queued_tags().empty());  // still dirty: no second notice
}

TEST_F(GateFixture, UndeliverableOrientationEmptiesTheRegistry) {
    control.second.close();
    EXPECT_FALSE(gate.try_dispatch(orientation(2, lid("1"))));
    EXPECT_TRUE(shared->orientations.by_participant.empty());
    EXPECT_EQ(shared->orientations.published_len, 0u);
    EXPECT_FALSE(shared->orientations.dirty.load());
}

TEST_F(GateFixture, OtherEventsAreQueuedOrDropped) {
    EXPECT_TRUE(gate.try_dispatch({20, 0, std::nullopt, "hello"}));
    auto e = control.second.try_receive();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "hello");
    control.second.close();
    EXPECT_FALSE(gate.try_dispatch({20, 0, std::nullopt, "lost"}));
}

TEST(ResidentSession, StatusGateAndTeardown) {
    auto session = ResidentSession::create();
    EXPECT_EQ(snapshot_resident_session(*session.status), ResidentStatus{});
    session.status->status.participants = 3;
    EXPECT_EQ(snapshot_resident_session(*session.status).participants, 3u);
    session.status->poisoned = true;
    EXPECT_EQ(snapshot_resident_session(*session.status), ResidentStatus{});

    ControlEvent event{ControlEvent::participant_orientation, 1, lid("1"), {}};
    EXPECT_FALSE(update_participant_locked(*session.status, session.gate, event));
    auto control = Channel<ControlEvent>::make(4);
    session.gate.emplace(control.first, session.side.first, std::make_shared<ControlShared>());
    EXPECT_TRUE(update_participant_locked(*session.status, session.gate, event));

    bool completed = false;
    session.on_complete = [&] { completed = true; };
    session.key = {1, 2, 3};
    tear_down(std::move(session));
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace corvana_core::voip
