#include <gtest/gtest.h>

#include "corvana_core/notification/notifications.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"
#include "mivo_test_service/bytes.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::BusinessUpdateKind;
using corvana_core::DeviceNotificationType;
namespace notification = corvana_core::notification;
namespace adv = corvana_core::adv;
using Attrs = std::vector<std::pair<corvana_binary::ShortString, std::string>>;

std::string pn(std::string_view user) { return Jid(user, JidServer::Pn).to_string(); }

Node note(std::string type, std::vector<Node> children, Attrs more = {}) {
    Attrs attrs{{"from", pn("123")}, {"type", type}, {"id", "n1"}, {"t", "1700"}};
    attrs.insert(attrs.end(), more.begin(), more.end());
    NodeBuilder b("notification");
    b.attrs(std::move(attrs));
    if (!children.empty()) b.children(std::move(children));
    return b.build();
}

TEST(BusinessNotification, HeadFailures) {
    struct Case {
        Node node;
        const char* error;
    };
    Case cases[] = {
        {NodeBuilder("message").attr("type", "business").build(), "expected <notification>, got <message>"},
        {note("devices", {}), "expected type='business'"},
        {NodeBuilder("notification").attr("type", "business").build(),
         "notification missing required 'from' attribute"},
        {note("business", {}, {{"t", "9223372036854775808"}}),
         "notification timestamp 9223372036854775808 exceeds i64::MAX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = notification::parse_business(c.node.as_ref());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    auto ok = notification::parse_business(note("business", {}, {{"t", "9223372036854775807"}}).as_ref());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->t, 9223372036854775807);
    EXPECT_EQ(ok->kind, BusinessUpdateKind::Other);
    EXPECT_EQ(ok->id, "n1");
}

TEST(BusinessNotification, Passes) {
    auto parse = [](std::vector<Node> kids) {
        auto r = notification::parse_business(note("business", std::move(kids)).as_ref());
        EXPECT_TRUE(r);
        return *r;
    };
    // A bare remove is passed over; the profile with a hash wins.
    auto a = parse({NodeBuilder("remove").build(), NodeBuilder("profile").attr("hash", "h1").build()});
    EXPECT_EQ(a.kind, BusinessUpdateKind::ProfileHash);
    EXPECT_EQ(a.hash, "h1");

    auto b = parse({NodeBuilder("product_catalog")
                        .children({NodeBuilder("collection").attr("id", "c1").build(),
                                   NodeBuilder("product")
                                       .children({NodeBuilder("id").string_content("p1").build()})
                                       .build()})
                        .build()});
    EXPECT_EQ(b.kind, BusinessUpdateKind::Products);
    EXPECT_EQ(b.product_ids, std::vector<std::string>{"p1"});
    EXPECT_TRUE(b.collection_ids.empty());

    auto c = parse({NodeBuilder("subscriptions")
                        .children({NodeBuilder("subscription").attr("id", "s").build()})
                        .build()});
    EXPECT_EQ(c.kind, BusinessUpdateKind::Other);

    auto d = parse({NodeBuilder("subscriptions")
                        .children({NodeBuilder("subscription")
                                       .attrs({{"id", "s"}, {"status", "on"},
                                               {"subscription_end_time", "18446744073709551615"},
                                               {"subscription_creation_time", "5"}})
                                       .build()})
                        .build()});
    EXPECT_EQ(d.kind, BusinessUpdateKind::Subscriptions);
    ASSERT_EQ(d.subscriptions.size(), 1u);
    EXPECT_FALSE(d.subscriptions[0].end_time);
    EXPECT_EQ(d.subscriptions[0].creation_time, 5);

    auto e = parse({NodeBuilder("verified_name").attrs({{"jid", pn("9")}, {"name", "Shop"}}).build()});
    EXPECT_EQ(e.kind, BusinessUpdateKind::VerifiedNameJid);
    EXPECT_EQ(e.jid, Jid("9", JidServer::Pn));
    EXPECT_EQ(e.verified_name->name, "Shop");

    auto f = parse({NodeBuilder("remove").attr("jid", pn("8")).build()});
    EXPECT_EQ(f.kind, BusinessUpdateKind::RemoveJid);
    auto g = parse({NodeBuilder("profile").build()});
    EXPECT_EQ(g.kind, BusinessUpdateKind::Profile);
}

Node key_index_list(const char* ts, std::vector<std::uint8_t> bytes = {}) {
    return NodeBuilder("key-index-list").attr("ts", ts).bytes(std::move(bytes)).build();
}

Node device(const Jid& j) { return NodeBuilder("device").attr_jid("jid", j).attr("key-index", "4").build(); }

TEST(DeviceNotification, OperationChoiceAndChecks) {
    Jid d1("123", JidServer::Pn, 0, 3);
    auto parse = [](std::vector<Node> kids) { return notification::parse_devices(note("devices", std::move(kids)).as_ref()); };

    // "remove" wins over an earlier "add".
    auto r = parse({NodeBuilder("add").children({key_index_list("5"), device(d1)}).build(),
                    NodeBuilder("remove").children({key_index_list("6"), device(d1)}).build()});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->operation.kind, DeviceNotificationType::Remove);
    EXPECT_EQ(r->operation.key_index_list->ts, 6);
    ASSERT_EQ(r->operation.devices.size(), 1u);
    EXPECT_EQ(r->operation.devices[0].jid, d1);
    EXPECT_EQ(r->operation.devices[0].key_index, 4u);

    struct Case {
        std::vector<Node> kids;
        const char* error;
    };
    Case failures[] = {
        {{}, "device notification missing required operation (add/remove/update)"},
        {{NodeBuilder("other").build()}, "device notification missing required operation (add/remove/update)"},
        {{NodeBuilder("remove").children({key_index_list("0"), device(d1)}).build()},
         "timestamp is required to handle device remove notification"},
        {{NodeBuilder("update").children({device(d1)}).build()}, "missing required attribute hash"},
        {{NodeBuilder("add").children({device(d1)}).build()}, "<key-index-list> child not found"},
        {{NodeBuilder("add").children({key_index_list("1")}).build()}, "<device> child not found"},
        {{NodeBuilder("add").children({key_index_list("abc"), device(d1)}).build()},
         "key-index-list missing required 'ts' attribute"},
        {{NodeBuilder("add")
              .children({key_index_list("1"), NodeBuilder("device").attr("key-index", "4294967296").attr_jid("jid", d1).build()})
              .build()},
         "device 'key-index' value 4294967296 exceeds u32::MAX"},
        {{NodeBuilder("add")
              .children({key_index_list("1"),
                         NodeBuilder("device").attr_jid("jid", d1).attr_jid("lid", Jid("7", JidServer::Lid, 0, 4)).build()})
              .build()},
         "device id mismatch between jid (3) and lid (4) attributes"},
    };
    for (auto& c : failures) {
        SCOPED_TRACE(c.error);
        auto f = parse(std::move(c.kids));
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().to_string(), c.error);
    }

    auto add_zero = parse({NodeBuilder("add").children({key_index_list("0"), device(d1)}).build()});
    ASSERT_TRUE(add_zero);
    EXPECT_EQ(add_zero->operation.kind, DeviceNotificationType::Add);

    auto update = parse({NodeBuilder("update").attr("hash", "H").children({device(d1)}).build()});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->operation.hash, "H");
    EXPECT_TRUE(update->operation.devices.empty());
    EXPECT_FALSE(update->operation.key_index_list);
}

