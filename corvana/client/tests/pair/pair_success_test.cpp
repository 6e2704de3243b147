// The end of linking: the server's pair-success checked against this device's keys, stored,
// countersigned and reported, and every way it can be refused.

#include <gtest/gtest.h>

#include "../handler_test_support.hpp"
#include "corvana/pair/pair_code_state.hpp"
#include "corvana/pair/pair_success.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "mivo_test_service/fake_phone.hpp"
#include "mivo_test_service/fake_service.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_core::EventKind;
using corvana_runtime::log::Level;
using mivo_test_service::FakePhone;
using Break = FakePhone::Break;
using Key32 = mivo_test_service::Key32;

struct PairSuccess : testing::HandlerFixture {
    FakePhone phone;

    Key32 identity() const { return made.persistence->device()->identity_key.public_key.bytes(); }
    Key32 adv() const { return made.persistence->device()->adv_secret_key; }
    void push(std::string_view id, Break spoil = Break::None) {
        dispatch(phone.pair_success(id, identity(), adv(), spoil));
    }
    // The QR rotation's stop channel, as a pair-device request leaves it.
    PairingSignal::Receiver install_stop() {
        auto [sender, receiver] = PairingSignal::make(1);
        runtime.block_on(
            client->replace_pairing_channel(Client::PairingSlot::Stop, std::move(sender)));
        return std::move(receiver);
    }
    const corvana_core::event::PairError* pair_error() const {
        return events->first<corvana_core::event::PairError>();
    }
};

TEST_F(PairSuccess, LinksTheDeviceAndCountersigns) {
    auto stop = install_stop();
    made.persistence->apply(corvana_core::DeviceChange{
        corvana_core::DeviceChange::SetPn{Jid("19990000001", JidServer::Pn)}});
    made.persistence->apply(
        corvana_core::DeviceChange{corvana_core::DeviceChange::SetPushName{"old"}});
    runtime.block_on(made.persistence->modify_device(
        [](corvana_core::Device& d) { d.server_has_prekeys = true; }));
    client->pair_code_state()->state.value =
        PairCodeState::Waiting{{1, 2}, "15550001234", "ABCDEFGH", {}, 0, 1};
    const auto generation_before = client->connection_generation();

    push("ps-1");
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(phone.check_device_sign(sent[0], "ps-1", identity()), "");

    const auto device = made.persistence->device();
    EXPECT_EQ(device->pn, phone.companion_device());
    EXPECT_EQ(device->lid, phone.options().lid);
    ASSERT_TRUE(device->account);
    EXPECT_EQ(device->account->account_signature_key,
              std::vector<std::uint8_t>(phone.account_key().public_key.bytes().begin(),
                                        phone.account_key().public_key.bytes().end()));
    EXPECT_TRUE(device->lid_migrated);
    EXPECT_FALSE(device->server_has_prekeys);
    EXPECT_EQ(device->push_name, "Corner Shop");
    EXPECT_TRUE(
        std::holds_alternative<PairCodeState::Completed>(client->pair_code_state()->state.value));
    EXPECT_TRUE(client->expects_disconnect());
    EXPECT_EQ(client->initial_sync_marker() & 1, 1u);
    EXPECT_GT(client->initial_sync_marker() >> 1, generation_before);
    EXPECT_TRUE(stop.try_receive().has_value());

    const auto* success = events->first<corvana_core::event::PairSuccess>();
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->identity.id, phone.companion_device());
    EXPECT_EQ(success->identity.lid, phone.options().lid);
    EXPECT_EQ(success->identity.business_name, "Corner Shop");
    EXPECT_EQ(success->identity.platform, "android");
    // Private addresses reach the info log only as fingerprints.
    EXPECT_EQ(logged(Level::Info, "Successfully paired " + phone.companion_device().to_string()),
              0u);
    for (const auto& line : log.lines()) {
        if (line.starts_with("debug") || line.starts_with("trace")) continue;
        EXPECT_EQ(line.find(phone.options().pn.user.view()), std::string::npos) << line;
    }
    EXPECT_EQ(logged(Level::Info, "Account 1:1-LID-migrated (pair-success client-props): true"),
              1u);
}

TEST_F(PairSuccess, IdentityCheckFailuresAreAnsweredAndChangeNothing) {
    struct Row {
        Break spoil;
        std::string code;
        std::string text;
        bool event;
    };
    const std::vector<Row> rows = {
        {Break::BadHmac, "401", "hmac-mismatch", true},
        {Break::BadSignature, "401", "signature-mismatch", true},
        {Break::ShortAccountKey, "401", "invalid-key", true},
        {Break::NoKeyIndex, "500", "internal-error", true},
        {Break::NoDeviceIdentity, "500", "internal-error", false},
        // No address of its own: refused rather than stored as linked to nobody.
        {Break::NoDeviceJid, "500", "internal-error", true},
        {Break::BadDeviceJid, "500", "internal-error", true},
    };
    auto stop = install_stop();
    const auto before = made.persistence->device();
    client->pair_code_state()->state.value =
        PairCodeState::Waiting{{9}, "15550001234", "ABCDEFGH", {}, 0, 1};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.spoil));
        events->events.clear();
        push("bad", row.spoil);
        const auto sent = written();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].attr_text("type"), "error");
        EXPECT_EQ(sent[0].attr_text("id"), "bad");
        const Node* error = sent[0].child_by_tag("error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->attr_text("code"), row.code);
        EXPECT_EQ(error->attr_text("text"), row.text);
        EXPECT_EQ(pair_error() != nullptr, row.event);
        EXPECT_EQ(events->first<corvana_core::event::PairSuccess>(), nullptr);
        EXPECT_EQ(made.persistence->device(), before);
        EXPECT_TRUE(
            std::holds_alternative<PairCodeState::Waiting>(client->pair_code_state()->state.value));
        EXPECT_FALSE(stop.try_receive().has_value());
        EXPECT_FALSE(client->expects_disconnect());
    }
    events->events.clear();
    push("hm", Break::BadHmac);
    written();
    ASSERT_NE(pair_error(), nullptr);
    EXPECT_EQ(
        pair_error()->error,
        "pairing crypto failed with code 401: hmac-mismatch (source: ADV signed-device-identity "
        "HMAC verification failed)");
    EXPECT_EQ(logged(Level::Error, "pair-success is missing device-identity"), 1u);
}

