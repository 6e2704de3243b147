#include <gtest/gtest.h>

#include "corvana_core/voip_control/call_control.hpp"
#include "corvana_core/voip_control/call_records.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
namespace voip = corvana_core::voip;
namespace vc = corvana_core::voip_control;
using vc::CallControl;
using vc::CallQueue;
using vc::ControlInput;
using vc::SessionCommand;
using Bytes = std::vector<std::uint8_t>;

struct Session {
    std::shared_ptr<CallQueue<SessionCommand>> queue;
    std::shared_ptr<vc::SessionCompanion> companion = std::make_shared<vc::SessionCompanion>();
    int wakes = 0;

    explicit Session(std::shared_ptr<CallQueue<SessionCommand>> q) : queue(std::move(q)) {
        companion->wake = [this] { ++wakes; };
    }
    vc::SessionAttachment attachment() { return {queue, companion}; }
};

ControlInput payload(std::size_t size) {
    ControlInput input;
    input.tag = 12;
    input.bytes = Bytes(size, 1);
    return input;
}

ControlInput key_input(std::uint32_t generation) {
    ControlInput input;
    input.tag = 11;
    input.u32 = generation;
    input.bytes = Bytes(32, 7);
    return input;
}

voip::CallRecord record_with_key(std::uint32_t key) {
    voip::CallRecord r;
    r.call_key = key;
    return r;
}

TEST(CallControlAdmission, BudgetBoundary) {
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "submit_direct" : "submit");
        CallControl control;
        Session session(CallQueue<SessionCommand>::bounded(64));
        control.attach_session(session.attachment());
        auto send = [&](ControlInput in) { return direct ? control.submit_direct(std::move(in)) : control.submit(std::move(in)); };
        EXPECT_TRUE(send(payload(16344)));
        EXPECT_FALSE(send(payload(16345)));
        EXPECT_EQ(session.queue->len(), 1u);
        EXPECT_EQ(session.companion->peak_command_size.load(), 16344u);
        EXPECT_EQ(session.wakes, 1);
    }
    // A single-slot queue counts as one slot: the whole mebibyte.
    CallControl control;
    Session single(CallQueue<SessionCommand>::single_slot());
    control.attach_session(single.attachment());
    EXPECT_TRUE(control.submit(payload(1048576 - 40)));
    EXPECT_FALSE(control.submit(payload(1048576 - 39)));
}

TEST(CallControlAdmission, WithoutASession) {
    CallControl control;
    EXPECT_FALSE(control.submit(payload(1)));
    EXPECT_FALSE(control.submit_direct(payload(1)));
    EXPECT_TRUE(control.submit_record(record_with_key(1)));
    voip::CallRecord big;
    big.payload = Bytes(20000, 1);
    EXPECT_TRUE(control.would_admit(big, false));
    EXPECT_FALSE(control.would_admit(big, true));
    EXPECT_TRUE(control.would_admit(voip::CallRecord{}, true));
    EXPECT_EQ(control.footprint(), 0u);
}

TEST(CallControlKeys, HeldWhileNoSession) {
    CallControl control;
    EXPECT_FALSE(control.has_pending_key());
    EXPECT_TRUE(control.install_key(5, Bytes(32, 1), std::nullopt));
    EXPECT_TRUE(control.has_pending_key());
    const std::uint64_t held = control.footprint();
    EXPECT_GE(held, 32u);
    EXPECT_TRUE(control.install_key(5, Bytes(64, 2), std::nullopt));  // same generation: the first stays
    EXPECT_EQ(control.footprint(), held);
    EXPECT_TRUE(control.install_key(6, Bytes(64, 2), record_with_key(1)));
    EXPECT_GE(control.footprint(), 64u);
    control.shutdown(0);
    EXPECT_FALSE(control.has_pending_key());
    EXPECT_EQ(control.footprint(), 0u);
    // After shutdown keys are held as without a session; group commands are refused.
    EXPECT_FALSE(control.submit(payload(1)));
    EXPECT_TRUE(control.install_key(1, Bytes(1, 1), std::nullopt));
}

