#pragma once

// External cache stores as an embedder might write them: one in memory, one whose every call
// fails.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "corvana/typed_cache.hpp"

namespace corvana::testing {

// An external store in memory, as an embedder might write one.
class MemoryCacheStore final : public CacheStoreBackend {
  public:
    std::map<std::pair<std::string, std::string>, Bytes> entries;
    std::map<std::pair<std::string, std::string>, std::optional<std::chrono::nanoseconds>> ttls;
    int gets = 0;

    corvana_runtime::Task<std::expected<std::optional<Bytes>, corvana_runtime::Error>> get(
        std::string name_space, std::string key) override {
        ++gets;
        auto it = entries.find({name_space, key});
        if (it == entries.end()) co_return std::optional<Bytes>{};
        co_return std::optional<Bytes>(it->second);
    }
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> set(
        std::string name_space, std::string key, Bytes bytes,
        std::optional<std::chrono::nanoseconds> ttl) override {
        ttls[{name_space, key}] = ttl;
        entries[{std::move(name_space), std::move(key)}] = std::move(bytes);
        co_return std::expected<void, corvana_runtime::Error>{};
    }
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> delete_(
        std::string name_space, std::string key) override {
        entries.erase({name_space, key});
        co_return std::expected<void, corvana_runtime::Error>{};
    }
    void put_text(const std::string& name_space, const std::string& key, std::string_view text) {
        entries[{name_space, key}] = Bytes(text.begin(), text.end());
    }
    std::string text(const std::string& name_space, const std::string& key) const {
        const auto& bytes = entries.at({name_space, key});
        return std::string(bytes.begin(), bytes.end());
    }
};

// A store whose every call fails.
class BrokenCacheStore final : public CacheStoreBackend {
  public:
    corvana_runtime::Task<std::expected<std::optional<Bytes>, corvana_runtime::Error>> get(
        std::string, std::string) override {
        co_return std::unexpected(corvana_runtime::Error("store offline"));
    }
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> set(
        std::string, std::string, Bytes, std::optional<std::chrono::nanoseconds>) override {
        co_return std::unexpected(corvana_runtime::Error("store offline"));
    }
    corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> delete_(
        std::string, std::string) override {
        co_return std::unexpected(corvana_runtime::Error("store offline"));
    }
};

}  // namespace corvana::testing
