#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_core/groups/group_requests.hpp"
#include "corvana_core/signal_cache/address_sets.hpp"
#include "corvana_core/voip_control/call_control_state.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

TEST(GroupRequests, Records) {
    const Jid group = Jid::group("120363");
    const Jid admin("7", JidServer::Lid);
    const auto invite = group_request::new_invite_accept(group, "CODE", 1700000000, admin);
    EXPECT_EQ(invite.code, "CODE");
    EXPECT_EQ(invite.group, group);
    EXPECT_EQ(invite.admin, admin);
    EXPECT_EQ(invite.expiration, 1700000000u);

    EXPECT_FALSE(group_request::for_jid_with(group, {}).image);
    EXPECT_EQ(group_request::for_jid_with(group, {1, 2}).image, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(group_request::for_jid(group).image);

    const std::vector<Jid> people = {Jid("1", JidServer::Lid), Jid("2", JidServer::Lid)};
    EXPECT_EQ(groups::participant_request(group, people).action, 0);
    EXPECT_EQ(groups::participant_request_alt(group, people).action, 1);
    EXPECT_EQ(groups::participant_request_alt(group, people).participants, people);
}

TEST(GroupRequestsDeathTest, EmptyImageIsAProgrammingError) {
    EXPECT_DEATH(group_request::with_image(Jid::group("1"), {}),
                 "image_data cannot be empty; use remove_group\\(\\) to delete");
}

TEST(ConnectText, OwnedTextChecksUtf8) {
    const std::vector<std::uint8_t> good = {'h', 0xC3, 0xA9};
    EXPECT_EQ(connect::owned_text(good).value(), "h\xC3\xA9");
    const std::vector<std::uint8_t> bad = {'h', 0xC3};
    ASSERT_FALSE(connect::owned_text(bad));
    EXPECT_EQ(connect::owned_text(bad).error().valid_up_to, 1u);
}

signal_cache::SharedText text(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

TEST(SignalCacheSets, RemovePublishesWhetherAnyIsLeft) {
    signal_cache::AddressSet set;
    set.texts.insert(text("1@lid.0"));
    set.texts.insert(text("2@lid.0"));
    set.non_empty = true;

    signal_cache::remove_address_entry(set, "3@lid.0");  // absent: unchanged, flag refreshed
    EXPECT_EQ(set.texts.size(), 2u);
    EXPECT_TRUE(set.non_empty);
    signal_cache::remove_address_entry(set, "1@lid.0");
    EXPECT_TRUE(set.non_empty);
    signal_cache::remove_address_entry(set, "2@lid.0");
    EXPECT_TRUE(set.texts.empty());
    EXPECT_FALSE(set.non_empty);

    set.non_empty = true;  // a stale flag is corrected even when nothing is removed
    signal_cache::remove_address_entry(set, "2@lid.0");
    EXPECT_FALSE(set.non_empty);
}

std::vector<std::string> names(const signal_cache::CandidateList& list) {
    std::vector<std::string> out;
    for (const auto& e : list.entries) out.push_back(*e);
    return out;
}

TEST(SignalCacheSets, PreferredCandidatesComeFirst) {
    signal_cache::CandidateList list{{}, 0, 2};
    EXPECT_FALSE(signal_cache::offer_candidate(list, text("a"), false));
    EXPECT_FALSE(signal_cache::offer_candidate(list, text("b"), false));
    EXPECT_FALSE(signal_cache::offer_candidate(list, text("c"), true));
    EXPECT_EQ(names(list), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(list.preferred, 1u);
    EXPECT_TRUE(signal_cache::offer_candidate(list, text("d"), true));
    EXPECT_EQ(names(list), (std::vector<std::string>{"c", "d"}));
    EXPECT_TRUE(signal_cache::offer_candidate(list, text("e"), true));
    EXPECT_EQ(names(list), (std::vector<std::string>{"c", "d"}));

    signal_cache::CandidateList room{{}, 0, 3};
    signal_cache::offer_candidate(room, text("x"), false);
    signal_cache::offer_candidate(room, text("y"), true);  // swapped in front of x
    EXPECT_EQ(names(room), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(room.entries.capacity(), 3u);
}

struct Registry;

// A call record whose drop takes the calls lock, as records that close channels may.
struct Record {
    Registry* registry = nullptr;
    std::optional<std::vector<std::uint8_t>> buffer;
    int* dropped = nullptr;
    Record() = default;
    Record(Registry* r, int* d) : registry(r), buffer(std::vector<std::uint8_t>{1}), dropped(d) {}
    Record(Record&& o) noexcept
        : registry(std::exchange(o.registry, nullptr)),
          buffer(std::move(o.buffer)),
          dropped(o.dropped) {}
    Record& operator=(Record&&) = delete;
    void clear_buffer() { buffer.reset(); }
    ~Record();
};

struct Registry {
    call_control::CallControlState<Record, std::string> state;
};

Record::~Record() {
    if (!registry) return;
    std::lock_guard lock(registry->state.calls_mutex);  // would deadlock if held by the reset
    ++*dropped;
}

TEST(CallControlState, ClearOnDisconnectDropsRecordsOutsideTheLock) {
    Registry registry;
    int dropped = 0;
    registry.state.calls.emplace("c1", Record(&registry, &dropped));
    registry.state.calls.emplace("c2", Record(&registry, &dropped));
    registry.state.entries = {"e1", "e2"};
    registry.state.call_ids = {"c1", "c2"};

    call_control::clear_on_disconnect(registry.state);
    EXPECT_EQ(dropped, 2);
    EXPECT_TRUE(registry.state.calls.empty());
    EXPECT_TRUE(registry.state.entries.empty());
    EXPECT_TRUE(registry.state.call_ids.empty());

    // Clearing empty state leaves it usable.
    call_control::clear_on_disconnect(registry.state);
    registry.state.call_ids.insert("c3");
    EXPECT_EQ(registry.state.call_ids.size(), 1u);
}

}  // namespace
}  // namespace corvana_core
