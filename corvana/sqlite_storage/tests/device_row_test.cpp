#include "corvana_sqlite_storage/device_row.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_binary/jid.hpp"
#include "corvana_core/device/device.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "store_fixture.hpp"

namespace corvana_sqlite_storage {
namespace {

using corvana_core::Device;
using corvana_runtime::log::Level;
using testing::open_raw;
using testing::scalar;
using testing::StoreTest;
using testing::test_key;

StoredCertChain sample_chain() {
    StoredCertChain chain;
    chain.intermediate.key.fill(1);
    chain.intermediate.first = 7;
    chain.leaf.key.fill(2);
    chain.leaf.second = 300;
    chain.flag = true;
    return chain;
}

class DeviceRowTest : public StoreTest {
protected:
    void SetUp() override {
        store_ = open_ok();
        ASSERT_TRUE(store_);
    }
    void exec(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    std::string raw(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        return scalar(db, sql);
    }
    StoreResult<std::optional<Device>> load() { return runtime_.block_on(store_->load_device_data()); }
    void save(const Device& device) { ASSERT_TRUE(runtime_.block_on(store_->save_device_data(device)).has_value()); }

    std::shared_ptr<SqliteStore> store_;
};

TEST_F(DeviceRowTest, ARecordSurvivesARoundTrip) {
    Device device = Device::generate();
    device.lid = corvana_binary::Jid::parse("100000000000001@lid").value();
    device.pn = corvana_binary::Jid::parse("15550001111:3@pn.ruvevidu.net").value();
    device.registration_id = 4294967295u;
    device.app_version_tertiary = 4294967295u;
    device.push_name = "Ana";
    device.account = std::make_shared<const corvana_proto::ADVSignedDeviceIdentity>();
    device.edge_routing_info = std::vector<std::uint8_t>{1, 2, 3};
    device.props_hash = "hash";
    device.nct_salt = std::vector<std::uint8_t>{9};
    device.server_cert_chain = encode_cert_chain(sample_chain());
    device.server_client_expiration = ServerClientExpiration{-5, {2, 3000, 1}};
    device.login_counter = 2147483647u;
    device.lid_migrated = true;
    device.read_receipts_disabled = true;
    device.server_has_prekeys = true;
    save(device);

    EXPECT_EQ(raw("SELECT registration_id FROM device WHERE id = 1"), "-1");
    EXPECT_EQ(raw("SELECT app_version_tertiary FROM device WHERE id = 1"), "4294967295");
    EXPECT_EQ(raw("SELECT server_client_expiration FROM device WHERE id = 1"),
              R"({"expires_at":-5,"version":[2,3000,1]})");

    auto loaded = load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
    ASSERT_TRUE(loaded->has_value());
    const Device& back = **loaded;
    EXPECT_EQ(back.lid, device.lid);
    EXPECT_EQ(back.pn, device.pn);
    EXPECT_EQ(back.registration_id, 4294967295u);
    EXPECT_EQ(back.app_version_tertiary, 4294967295u);
    EXPECT_EQ(back.noise_key.private_key.bytes(), device.noise_key.private_key.bytes());
    EXPECT_EQ(back.noise_key.public_key.bytes(), device.noise_key.public_key.bytes());
    EXPECT_EQ(back.identity_key.public_key.bytes(), device.identity_key.public_key.bytes());
    EXPECT_EQ(back.signed_pre_key_signature, device.signed_pre_key_signature);
    EXPECT_EQ(back.adv_secret_key, device.adv_secret_key);
    ASSERT_TRUE(back.account);
    EXPECT_EQ(*back.account, *device.account);
    EXPECT_EQ(back.push_name, "Ana");
    EXPECT_EQ(back.edge_routing_info, device.edge_routing_info);
    EXPECT_EQ(back.props_hash, device.props_hash);
    EXPECT_EQ(back.nct_salt, device.nct_salt);
    EXPECT_EQ(back.server_cert_chain, device.server_cert_chain);
    EXPECT_EQ(back.server_client_expiration, device.server_client_expiration);
    EXPECT_EQ(back.login_counter, 2147483647u);
    EXPECT_TRUE(back.lid_migrated && back.read_receipts_disabled && back.server_has_prekeys);

    // Absent fields clear their columns, also over stored values.
    Device cleared = device;
    cleared.lid.reset();
    cleared.account.reset();
    cleared.edge_routing_info.reset();
    cleared.props_hash.reset();
    cleared.nct_salt.reset();
    cleared.server_cert_chain.reset();
    cleared.server_client_expiration.reset();
    save(cleared);
    EXPECT_EQ(raw("SELECT lid || '|' || quote(account) || quote(edge_routing_info) || quote(props_hash) || "
                  "quote(nct_salt) || quote(server_cert_chain) || quote(server_client_expiration) FROM device"),
              "|NULLNULLNULLNULLNULLNULL");
    EXPECT_EQ(raw("SELECT count(*) FROM device"), "1");
    auto again = load();
    ASSERT_TRUE(again && *again);
    EXPECT_FALSE((*again)->lid.has_value());
    EXPECT_FALSE((*again)->account);
}

TEST_F(DeviceRowTest, CreationMakesAnUnpairedRowOnce) {
    EXPECT_FALSE(runtime_.block_on(store_->device_exists()).value());
    auto none = load();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(runtime_.block_on(store_->create_new_device()).value(), 1);
    EXPECT_TRUE(runtime_.block_on(store_->device_exists()).value());
    const std::string before = raw("SELECT hex(noise_key) FROM device");
    EXPECT_FALSE(runtime_.block_on(store_->create_new_device()).has_value());
    EXPECT_EQ(raw("SELECT hex(noise_key) FROM device"), before);
    auto loaded = load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_FALSE((*loaded)->lid || (*loaded)->pn || (*loaded)->account);
    EXPECT_EQ((*loaded)->push_name, "");
}

TEST_F(DeviceRowTest, BadColumnsFailTheLoadWithTheirTexts) {
    ASSERT_EQ(runtime_.block_on(store_->create_new_device()).value(), 1);
    struct Case {
        const char* change;
        const char* text;
    };
    const Case cases[] = {
        {"noise_key = zeroblob(63)", "data validation failed: Invalid KeyPair length: 63"},
        {"identity_key = zeroblob(0)", "data validation failed: Invalid KeyPair length: 0"},
        {"signed_pre_key_signature = zeroblob(63)", "data validation failed: Invalid signed_pre_key_signature length"},
        {"adv_secret_key = zeroblob(31)", "data validation failed: Invalid adv_secret_key length"},
        {"account = x'ff'", "serialization/deserialization error"},
    };
    const std::string good = raw("SELECT 'UPDATE device SET noise_key = x''' || hex(noise_key) || ''', identity_key = x''' "
                                 "|| hex(identity_key) || ''', signed_pre_key_signature = x''' || "
                                 "hex(signed_pre_key_signature) || ''', adv_secret_key = x''' || hex(adv_secret_key) || "
                                 "''', account = NULL, push_name = '''' ' FROM device");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        exec(good);
        exec(std::string("UPDATE device SET ") + c.change);
        auto loaded = load();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().to_string(), c.text);
    }
}

TEST_F(DeviceRowTest, LenientColumnsLoadAsAbsentOrZero) {
    ASSERT_EQ(runtime_.block_on(store_->create_new_device()).value(), 1);
    struct Case {
        std::string change;
        std::string warning;  // empty: nothing is logged
    };
    std::vector<std::uint8_t> no_leaf;
    {
        auto full = encode_cert_chain(sample_chain());
        // Field 1 alone: the intermediate.
        no_leaf.assign(full.begin(), full.begin() + 2 + full[1]);
    }
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string out;
        for (auto b : bytes) out += fmt::format("{:02x}", b);
        return out;
    };
    std::vector<std::uint8_t> short_cert = {0x0a, 0x02, 0x0a, 0x1f};
    short_cert.insert(short_cert.end(), 31, 0);
    short_cert[1] = 33;
    std::vector<std::uint8_t> chain_with_short_leaf = short_cert;
    const Case cases[] = {
        {"lid = 'not an address @@'", ""},
        {"app_version_tertiary = -1", ""},
        {"app_version_tertiary = 4294967296", ""},
        {"server_client_expiration = '{}'", ""},
        {"server_client_expiration = '{\"expires_at\":1,\"version\":[1,2]}'", ""},
        {"server_cert_chain = x'" + hex(no_leaf) + "'",
         fmt::format("device 1 server_cert_chain blob ({} bytes) failed to decode: server_cert_chain.leaf missing; "
                     "dropping cache, next connect will use XX",
                     no_leaf.size())},
        {"server_cert_chain = x'" + hex(chain_with_short_leaf) + "'",
         fmt::format("device 1 server_cert_chain blob ({} bytes) failed to decode: noise_cert.key: expected 32 bytes, "
                     "got 31; dropping cache, next connect will use XX",
                     chain_with_short_leaf.size())},
    };
    exec("UPDATE device SET app_version_tertiary = 4294967296");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        mivo_test_service::LogCapture logs;
        exec("UPDATE device SET " + c.change);
        auto loaded = load();
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_FALSE((*loaded)->lid.has_value());
        EXPECT_EQ((*loaded)->app_version_tertiary, 0u);
        EXPECT_FALSE((*loaded)->server_client_expiration.has_value());
        EXPECT_FALSE((*loaded)->server_cert_chain.has_value());
        if (c.warning.empty()) {
            EXPECT_TRUE(logs.records().empty());
        } else {
            EXPECT_EQ(logs.count(Level::Warn, c.warning), 1u);
        }
        exec("UPDATE device SET server_cert_chain = NULL, server_client_expiration = NULL");
    }
}

