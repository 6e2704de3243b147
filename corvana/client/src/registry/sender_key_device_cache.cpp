#include "corvana/registry/sender_key_device_cache.hpp"

#include "corvana_binary/jid.hpp"

namespace corvana {

namespace {

PortableCacheConfig<SenderKeyDeviceCache::SharedDevices> sender_key_config(
    std::optional<std::uint64_t> capacity, std::optional<std::chrono::nanoseconds> time_to_live) {
    PortableCacheConfig<SenderKeyDeviceCache::SharedDevices> config;
    config.max_capacity = capacity;
    config.time_to_live = time_to_live;
    return config;
}

bool names_device(std::string_view text, std::string_view user, std::uint16_t device) {
    auto jid = corvana_binary::Jid::parse(text);
    return jid && jid->user.view() == user && jid->device == device;
}

}  // namespace

SenderKeyDeviceCache::SenderKeyDeviceCache(std::optional<std::uint64_t> capacity,
                                           std::optional<std::chrono::nanoseconds> time_to_live)
    : cache_(sender_key_config(capacity, time_to_live)) {}

SenderKeyDeviceCache::SharedDevices SenderKeyDeviceCache::get(std::string_view group) const {
    return cache_.get(std::string(group)).value_or(nullptr);
}

void SenderKeyDeviceCache::put(std::string_view group, Devices devices) {
    cache_.insert(std::string(group), std::make_shared<const Devices>(std::move(devices)));
}

void SenderKeyDeviceCache::invalidate(std::string_view group) {
    cache_.invalidate(std::string(group));
}

void SenderKeyDeviceCache::remove_devices(std::string_view user, std::uint16_t device) {
    for (auto& [group, devices] : cache_.keys()) {
        if (!devices) continue;
        bool named = false;
        for (const auto& entry : *devices) named = named || names_device(entry.first, user, device);
        if (!named) continue;
        Devices kept;
        for (const auto& entry : *devices)
            if (!names_device(entry.first, user, device)) kept.push_back(entry);
        cache_.insert(group, std::make_shared<const Devices>(std::move(kept)));
    }
}

}  // namespace corvana
