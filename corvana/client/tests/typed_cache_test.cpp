#include "corvana/typed_cache.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "memory_cache_store.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {
namespace {

using corvana_runtime::Error;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using Level = corvana_runtime::log::Level;

using testing::BrokenCacheStore;
using testing::MemoryCacheStore;

template <class V>
PortableCacheConfig<V> sized(std::uint64_t capacity,
                             std::optional<std::chrono::nanoseconds> ttl = std::nullopt) {
    PortableCacheConfig<V> config;
    config.max_capacity = capacity;
    config.time_to_live = ttl;
    return config;
}

TEST(TypedCacheKeys, KeyTexts) {
    EXPECT_EQ(cache_key_text(std::string_view("15550001")), "15550001");
    EXPECT_EQ(cache_key_text(std::uint32_t{0}), "0");
    EXPECT_EQ(cache_key_text(std::uint32_t{16777215}), "16777215");
    const auto group = corvana_binary::Jid::group("1203630-77");
    EXPECT_EQ(cache_key_text(group), group.to_string());
}

TEST(TypedCacheLocal, BehavesAsItsPortableCache) {
    TestRuntime rt;
    TypedCache<std::string, std::string> none(sized<std::string>(0));
    rt.block_on(none.set("a", "1"));
    EXPECT_EQ(rt.block_on(none.get("a")), std::nullopt);

    // A store handed to a value without a record, or none at all, leaves the cache local.
    TypedCache<std::uint32_t, std::string> local(sized<std::string>(10),
                                                 std::shared_ptr<CacheStoreBackend>(), "x");
    EXPECT_FALSE(local.is_external());
    rt.block_on(local.set(7, "seven"));
    EXPECT_EQ(rt.block_on(local.get(7)), "seven");
    rt.block_on(local.delete_(7));
    EXPECT_EQ(rt.block_on(local.get(7)), std::nullopt);
}

TEST(TypedCacheExternal, ReadsTheStoreEveryTimeAndKeepsNothingInMemory) {
    TestRuntime rt;
    mivo_test_service::LogCapture logs;
    auto store = std::make_shared<MemoryCacheStore>();
    TypedCache<std::string, std::string> cache(sized<std::string>(1, std::chrono::seconds(90)),
                                               store, "texts");
    ASSERT_TRUE(cache.is_external());
    EXPECT_EQ(cache.local(), nullptr);

    rt.block_on(cache.set("k\"1", "v\\1"));
    EXPECT_EQ(store->text("texts", "k\"1"), R"("v\\1")");
    EXPECT_EQ(store->ttls.at({"texts", "k\"1"}),
              std::chrono::nanoseconds(std::chrono::seconds(90)));
    EXPECT_EQ(rt.block_on(cache.get("k\"1")), "v\\1");
    EXPECT_EQ(rt.block_on(cache.get("k\"1")), "v\\1");
    EXPECT_EQ(store->gets, 2);

    // A capacity of one does not apply to the external store.
    rt.block_on(cache.set("other", "x"));
    EXPECT_EQ(rt.block_on(cache.get("k\"1")), "v\\1");

    rt.block_on(cache.delete_("k\"1"));
    EXPECT_EQ(rt.block_on(cache.get("k\"1")), std::nullopt);
    cache.evict_expired();
    EXPECT_EQ(rt.block_on(cache.get("other")), "x");
    EXPECT_TRUE(logs.lines().empty());
}

TEST(TypedCacheExternal, AMalformedRecordIsAMissThatWarnsEachTime) {
    TestRuntime rt;
    mivo_test_service::LogCapture logs;
    auto store = std::make_shared<MemoryCacheStore>();
    TypedCache<std::string, std::string> cache(sized<std::string>(10), store, "texts");
    const std::string broken = R"("a" "b")";
    store->entries[{"texts", "k"}] = CacheStoreBackend::Bytes(broken.begin(), broken.end());
    EXPECT_EQ(rt.block_on(cache.get("k")), std::nullopt);
    EXPECT_EQ(rt.block_on(cache.get("k")), std::nullopt);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, Level::Warn);
        EXPECT_EQ(record.target, "corvana::cache_store");
        EXPECT_TRUE(record.text.starts_with("TypedCache[texts]: deserialise failed for k: "))
            << record.text;
    }
    // The entry stays until it is overwritten.
    EXPECT_EQ(store->entries.count({"texts", "k"}), 1u);
}

TEST(TypedCacheExternal, AFailingStoreAnswersNothingAndWarns) {
    TestRuntime rt;
    mivo_test_service::LogCapture logs;
    TypedCache<std::uint32_t, std::string> cache(sized<std::string>(10),
                                                 std::make_shared<BrokenCacheStore>(), "hashes");
    rt.block_on(cache.set(42, "x"));
    EXPECT_EQ(rt.block_on(cache.get(42)), std::nullopt);
    rt.block_on(cache.delete_(42));
    const std::vector<std::string> expected = {
        "warning corvana::cache_store: TypedCache[hashes]: set(42) error: store offline",
        "warning corvana::cache_store: TypedCache[hashes]: get(42) error: store offline",
        "warning corvana::cache_store: TypedCache[hashes]: delete(42) error: store offline",
    };
    EXPECT_EQ(logs.lines(), expected);
}

}  // namespace
}  // namespace corvana