TEST(KeyIndexListNode, Table) {
    struct Case {
        const char* ts;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"abc", {}, "key-index-list missing required 'ts' attribute"},
        {"9223372036854775808", {}, "key-index-list 'ts' value 9223372036854775808 exceeds i64::MAX"},
        {"9223372036854775807", {}, nullptr},
        {"1", {1, 2}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ts);
        auto r = adv::parse_key_index_list_node(key_index_list(c.ts, c.bytes));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->signed_list.has_value(), !c.bytes.empty());
        }
    }
    auto wrong = adv::parse_key_index_list_node(NodeBuilder("device").build());
    EXPECT_EQ(wrong.error().to_string(), "expected <key-index-list>, got <device>");
}

std::vector<std::uint8_t> signed_list(std::optional<std::uint32_t> raw_id, std::vector<std::uint32_t> valid,
                                      std::optional<std::uint32_t> current) {
    corvana_proto::ADVKeyIndexList details;
    details.raw_id = raw_id;
    details.timestamp = 99;
    details.valid_indexes = std::move(valid);
    details.current_index = current;
    corvana_proto::ADVSignedKeyIndexList list;
    list.details = corvana_proto::ADVKeyIndexList::encode_to_vec(details).value();
    list.account_signature = std::vector<std::uint8_t>(64, 1);
    return corvana_proto::ADVSignedKeyIndexList::encode_to_vec(list).value();
}