TEST(StoredCertChain, EncodesFieldsInOrderAndDecodesBack) {
    const auto bytes = encode_cert_chain(sample_chain());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0x0a);  // field 1: the intermediate
    EXPECT_EQ(bytes.back(), 0x01);
    EXPECT_EQ(bytes[bytes.size() - 2], 0x18);  // field 3: the flag
    auto back = decode_cert_chain(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_EQ(*back, sample_chain());

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {{}, "server_cert_chain.intermediate missing"},
        {{0x0a, 0x05}, "length-delimited field runs past the end"},
        {{0x08, 0x01}, "server_cert_chain: wrong wire type for a certificate"},
        {{0x0b, 0x0c}, "server_cert_chain: wrong wire type for a certificate"},
        {{0x23, 0x24}, "server_cert_chain.intermediate missing"},  // an unknown empty group is skipped
        {{0x23}, "unexpected end of input in a varint"},
        {{0x27}, "invalid wire type 7"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_cert_chain(c.bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().text, c.error);
    }
    // Unknown fields are skipped.
    auto extended = bytes;
    extended.insert(extended.begin(), {0x20, 0x05, 0x2a, 0x01, 0x00});
    EXPECT_TRUE(decode_cert_chain(extended).has_value());
    // Groups nest at most 100 deep.
    std::vector<std::uint8_t> deep(150, 0x23);
    EXPECT_EQ(decode_cert_chain(deep).error().text, "recursion limit exceeded");
}

TEST(ClientExpiration, ReadsEitherFormAndWritesOne) {
    struct Case {
        std::string text;
        std::optional<ServerClientExpiration> value;
    };
    const Case cases[] = {
        {R"({"expires_at":-5,"version":[2,3000,1]})", ServerClientExpiration{-5, {2, 3000, 1}}},
        {R"( { "version" : [1, 2, 3], "other": true, "expires_at": 9 } )", ServerClientExpiration{9, {1, 2, 3}}},
        {R"([7,[4,5,6]])", ServerClientExpiration{7, {4, 5, 6}}},
        {"{}", std::nullopt},
        {R"({"expires_at":1,"version":[1,2]})", std::nullopt},
        {R"({"expires_at":1,"version":[1,2,-3]})", std::nullopt},
        {R"({"expires_at":1,"version":[1,2,4294967296]})", std::nullopt},
        {R"({"expires_at":1,"expires_at":2,"version":[1,2,3]})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_client_expiration(c.text), c.value);
    }
    EXPECT_EQ(encode_client_expiration({-5, {2, 3000, 1}}), R"({"expires_at":-5,"version":[2,3000,1]})");
}

}  // namespace
}  // namespace corvana_sqlite_storage
