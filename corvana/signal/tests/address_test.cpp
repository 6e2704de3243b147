#include "corvana_signal/address.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_binary/jid.hpp"

namespace corvana_signal {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

TEST(ProtocolAddress, NamesFromAddresses) {
    struct Case {
        const char* why;
        Jid jid;
        std::string_view text;
    };
    const Case cases[] = {
        {"device 0 has no device part", Jid("15551234", JidServer::Pn),
         "15551234@legacy.ruvevidu.net.0"},
        {"device 5", Jid("15551234", JidServer::Pn, 0, 5), "15551234:5@legacy.ruvevidu.net.0"},
        {"five digits", Jid("1", JidServer::Lid, 0, 65535), "1:65535@lid.0"},
        {"the agent is never written", Jid("1", JidServer::Hosted, 7, 2), "1:2@hosted.0"},
        {"groups keep their domain", Jid::group("120363"), "120363@group.ruvevidu.net.0"},
        {"hosted LID", Jid("9", JidServer::HostedLid), "9@hosted.lid.0"},
        {"empty user", Jid("", JidServer::Lid), "@lid.0"},
        {"empty user with a device", Jid("", JidServer::Lid, 0, 3), ":3@lid.0"},
        {"interop", Jid("42", JidServer::Interop), "42@interop.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto address = ProtocolAddress::from_jid(c.jid);
        EXPECT_EQ(address.text(), c.text);
        EXPECT_EQ(address.name(), c.text.substr(0, c.text.size() - 2));
        EXPECT_EQ(address.device_id(), DeviceId{0});
        EXPECT_EQ(ProtocolAddress::jid_address_text(c.jid), c.text);
        EXPECT_EQ(fmt::format("{}", address), c.text);
    }
}

TEST(ProtocolAddress, RefillKeepsTheDeviceIdAndTheHeapBuffer) {
    ProtocolAddress address("x", DeviceId{7});
    address.write_jid(Jid("123", JidServer::Lid, 0, 2));
    EXPECT_EQ(address.text(), "123:2@lid.7");
    EXPECT_EQ(address.name(), "123:2@lid");
    EXPECT_EQ(address.device_id(), DeviceId{7});

    // 45 bytes of name plus ".0" fill the inline room exactly; one more byte moves to the heap.
    const std::string user45(45 - 4, '1');  // user + "@lid"
    auto fits = ProtocolAddress::from_jid(Jid(user45, JidServer::Lid));
    EXPECT_EQ(fits.name().size(), 45u);
    EXPECT_EQ(fits.text().size(), 47u);
    EXPECT_FALSE(fits.buf().on_heap());

    auto spills = ProtocolAddress::from_jid(Jid(user45 + "1", JidServer::Lid));
    EXPECT_TRUE(spills.buf().on_heap());
    EXPECT_EQ(spills.text(), user45 + "1@lid.0");

    spills.write_jid(Jid("5", JidServer::Lid));
    EXPECT_TRUE(spills.buf().on_heap());
    EXPECT_EQ(spills.text(), "5@lid.0");
    EXPECT_EQ(spills.name(), "5@lid");
    EXPECT_EQ(spills, ProtocolAddress::from_jid(Jid("5", JidServer::Lid)));
}

TEST(ProtocolAddress, DebugFormAndDisplayWidth) {
    const auto address = ProtocolAddress::from_jid(Jid("123", JidServer::Lid));
    EXPECT_EQ(address.debug_string(),
              R"(ProtocolAddress { buf: "123@lid.0", name_len: 7, device_id: DeviceId(0) })");
    EXPECT_EQ(fmt::format("[{:>11}]", address), "[  123@lid.0]");
}

TEST(ProtocolAddress, LogTagHidesTheNameAndIgnoresTheDeviceId) {
    const ProtocolAddress a("15551234@legacy.ruvevidu.net", DeviceId{0});
    const ProtocolAddress b("15551234@legacy.ruvevidu.net", DeviceId{9});
    const ProtocolAddress c("15551235@legacy.ruvevidu.net", DeviceId{0});
    const std::string tag = a.log_tag();
    ASSERT_EQ(tag.size(), 21u);
    EXPECT_EQ(tag.substr(0, 5), "addr#");
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 5), std::string::npos);
    EXPECT_EQ(tag.find("15551234"), std::string::npos);
    EXPECT_EQ(b.log_tag(), tag);
    EXPECT_NE(c.log_tag(), tag);
}

TEST(SenderKeyName, GroupThenSenderAddress) {
    const auto sender = ProtocolAddress::from_jid(Jid("77", JidServer::Lid, 0, 4));
    const auto key = SenderKeyName::from_group_and_address(Jid::group("120363"), sender);
    EXPECT_EQ(key.text(), "120363@group.ruvevidu.net:77:4@lid.0");
    EXPECT_EQ(key.group_id(), "120363@group.ruvevidu.net");
    EXPECT_EQ(key.sender(), "77:4@lid.0");
}

TEST(SignalCache, AddressUserPrefix) {
    struct Case {
        std::string_view text, prefix;
    };
    const Case cases[] = {
        {"12345:7@lid.0", "12345"},
        {"12345@lid.0", "12345"},
        {"no-separators", "no-separators"},
        {"@lid.0", ""},
        {":3@lid.0", ""},
        {"ünï:1@lid", "ünï"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signal_cache::address_user_prefix(c.text), c.prefix) << c.text;
}

}  // namespace
}  // namespace corvana_signal