TEST(KeyIndexList, DecodeAndMembership) {
    auto list = adv::decode_key_index_list(signed_list(7, {1, 3}, 5));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->raw_id, 7u);
    EXPECT_EQ(list->timestamp, 99u);
    struct Case {
        std::uint32_t index;
        bool listed;
    };
    for (Case c : {Case{3, true}, Case{2, false}, Case{5, false}, Case{6, true}}) {
        EXPECT_EQ(adv::key_index_is_listed(list, c.index), c.listed) << c.index;
    }
    EXPECT_FALSE(adv::key_index_is_listed(std::nullopt, 1));
    EXPECT_FALSE(adv::decode_key_index_list(signed_list(std::nullopt, {1}, 1)));
    EXPECT_FALSE(adv::decode_key_index_list(std::vector<std::uint8_t>{0xFF}));
}

TEST(AdvMessages, Layout) {
    std::vector<std::uint8_t> details{0xAA, 0xBB};
    std::array<std::uint8_t, 32> key{};
    key.fill(0x11);
    std::array<std::uint8_t, 32> account{};
    account.fill(0x22);
    auto acc = adv::account_signature_message(details, key, false);
    ASSERT_EQ(acc.size(), 36u);
    EXPECT_EQ(acc[0], 0x06);
    EXPECT_EQ(acc[1], 0x00);
    EXPECT_EQ(acc[2], 0xAA);
    EXPECT_EQ(acc[35], 0x11);
    EXPECT_EQ(adv::account_signature_message(details, key, true)[1], 0x05);
    auto dev = adv::device_signature_message(acc, account, false);
    ASSERT_EQ(dev.size(), 68u);
    EXPECT_EQ(dev[1], 0x01);
    EXPECT_EQ(dev[67], 0x22);
    EXPECT_EQ(adv::device_signature_message(acc, account, true)[1], 0x06);
    EXPECT_EQ(acc[1], 0x00);  // the account message is not changed
}

// A signed device identity made with the real signer; the check must accept it and refuse every
// altered form.
struct SignedIdentity {
    corvana_signal::PrivateKey account_private;
    corvana_signal::PrivateKey device_private;
    std::array<std::uint8_t, 32> account_public;
    std::array<std::uint8_t, 32> device_public;

    SignedIdentity() {
        std::array<std::uint8_t, 32> a{}, d{};
        a.fill(0x31);
        d.fill(0x47);
        account_private = corvana_signal::PrivateKey(a);
        device_private = corvana_signal::PrivateKey(d);
        account_public = account_private.public_key().bytes();
        device_public = device_private.public_key().bytes();
    }

    std::vector<std::uint8_t> make(bool embed_account_key, std::size_t account_key_len = 32, bool hosted_device = false) {
        corvana_proto::ADVDeviceIdentity details;
        details.raw_id = 1;
        details.key_index = 2;
        auto details_bytes = corvana_proto::ADVDeviceIdentity::encode_to_vec(details).value();
        auto acc_msg = adv::account_signature_message(details_bytes, device_public, false);
        auto acc_sig = corvana_signal::xeddsa::sign(account_private, acc_msg, corvana_signal::system_rng());
        auto dev_msg = adv::device_signature_message(acc_msg, account_public, hosted_device);
        auto dev_sig = corvana_signal::xeddsa::sign(device_private, dev_msg, corvana_signal::system_rng());
        corvana_proto::ADVSignedDeviceIdentity record;
        record.details = details_bytes;
        if (embed_account_key) {
            std::vector<std::uint8_t> k(account_public.begin(), account_public.end());
            k.resize(account_key_len, 0);
            record.account_signature_key = k;
        }
        record.account_signature = std::vector<std::uint8_t>(acc_sig.begin(), acc_sig.end());
        record.device_signature = std::vector<std::uint8_t>(dev_sig.begin(), dev_sig.end());
        return corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(record).value();
    }
};

