#pragma once

// The two backends the record contract suites run on: the SQLite store over a real SQLCipher file
// and the in-memory backend of the test fixtures. Each gives the groups under test and a way to
// set the time a row was written, which the expiry rules compare against.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "mivo_test_service/memory_backend.hpp"
#include "store_fixture.hpp"

namespace corvana_sqlite_storage::testing {

// A wall clock the test sets; installed for the test's life.
class FixedTime final : public corvana_runtime::TimeProvider {
public:
    explicit FixedTime(std::int64_t millis) : millis_(millis) {}
    std::int64_t unix_millis_now() const override { return millis_; }
    corvana_runtime::Instant now() const override { return {}; }
    void set(std::int64_t millis) { millis_ = millis; }

private:
    std::int64_t millis_;
};

class SqliteRecords {
public:
    SqliteRecords() {
        auto opened = runtime.block_on(SqliteStore::open(runtime, path(), test_key()));
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug_string());
        if (!opened) return;
        store = *opened;
        // Mappings refer to the account's device row.
        auto created = runtime.block_on(store->create_new_device());
        EXPECT_TRUE(created.has_value());
    }
    corvana_core::ProtocolRecordStore& records() { return *store; }
    corvana_core::MessageSecretStore& secrets() { return *store; }

    void set_sent_time(const std::string& chat, const std::string& id, std::int64_t seconds) {
        exec("UPDATE sent_messages SET created_at = " + std::to_string(seconds) + " WHERE chat_jid = '" + chat +
             "' AND message_id = '" + id + "'");
    }
    void set_pending_time(const std::string& chat, const std::string& sender, const std::string& id,
                          std::int64_t seconds) {
        exec("UPDATE pending_inbound_messages SET inserted_at = " + std::to_string(seconds) + " WHERE chat = '" +
             chat + "' AND sender = '" + sender + "' AND id = '" + id + "'");
    }
    void exec(const std::string& sql) {
        auto db = open_raw(path(), test_key());
        auto done = db.execute(sql);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
    std::string path() const { return (dir / "session.db").string(); }

    mivo_test_service::TempDir dir;
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<SqliteStore> store;
};

class MemoryRecords {
public:
    corvana_core::ProtocolRecordStore& records() { return store; }
    corvana_core::MessageSecretStore& secrets() { return store; }

    void set_sent_time(const std::string& chat, const std::string& id, std::int64_t seconds) {
        store.sent_messages.at({chat, id}).written_at = seconds;
    }
    void set_pending_time(const std::string& chat, const std::string& sender, const std::string& id,
                          std::int64_t seconds) {
        store.pending_inbound.at({chat, sender, id}).written_at = seconds;
    }

    corvana_runtime::TestRuntime runtime;
    mivo_test_service::MemoryBackend store;
};

}  // namespace corvana_sqlite_storage::testing