TEST(CallControlKeys, QueuedWithASession) {
    CallControl control;
    Session session(CallQueue<SessionCommand>::bounded(4));
    control.attach_session(session.attachment());
    EXPECT_TRUE(control.install_key(3, Bytes(32, 1), record_with_key(9)));
    EXPECT_TRUE(control.install_key(4, Bytes(32, 1), std::nullopt));
    EXPECT_FALSE(control.has_pending_key());
    auto first = session.queue->try_pop();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<SessionCommand::KeyWithRecord>(first->form));
    auto second = session.queue->try_pop();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<SessionCommand::Key>(second->form));
}

TEST(SessionEnqueue, DisplacementKeepsKeysAndTheSameCall) {
    vc::SessionCompanion companion;
    auto generation_of = [](const std::optional<SessionCommand>& c) { return c ? c->generation() : std::nullopt; };

    // A newer payload displaces an older key: the key goes back, the payload behind it is dropped.
    auto queue = CallQueue<SessionCommand>::bounded(2);
    ASSERT_TRUE(vc::enqueue_session_command(*queue, companion, *vc::to_session_command(key_input(7))));
    ASSERT_TRUE(vc::enqueue_session_command(*queue, companion, *vc::to_session_command(payload(1))));
    ASSERT_TRUE(vc::enqueue_session_command(*queue, companion, *vc::to_session_command(payload(2))));
    EXPECT_EQ(queue->len(), 2u);
    auto a = queue->try_pop();
    auto b = queue->try_pop();
    EXPECT_EQ(std::get<SessionCommand::Payload>(a->form).declared_size, 2u);
    EXPECT_EQ(generation_of(b), 7u);

    // A newer key generation wins over an older one.
    auto keys = CallQueue<SessionCommand>::single_slot();
    ASSERT_TRUE(vc::enqueue_session_command(*keys, companion, *vc::to_session_command(key_input(1))));
    ASSERT_TRUE(vc::enqueue_session_command(*keys, companion, *vc::to_session_command(key_input(2))));
    EXPECT_EQ(keys->len(), 1u);
    EXPECT_EQ(generation_of(keys->try_pop()), 2u);

    // A record for the same call goes back once.
    auto calls = CallQueue<SessionCommand>::bounded(2);
    ControlInput same;
    same.tag = 9;
    same.record = record_with_key(42);
    ASSERT_TRUE(vc::enqueue_session_command(*calls, companion, *vc::to_session_command(same)));
    ASSERT_TRUE(vc::enqueue_session_command(*calls, companion, *vc::to_session_command(payload(1))));
    ASSERT_TRUE(vc::enqueue_session_command(*calls, companion, *vc::to_session_command(same)));
    EXPECT_EQ(calls->len(), 2u);
    EXPECT_EQ(calls->try_pop()->record()->call_key, 42u);
    EXPECT_EQ(calls->try_pop()->record()->call_key, 42u);

    // A full queue of newer keys does not spin.
    auto full = CallQueue<SessionCommand>::bounded(3);
    for (std::uint32_t g : {10u, 11u, 12u})
        ASSERT_TRUE(vc::enqueue_session_command(*full, companion, *vc::to_session_command(key_input(g))));
    EXPECT_TRUE(vc::enqueue_session_command(*full, companion, *vc::to_session_command(payload(1))));
    EXPECT_EQ(full->len(), 3u);

    auto closed = CallQueue<SessionCommand>::unbounded();
    closed->close();
    EXPECT_FALSE(vc::enqueue_session_command(*closed, companion, *vc::to_session_command(payload(1))));
}

TEST(CallControlInput, Conversion) {
    voip::CallRecord record = record_with_key(3);
    record.payload = Bytes(10, 1);
    ControlInput in;
    in.tag = 10;
    in.u32 = 8;
    in.bytes = Bytes(5, 2);
    in.record = record;
    auto command = vc::to_session_command(in);
    ASSERT_TRUE(command);
    const auto& form = std::get<SessionCommand::KeyWithRecord>(command->form);
    EXPECT_EQ(*form.record, record);
    EXPECT_NE(form.record.get(), &*in.record);
    EXPECT_EQ(command->estimated_size(), 5 + voip::record_weight(record) + sizeof(voip::CallRecord));
    in.tag = 11;
    EXPECT_EQ(vc::to_session_command(in)->estimated_size(), 5u);
    in.tag = 3;
    EXPECT_FALSE(vc::to_session_command(in));
}