TEST(DeviceIdentitySignatures, Verdicts) {
    SignedIdentity s;
    Jid companion("1", JidServer::Pn, 0, 2);
    Jid hosted("1", JidServer::Pn, 0, 99);
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(true), s.device_public, std::nullopt, companion),
              adv::AdvVerdict::Valid);
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(false), s.device_public, s.account_public, companion),
              adv::AdvVerdict::Valid);
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(false), s.device_public, std::nullopt, companion),
              adv::AdvVerdict::NoAccountKey);
    // A 31-byte key in the record is invalid even when the caller knows the right one.
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(true, 31), s.device_public, s.account_public, companion),
              adv::AdvVerdict::Invalid);
    // Signed as an ordinary device, checked as a hosted one.
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(true), s.device_public, std::nullopt, hosted),
              adv::AdvVerdict::Invalid);
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(true, 32, true), s.device_public, std::nullopt, hosted),
              adv::AdvVerdict::Valid);
    auto other_key = s.account_public;
    EXPECT_EQ(adv::verify_device_identity_signatures(s.make(true), other_key, std::nullopt, companion),
              adv::AdvVerdict::Invalid);
    auto tampered = s.make(true);
    tampered[tampered.size() - 1] ^= 1;
    EXPECT_EQ(adv::verify_device_identity_signatures(tampered, s.device_public, std::nullopt, companion),
              adv::AdvVerdict::Invalid);
    EXPECT_EQ(adv::verify_device_identity_signatures(std::vector<std::uint8_t>{0xFF}, s.device_public,
                                                     std::nullopt, companion),
              adv::AdvVerdict::Invalid);
}

}  // namespace

namespace {

using mivo_test_service::hex_vector;

// A signed device identity whose two signatures come from an independent XEdDSA signer (a short
// script after the published XEdDSA construction, over RFC 8032 point arithmetic): account key
// from 32 bytes 0x31, device key from 32 bytes 0x47, details raw_id 1 and key_index 2.
TEST(DeviceIdentitySignatures, IndependentlySignedRecord) {
    const auto device_public = hex_vector("603fe5551330bf6d2c174a2736fa2996bf8311a259b38a9ed749425a83562909");
    const auto account_public = hex_vector("04f5f29162c31a8defa18e6e742224ee806fc1718a278be859ba5620402b8f3a");
    const auto record = hex_vector(
        "0a0408011802122004f5f29162c31a8defa18e6e742224ee806fc1718a278be859ba5620402b8f3a1a405f06d2451843a50f"
        "4b71beb8bf477d5cfa2a51439a9a53cd027c3d2cd372c4ea22e6711345ef63784c7f15f31fe0edef0dedd47a2f55ecd96cfa52"
        "01265bf70722409fdbd791ccb55547dd35907e651a506f91e5a7a8dd64892c6d75fcc53d70a05d15ab2759c3d373a2745c5eb"
        "d6fde03b800ad47f4abf3644266831d6fac230403");
    std::array<std::uint8_t, 32> a{}, d{};
    a.fill(0x31);
    d.fill(0x47);
    auto our_device = corvana_signal::PrivateKey(d).public_key().bytes();
    auto our_account = corvana_signal::PrivateKey(a).public_key().bytes();
    ASSERT_TRUE(std::equal(our_device.begin(), our_device.end(), device_public.begin()));
    ASSERT_TRUE(std::equal(our_account.begin(), our_account.end(), account_public.begin()));

    const Jid companion("1", JidServer::Pn, 0, 2);
    EXPECT_EQ(adv::verify_device_identity_signatures(record, our_device, std::nullopt, companion), adv::AdvVerdict::Valid);
    // A hosted device signs a message that starts 06 06: this device signature does not cover it.
    EXPECT_EQ(adv::verify_device_identity_signatures(record, our_device, std::nullopt, Jid("1", JidServer::Hosted, 0, 2)),
              adv::AdvVerdict::Invalid);
    auto altered = record;
    altered[5] ^= 0x01;  // key_index 2 -> 3 inside the details
    EXPECT_EQ(adv::verify_device_identity_signatures(altered, our_device, std::nullopt, companion), adv::AdvVerdict::Invalid);
}

}  // namespace
