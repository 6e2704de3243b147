#include "halvo_keyring/libsecret_keyring.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "halvo_keyring/session_key.hpp"
#include "mivo_test_service/temp_dir.hpp"

// Runs against the private Secret Service that tests/with_secret_service.sh starts.
namespace halvo::keyring {
namespace {

std::vector<std::uint8_t> bytes_of(const Secret& secret) { return {secret.bytes().begin(), secret.bytes().end()}; }

TEST(LibsecretKeyring, StoresLoadsReplacesAndRemovesBinarySecrets) {
    LibsecretKeyring keyring;
    // Zero bytes and bytes that are not UTF-8 must come back unchanged.
    const std::vector<std::uint8_t> first{0x00, 0xff, 0x80, 0x00, 0x41, 0xc3};
    const std::vector<std::uint8_t> second(32, 0x5a);

    auto absent = keyring.load("net.mivo.test", "alpha");
    ASSERT_TRUE(absent.has_value()) << absent.error().to_string();
    EXPECT_FALSE(absent->has_value());

    ASSERT_TRUE(keyring.store("net.mivo.test", "alpha", first).has_value());
    auto loaded = keyring.load("net.mivo.test", "alpha");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ(bytes_of(**loaded), first);

    ASSERT_TRUE(keyring.store("net.mivo.test", "alpha", second).has_value());
    loaded = keyring.load("net.mivo.test", "alpha");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ(bytes_of(**loaded), second);

    auto removed = keyring.remove("net.mivo.test", "alpha");
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(*removed);
    removed = keyring.remove("net.mivo.test", "alpha");
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(*removed);
    absent = keyring.load("net.mivo.test", "alpha");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
}

TEST(LibsecretKeyring, KeepsEntriesApartByServiceAndAccount) {
    LibsecretKeyring keyring;
    const std::array<std::uint8_t, 1> a{1}, b{2}, c{3};
    ASSERT_TRUE(keyring.store("net.mivo.test", "one", a).has_value());
    ASSERT_TRUE(keyring.store("net.mivo.test", "two", b).has_value());
    ASSERT_TRUE(keyring.store("net.mivo.other", "one", c).has_value());
    EXPECT_EQ(bytes_of(**keyring.load("net.mivo.test", "one")), std::vector<std::uint8_t>{1});
    EXPECT_EQ(bytes_of(**keyring.load("net.mivo.test", "two")), std::vector<std::uint8_t>{2});
    EXPECT_EQ(bytes_of(**keyring.load("net.mivo.other", "one")), std::vector<std::uint8_t>{3});
    ASSERT_TRUE(keyring.remove("net.mivo.test", "one").value());
    EXPECT_TRUE(keyring.load("net.mivo.other", "one")->has_value());
}

TEST(LibsecretKeyring, KeepsTheSessionKeyBetweenRuns) {
    mivo_test_service::TempDir dir;
    LibsecretKeyring keyring;
    auto made = load_or_create_session_key(keyring, dir.path());
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    LibsecretKeyring again;
    auto loaded = load_or_create_session_key(again, dir.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_TRUE(std::ranges::equal(made->bytes(), loaded->bytes()));
    auto account = session_key_account(dir.path());
    ASSERT_TRUE(account.has_value());
    auto entry = keyring.load(keyring_service, *account);
    ASSERT_TRUE(entry.has_value() && entry->has_value());
    EXPECT_EQ((*entry)->bytes().size(), 32u);
}

}  // namespace
}  // namespace halvo::keyring