TEST_F(PairSuccess, WithoutRequestIdNothingIsAnswered) {
    Node stanza = phone.pair_success("x", identity(), adv());
    Node bare = testing::make_node(
        "iq", {{"from", mivo_test_service::stanzas::service_jid().to_string()}, {"type", "set"}},
        {*stanza.child_by_tag("pair-success")});
    dispatch(std::move(bare));
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(events->events.empty());
    EXPECT_EQ(logged(Level::Error, "Received pair-success without request ID"), 1u);
    EXPECT_FALSE(made.persistence->device()->pn);
}

TEST_F(PairSuccess, AnUnreadableLidAloneLeavesTheLidUnset) {
    push("l1", Break::BadLid);
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(phone.check_device_sign(sent[0], "l1", identity()), "");
    EXPECT_EQ(made.persistence->device()->pn, phone.companion_device());
    EXPECT_FALSE(made.persistence->device()->lid);
    ASSERT_NE(events->first<corvana_core::event::PairSuccess>(), nullptr);
    EXPECT_TRUE(events->first<corvana_core::event::PairSuccess>()->identity.lid.user.empty());
}

TEST_F(PairSuccess, HostedAccountContainerVerifiesWithItsPrefix) {
    push("h1", Break::HostedAccount);
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(phone.check_device_sign(sent[0], "h1", identity()), "");
}

TEST_F(PairSuccess, AFailedCountersignLeavesTheDeviceUnlinked) {
    made.persistence->apply(
        corvana_core::DeviceChange{corvana_core::DeviceChange::SetPushName{"before"}});
    runtime.block_on(made.persistence->modify_device([](corvana_core::Device& d) {
        d.server_has_prekeys = true;
        d.lid_migrated = false;
    }));
    const auto before = made.persistence->device();
    transport->fail = true;
    push("f1");
    const auto after = made.persistence->device();
    EXPECT_EQ(after->pn, before->pn);
    EXPECT_EQ(after->lid, before->lid);
    EXPECT_EQ(after->account, before->account);
    EXPECT_EQ(after->push_name, "before");
    EXPECT_TRUE(after->server_has_prekeys);
    EXPECT_FALSE(after->lid_migrated);
    // Saved that way too.
    EXPECT_FALSE(made.persistence->is_dirty());
    ASSERT_TRUE(made.backend->device);
    EXPECT_EQ(made.backend->device->pn, before->pn);
    EXPECT_EQ(events->first<corvana_core::event::PairSuccess>(), nullptr);
    ASSERT_NE(pair_error(), nullptr);
    EXPECT_TRUE(pair_error()->error.starts_with("failed to send pair-device-sign: "))
        << pair_error()->error;
    EXPECT_FALSE(client->expects_disconnect());
    EXPECT_EQ(client->initial_sync_marker() & 1, 1u);  // as the client was built
}

TEST_F(PairSuccess, RelinkingTheSameNumberKeepsTheMigrationFlagUnlessSet) {
    struct Row {
        std::optional<bool> props;
        bool stored;
        bool expected;
        bool logged;
    };
    const std::vector<Row> rows = {
        {std::nullopt, true, true, false},
        {false, true, true, false},
        {true, false, true, true},
    };
    for (const auto& row : rows) {
        FakePhone::Options options;
        options.lid_migrated = row.props;
        phone = FakePhone(options);
        made.persistence->apply(corvana_core::DeviceChange{
            corvana_core::DeviceChange::SetPn{phone.companion_device(3)}});
        made.persistence->apply(
            corvana_core::DeviceChange{corvana_core::DeviceChange::SetLidMigrated{row.stored}});
        const auto logs_before =
            logged(Level::Info, "Account 1:1-LID-migrated (pair-success client-props): true") +
            logged(Level::Info, "Account 1:1-LID-migrated (pair-success client-props): false");
        push("r");
        written();
        EXPECT_EQ(made.persistence->device()->lid_migrated, row.expected);
        const auto logs_after =
            logged(Level::Info, "Account 1:1-LID-migrated (pair-success client-props): true") +
            logged(Level::Info, "Account 1:1-LID-migrated (pair-success client-props): false");
        EXPECT_EQ(logs_after - logs_before, row.logged ? 1u : 0u);
    }
}

TEST_F(PairSuccess, TheMarkerMovesBeyondTheConnectionGeneration) {
    // Built with the marker at generation 0; the connection is further on.
    for (int i = 0; i < 5; ++i) ClientTestAccess::advance_generation(*client);
    const auto generation = client->connection_generation();
    ASSERT_GT(generation, client->initial_sync_marker() >> 1);
    client->arm_initial_sync_marker();
    EXPECT_EQ(client->initial_sync_marker(), ((generation + 1) << 1) | 1);
    const auto first = client->initial_sync_marker();
    client->arm_initial_sync_marker();
    EXPECT_EQ(client->initial_sync_marker(), (((first >> 1) + 1) << 1) | 1);
}

}  // namespace
}  // namespace corvana
