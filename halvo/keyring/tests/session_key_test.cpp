#include "halvo_keyring/session_key.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_sqlite_storage/sqlite_store.hpp"
#include "halvo_keyring/memory_keyring.hpp"
#include "mivo_test_service/sha256.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::keyring {
namespace {

using mivo_test_service::read_file;
using mivo_test_service::TempDir;
using mivo_test_service::write_file;
using Kind = SessionKeyError::Kind;

std::vector<std::uint8_t> bytes_of(const corvana_sqlite::Key& key) { return {key.bytes().begin(), key.bytes().end()}; }

TEST(SessionKey, EntryIsNamedAfterTheCanonicalFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "account" / "sub");
    auto name = session_key_account(dir / "account" / "sub" / "..");
    ASSERT_TRUE(name.has_value());
    const std::string canonical = std::filesystem::canonical(dir / "account").string();
    EXPECT_EQ(*name, "session-" + mivo_test_service::sha256_hex(canonical));
    auto missing = session_key_account(dir / "gone");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, Kind::FolderUnreadable);
}

TEST(SessionKey, IsMadeOnceAndThenLoaded) {
    TempDir dir;
    MemoryKeyring keyring;
    auto made = load_or_create_session_key(keyring, dir.path());
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    ASSERT_EQ(keyring.size(), 1u);
    EXPECT_EQ(keyring.entries()[0].first, "net.mivo.client");
    EXPECT_TRUE(keyring.entries()[0].second.starts_with("session-"));
    auto again = load_or_create_session_key(keyring, dir.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(bytes_of(*again), bytes_of(*made));
    // Two accounts, two keys.
    TempDir other;
    auto second = load_or_create_session_key(keyring, other.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(bytes_of(*second), bytes_of(*made));
}

TEST(SessionKey, KeyringFailuresFailWithoutTouchingTheFile) {
    struct Case {
        const char* name;
        void (*setup)(MemoryKeyring&, const std::filesystem::path&);
        std::string file;
        Kind kind;
    };
    const Case cases[] = {
        {"locked", [](MemoryKeyring& k, const std::filesystem::path&) { k.set_locked(true); }, "", Kind::KeyringLocked},
        {"absent", [](MemoryKeyring& k, const std::filesystem::path&) { k.set_unavailable(true); }, "",
         Kind::OpenFailed},
        {"missing for an encrypted file", [](MemoryKeyring&, const std::filesystem::path&) {},
         std::string(4096, '\x5a'), Kind::MissingForEncrypted},
        {"not retained", [](MemoryKeyring& k, const std::filesystem::path&) { k.set_forgetful(true); }, "",
         Kind::NotRetained},
        {"invalid",
         [](MemoryKeyring& k, const std::filesystem::path& folder) {
             const std::uint8_t three[3] = {1, 2, 3};
             ASSERT_TRUE(k.store(keyring_service, session_key_account(folder).value(), three));
         },
         "", Kind::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MemoryKeyring keyring;
        if (!c.file.empty()) write_file(dir / "session.db", c.file);
        c.setup(keyring, dir.path());
        auto key = load_or_create_session_key(keyring, dir.path());
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind, c.kind);
        if (!c.file.empty()) {
            EXPECT_EQ(read_file(dir / "session.db"), c.file);
        }
    }
    EXPECT_EQ(device_store_open_failure("Unlock your OS keyring and restart Mivo"),
              "Could not open the device store: Unlock your OS keyring and restart Mivo");
}

TEST(SessionKey, ThePlainFileOfAnEarlierRunGetsANewKeyAndIsConverted) {
    TempDir dir;
    {
        auto plain = corvana_sqlite::Connection::open((dir / "session.db").string());
        ASSERT_TRUE(plain);
        ASSERT_TRUE(plain->execute("CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('old row')"));
    }
    MemoryKeyring keyring;
    auto key = load_or_create_session_key(keyring, dir.path());
    ASSERT_TRUE(key.has_value());
    corvana_runtime::TestRuntime runtime;
    auto store = runtime.block_on(
        corvana_sqlite_storage::SqliteStore::open(runtime, (dir / "session.db").string(), std::move(*key)));
    ASSERT_TRUE(store.has_value()) << store.error().debug_string();
    EXPECT_EQ(read_file(dir / "session.db").find("old row"), std::string::npos);
    store->reset();
    // The same entry opens it next time.
    auto again = load_or_create_session_key(keyring, dir.path());
    ASSERT_TRUE(again.has_value());
    auto reopened = runtime.block_on(
        corvana_sqlite_storage::SqliteStore::open(runtime, (dir / "session.db").string(), std::move(*again)));
    EXPECT_TRUE(reopened.has_value());
}

}  // namespace
}  // namespace halvo::keyring
