#pragma once

// A key-value cache with typed keys that lives either in process memory (a `PortableCache`) or
// in an external key-value store handed over by the embedder, one JSON record per entry under a
// namespace and a key text. Owners see the same operations either way; failures of the external
// store never reach them: they are logged, a failed read is a miss and a failed write is
// forgotten.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana/portable_cache.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_binary {
struct Jid;
}  // namespace corvana_binary

namespace corvana {

// The external store, implemented by the embedder; called from any worker thread. It should
// drop an entry once its time to live has passed; the cache never checks ages in this mode.
class CacheStoreBackend {
  public:
    using Bytes = std::vector<std::uint8_t>;
    virtual ~CacheStoreBackend() = default;

    // The bytes last set under the namespace and key, or none.
    virtual corvana_runtime::Task<std::expected<std::optional<Bytes>, corvana_runtime::Error>> get(
        std::string name_space, std::string key) = 0;
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> set(
        std::string name_space, std::string key, Bytes bytes,
        std::optional<std::chrono::nanoseconds> time_to_live) = 0;
    // `delete` as the store names it.
    virtual corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> delete_(
        std::string name_space, std::string key) = 0;
};

// The text an external entry is filed under: a text as it is, a number in decimal, an address
// in its text form.
std::string cache_key_text(std::string_view key);
std::string cache_key_text(std::uint32_t key);
std::string cache_key_text(const corvana_binary::Jid& key);

// A value's JSON record, for the values that may live in an external store. A specialisation
// offers `static std::expected<std::string, std::string> encode(const V&)` and
// `static std::expected<V, std::string> decode(std::string_view)`.
template <class V>
struct CacheRecord;

namespace typed_cache_detail {

// One warning each, target "corvana::cache_store".
void warn_get(std::string_view name_space, std::string_view key, std::string_view error);
void warn_decode(std::string_view name_space, std::string_view key, std::string_view error);
void warn_encode(std::string_view name_space, std::string_view key, std::string_view error);
void warn_set(std::string_view name_space, std::string_view key, std::string_view error);
void warn_delete(std::string_view name_space, std::string_view key, std::string_view error);

template <class V>
concept Recorded = requires(const V& v, std::string_view text) {
    { CacheRecord<V>::encode(v) } -> std::same_as<std::expected<std::string, std::string>>;
    { CacheRecord<V>::decode(text) } -> std::same_as<std::expected<V, std::string>>;
};

}  // namespace typed_cache_detail

// Where a typed cache keeps its entries; fixed when it is built.
struct TypedCacheExternal {
    std::shared_ptr<CacheStoreBackend> backend;
    std::string name_space;
    std::optional<std::chrono::nanoseconds> time_to_live;
};

template <class K, class V>
class TypedCache {
  public:
    // Local.
    explicit TypedCache(PortableCacheConfig<V> config = {})
        : local_(std::make_unique<PortableCache<K, V>>(std::move(config))) {}
    // External when `backend` is set (and the value has a record), else local with `config`.
    TypedCache(PortableCacheConfig<V> config, std::shared_ptr<CacheStoreBackend> backend,
               std::string name_space) {
        if constexpr (typed_cache_detail::Recorded<V>) {
            if (backend) {
                external_ = TypedCacheExternal{std::move(backend), std::move(name_space),
                                               config.time_to_live};
                return;
            }
        }
        local_ = std::make_unique<PortableCache<K, V>>(std::move(config));
    }

    bool is_external() const { return external_.has_value(); }
    // The in-memory table, for synchronous lookups of caches that are always local; null for an
    // external cache.
    const PortableCache<K, V>* local() const { return local_.get(); }
    PortableCache<K, V>* local() { return local_.get(); }

    corvana_runtime::Task<std::optional<V>> get(K key) const {
        if (local_) co_return local_->get(key);
        if constexpr (typed_cache_detail::Recorded<V>) {
            const TypedCacheExternal& ext = *external_;
            std::string text = cache_key_text(key);
            std::string name_space = ext.name_space;
            std::string key_text = text;
            auto asking = ext.backend->get(std::move(name_space), std::move(key_text));
            auto answer = co_await std::move(asking);
            if (!answer) {
                typed_cache_detail::warn_get(ext.name_space, text, answer.error().to_string());
                co_return std::nullopt;
            }
            if (!*answer) co_return std::nullopt;
            const auto& bytes = **answer;
            auto decoded = CacheRecord<V>::decode(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!decoded) {
                typed_cache_detail::warn_decode(ext.name_space, text, decoded.error());
                co_return std::nullopt;
            }
            co_return std::optional<V>(std::move(*decoded));
        }
        co_return std::nullopt;
    }

    corvana_runtime::Task<void> set(K key, V value) {
        if (local_) {
            local_->insert(std::move(key), std::move(value));
            co_return;
        }
        if constexpr (typed_cache_detail::Recorded<V>) {
            const TypedCacheExternal& ext = *external_;
            std::string text = cache_key_text(key);
            auto encoded = CacheRecord<V>::encode(value);
            if (!encoded) {
                typed_cache_detail::warn_encode(ext.name_space, text, encoded.error());
                co_return;
            }
            CacheStoreBackend::Bytes bytes(encoded->begin(), encoded->end());
            std::string name_space = ext.name_space;
            std::string key_text = text;
            auto storing = ext.backend->set(std::move(name_space), std::move(key_text),
                                            std::move(bytes), ext.time_to_live);
            auto stored = co_await std::move(storing);
            if (!stored) typed_cache_detail::warn_set(ext.name_space, text, stored.error().to_string());
        }
    }

    corvana_runtime::Task<void> delete_(K key) {
        if (local_) {
            local_->invalidate(key);
            co_return;
        }
        const TypedCacheExternal& ext = *external_;
        std::string text = cache_key_text(key);
        std::string name_space = ext.name_space;
        std::string key_text = text;
        auto deleting = ext.backend->delete_(std::move(name_space), std::move(key_text));
        auto deleted = co_await std::move(deleting);
        if (!deleted) typed_cache_detail::warn_delete(ext.name_space, text, deleted.error().to_string());
    }

    // The maintenance sweep; the external store applies its own time to live.
    void evict_expired() {
        if (local_) local_->evict_expired();
    }

  private:
    std::unique_ptr<PortableCache<K, V>> local_;
    std::optional<TypedCacheExternal> external_;
};

// A text value's record is one JSON string.
template <>
struct CacheRecord<std::string> {
    static std::expected<std::string, std::string> encode(const std::string& value);
    static std::expected<std::string, std::string> decode(std::string_view text);
};

}  // namespace corvana