TEST(CallControlLocal, OrientationUpdatesAndEvents) {
    CallControl control;
    ControlInput change;
    change.tag = 5;
    change.byte = 2;
    EXPECT_FALSE(control.submit(change));  // no attachment
    vc::OrientationAttachment orientation{CallQueue<vc::OrientationUpdate>::bounded(8),
                                          CallQueue<std::uint8_t>::bounded(8), std::make_shared<vc::OrientationMap>()};
    control.attach_orientation(orientation);
    struct Case {
        std::uint8_t tag;
        bool flag;
        bool with_address;
        std::uint8_t kind;
    };
    const Case cases[] = {{0, false, false, 2}, {13, true, false, 3}, {1, true, false, 6}, {1, false, false, 4},
                          {2, false, false, 5}, {3, false, false, 7},  {4, false, false, 8}, {5, false, true, 10},
                          {5, false, false, 9}, {6, false, false, 0},  {7, false, false, 1}};
    for (const Case& c : cases) {
        ControlInput in;
        in.tag = c.tag;
        in.flag = c.flag;
        if (c.with_address) in.address = Jid("1", JidServer::Lid);
        EXPECT_TRUE(control.submit_direct(in));
        EXPECT_EQ(orientation.updates->try_pop()->kind, c.kind) << int(c.tag);
    }
    ControlInput event;
    event.tag = 8;
    event.bytes = {1, 2};
    EXPECT_TRUE(control.submit(event));
    EXPECT_EQ(control.events()->try_pop()->payload, (Bytes{1, 2}));
    control.shutdown(0);
    EXPECT_FALSE(control.submit(event));
    EXPECT_FALSE(control.submit_direct(change));
    EXPECT_EQ(control.events(), nullptr);
}

TEST(CallControlFootprint, CountsQueues) {
    CallControl control;
    Session session(CallQueue<SessionCommand>::bounded(8));
    control.attach_session(session.attachment());
    EXPECT_EQ(control.footprint(), 0u);
    ASSERT_TRUE(control.submit(payload(100)));
    ASSERT_TRUE(control.submit(payload(10)));
    EXPECT_EQ(control.footprint(), 2u * (100 + 40));

    CallControl local;
    vc::OrientationAttachment orientation{CallQueue<vc::OrientationUpdate>::bounded(8),
                                          CallQueue<std::uint8_t>::bounded(8), std::make_shared<vc::OrientationMap>()};
    local.attach_orientation(orientation);
    EXPECT_EQ(local.footprint(), 0u);
    orientation.signals->try_push(1);
    ControlInput change;
    change.tag = 2;
    ASSERT_TRUE(local.submit(change));
    EXPECT_EQ(local.footprint(), 1 + sizeof(vc::OrientationUpdate));
    orientation.map->by_participant[std::string(30, 'p')] = 1;
    const std::uint64_t slots = orientation.map->by_participant.bucket_count();
    EXPECT_EQ(local.footprint(), 1 + sizeof(vc::OrientationUpdate) +
                                     slots * (sizeof(std::pair<const std::string, std::uint8_t>) + 1) + 30);
}

TEST(CallControlUpdates, ChangedNoticeSurvivesDisplacement) {
    struct Case {
        std::shared_ptr<CallQueue<voip::RegistryUpdate>> channel;
        bool answer;
    };
    Case cases[] = {{CallQueue<voip::RegistryUpdate>::single_slot(), false},
                    {CallQueue<voip::RegistryUpdate>::bounded(2), true}};
    for (Case& c : cases) {
        CallControl control(std::make_shared<voip::LockedStatus>(), c.channel);
        const std::size_t fill = c.channel->kind() == CallQueue<voip::RegistryUpdate>::Kind::SingleSlot ? 1 : 2;
        ASSERT_TRUE(control.push_update({voip::RegistryUpdate::changed_kind, {}, {}, {}}));
        for (std::size_t i = 1; i < fill; ++i) ASSERT_TRUE(control.push_update({1, {}, {}, {}}));
        EXPECT_EQ(control.push_update({2, {}, {}, std::string(40, 'k')}), c.answer);
        bool changed_kept = false;
        while (auto u = control.subscribe()->try_pop()) changed_kept |= u->kind == voip::RegistryUpdate::changed_kind;
        EXPECT_TRUE(changed_kept);
    }
    // Over the budget: a bounded channel of 64 gives each update 16 KiB.
    CallControl control;
    voip::RegistryUpdate big{1, voip::CallEntry{}, {}, {}};
    big.entry->bytes.reserve(20000);
    EXPECT_FALSE(control.push_update(std::move(big)));
    control.shutdown(0);
    EXPECT_FALSE(control.push_update({1, {}, {}, {}}));
}

