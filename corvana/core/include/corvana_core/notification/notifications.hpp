#pragma once

// Readers of the "business" and "devices" notification stanzas.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/devices/adv.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_core/notification/device_notification_type.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

enum class BusinessUpdateKind : std::uint8_t {
    RemoveJid = 0,
    RemoveHash = 1,
    VerifiedNameJid = 2,
    VerifiedNameHash = 3,
    Profile = 4,
    ProfileHash = 5,
    Products = 6,
    Collections = 7,
    Subscriptions = 8,
    Other = 9,
};

struct BusinessSubscription {
    std::string id;
    std::string status;
    std::optional<std::int64_t> end_time;
    std::optional<std::int64_t> creation_time;
    friend bool operator==(const BusinessSubscription&, const BusinessSubscription&) = default;
};

struct BusinessNotification {
    corvana_binary::Jid from;
    std::string id;
    std::int64_t t = 0;
    BusinessUpdateKind kind = BusinessUpdateKind::Other;
    std::optional<corvana_binary::Jid> jid;
    std::optional<std::string> hash;
    std::optional<VerifiedName> verified_name;
    std::vector<std::string> product_ids;
    std::vector<std::string> collection_ids;
    std::vector<BusinessSubscription> subscriptions;
};

// One "device" child: its address, key index and LID.
struct DeviceEntry {
    corvana_binary::Jid jid;
    std::optional<std::uint32_t> key_index;
    std::optional<corvana_binary::Jid> lid;
    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

struct DeviceOperation {
    DeviceNotificationType kind = DeviceNotificationType::Update;
    std::vector<DeviceEntry> devices;  // one for add and remove, none for update
    std::optional<std::string> hash;   // update only
    std::optional<adv::KeyIndexListNode> key_index_list;  // add and remove only
};

struct DeviceNotification {
    corvana_binary::Jid from;
    std::optional<corvana_binary::Jid> lid;
    std::string id;
    std::int64_t t = 0;
    DeviceOperation operation;
};

namespace notification {
std::expected<BusinessNotification, corvana_runtime::Error> parse_business(const corvana_binary::NodeRef& node);
std::expected<DeviceNotification, corvana_runtime::Error> parse_devices(const corvana_binary::NodeRef& node);
std::expected<DeviceOperation, corvana_runtime::Error> parse_device_operation(const corvana_binary::NodeRef& op);
// "add", "remove", "update"; else "unknown DeviceNotificationType: {tag}".
std::expected<DeviceNotificationType, corvana_runtime::Error> parse_device_notification_type(std::string_view tag);
}  // namespace notification

namespace usync {
// A "device" node: "jid" required, "key-index" at most 2^32 - 1, a "lid" of the same device.
std::expected<DeviceEntry, corvana_runtime::Error> parse_device_entry(const corvana_binary::NodeRef& node);
}  // namespace usync

}  // namespace corvana_core
