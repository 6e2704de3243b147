#pragma once

// The cached device lists of users: one entry per device, and the whole list record.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_json/record.hpp"

namespace corvana_json {

// One device of a user: {"device_id", "key_index" (null when unknown), "is_hosted"}. Read:
// "device_id" required; a missing "key_index" is unknown, a missing "is_hosted" false; the
// array form is [device_id, key_index] with is_hosted optional third.
struct DeviceInfo {
    std::uint16_t device_id = 0;
    std::optional<std::uint32_t> key_index;
    bool is_hosted = false;

    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The devices of one user: {"user", "devices", "timestamp", "phash" (null when none),
// "raw_id" (left out when none)}. "user", "devices" and "timestamp" are required.
struct DeviceListRecord {
    std::string user;
    std::vector<DeviceInfo> devices;
    std::int64_t timestamp = 0;
    std::optional<std::string> phash;
    std::optional<std::uint32_t> raw_id;

    friend bool operator==(const DeviceListRecord&, const DeviceListRecord&) = default;
};

template <>
struct Codec<DeviceInfo> {
    using type = DeviceInfo;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, const type& d) const;
};

template <>
struct Codec<DeviceListRecord> {
    using type = DeviceListRecord;
    std::expected<type, Error> read(const Value& v) const;
    void write(Writer& w, const type& r) const;
};

// The device-entry array alone, as the protocol store keeps it.
namespace device_json {

std::string write(std::span<const DeviceInfo> devices);
// A JSON array of entries in object or array form; the first failing entry fails the read.
std::expected<std::vector<DeviceInfo>, Error> read(std::string_view text);

}  // namespace device_json

namespace device_list_json {

std::string write(const DeviceListRecord& record);
std::expected<DeviceListRecord, Error> read(std::string_view text);

}  // namespace device_list_json

}  // namespace corvana_json