TEST(CallControlState, SnapshotCopiesTheSharedRecord) {
    auto state = std::make_shared<voip::LockedStatus>();
    state->status = {3, 4, 5};
    CallControl control(state);
    EXPECT_EQ(control.snapshot(), (voip::ResidentStatus{3, 4, 5}));
}

TEST(CallControlShutdown, RunsTheRunnerCallback) {
    CallControl control;
    int done = 0;
    control.set_runner({[&] { ++done; }, std::make_shared<int>(1)});
    control.shutdown(0);
    control.shutdown(0);
    EXPECT_EQ(done, 1);
}

TEST(CallFootprints, PeerBlock) {
    voip::PeerBlock empty;
    empty.jid = Jid("123", JidServer::Pn);
    EXPECT_EQ(voip::peer_block_weight(empty), 0u);

    voip::PeerBlock block;
    block.first.reserve(10);
    block.second.reserve(5);
    block.jid = Jid(std::string(30, '1'), JidServer::Lid);
    block.items.reserve(3);
    block.items.push_back({Bytes(4, 0), std::string(25, 'x'), Jid(std::string(26, '2'), JidServer::Pn)});
    block.items.push_back({Bytes(), "short", std::nullopt});
    const std::uint64_t expected = block.first.capacity() + block.second.capacity() + 30 +
                                   block.items.capacity() * sizeof(voip::PeerItem) + block.items[0].bytes.capacity() +
                                   25 + 26;
    EXPECT_EQ(voip::peer_block_weight(block), expected);
}

TEST(CallFootprints, RecordsAndEntries) {
    voip::CallRecord record;
    EXPECT_EQ(voip::record_weight(record), 0u);
    record.call_id = Bytes(16, 1);
    record.relay.emplace();
    record.relay->relay_tokens = {Bytes(30, 1)};
    const std::uint64_t relay = voip::relay_weight(*record.relay);
    EXPECT_EQ(relay, record.relay->relay_tokens.capacity() * sizeof(Bytes) + record.relay->relay_tokens[0].capacity());
    EXPECT_EQ(voip::record_weight(record), record.call_id.capacity() + relay);

    voip::CallEntry entry;
    entry.record = record;
    EXPECT_EQ(voip::call_state_weight(entry), voip::record_weight(*entry.record));
    entry.addresses.insert(Jid("1", JidServer::Pn));
    EXPECT_GT(voip::call_state_weight(entry), voip::record_weight(*entry.record));

    voip::CallPeerEntry peer;
    peer.text = std::string(30, 't');
    peer.addresses = {Jid(std::string(40, '3'), JidServer::Pn)};
    EXPECT_EQ(voip::call_peer_weight(peer), 30 + peer.addresses.capacity() * sizeof(Jid) + 40);
}

TEST(WaitingRoomWipe, ZeroesWholeCapacity) {
    voip::WaitingRoomSecrets snapshot;
    snapshot.first = Bytes(8, 0xAA);
    snapshot.first.reserve(64);
    snapshot.second = Bytes(3, 0xBB);
    snapshot.first_list = {Bytes(5, 0xCC), Bytes(7, 0xDD)};
    snapshot.second_list.reserve(4);
    const std::uint8_t* storage = snapshot.first.data();
    const std::size_t capacity = snapshot.first.capacity();
    voip::wipe_waiting_room_snapshot(snapshot);
    EXPECT_TRUE(snapshot.first.empty());
    EXPECT_EQ(snapshot.first.data(), storage);  // kept until the snapshot itself is released
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(storage[i], 0) << i;
    EXPECT_TRUE(snapshot.first_list.empty());
    const auto* slots = reinterpret_cast<const std::uint8_t*>(snapshot.first_list.data());
    for (std::size_t i = 0; i < snapshot.first_list.capacity() * sizeof(Bytes); ++i) ASSERT_EQ(slots[i], 0) << i;
}

}  // namespace
