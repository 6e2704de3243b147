#include "corvana/typed_cache.hpp"

#include "corvana_binary/jid.hpp"
#include "corvana_json/record.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace {

constexpr std::string_view cache_store_target = "corvana::cache_store";

}  // namespace

std::string cache_key_text(std::string_view key) {
    return std::string(key);
}

std::string cache_key_text(std::uint32_t key) {
    return std::to_string(key);
}

std::string cache_key_text(const corvana_binary::Jid& key) {
    return key.to_string();
}

namespace typed_cache_detail {

namespace log = corvana_runtime::log;

void warn_get(std::string_view name_space, std::string_view key, std::string_view error) {
    log::warn(cache_store_target, "TypedCache[{}]: get({}) error: {}", name_space, key, error);
}

void warn_decode(std::string_view name_space, std::string_view key, std::string_view error) {
    log::warn(cache_store_target, "TypedCache[{}]: deserialise failed for {}: {}", name_space, key,
              error);
}

void warn_encode(std::string_view name_space, std::string_view key, std::string_view error) {
    log::warn(cache_store_target, "TypedCache[{}]: serialise failed for {}: {}", name_space, key,
              error);
}

void warn_set(std::string_view name_space, std::string_view key, std::string_view error) {
    log::warn(cache_store_target, "TypedCache[{}]: set({}) error: {}", name_space, key, error);
}

void warn_delete(std::string_view name_space, std::string_view key, std::string_view error) {
    log::warn(cache_store_target, "TypedCache[{}]: delete({}) error: {}", name_space, key, error);
}

}  // namespace typed_cache_detail

std::expected<std::string, std::string> CacheRecord<std::string>::encode(const std::string& value) {
    return corvana_json::write_text(value, corvana_json::Codec<std::string>{});
}

std::expected<std::string, std::string> CacheRecord<std::string>::decode(std::string_view text) {
    auto read = corvana_json::read_text(text, corvana_json::Codec<std::string>{});
    if (!read) return std::unexpected(read.error().to_string());
    return std::move(*read);
}

}  // namespace corvana
