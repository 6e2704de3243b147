#include "corvana_core/notification/notifications.hpp"

#include <limits>

#include <fmt/format.h>

#include "corvana_core/cold.hpp"

namespace corvana_core {

using corvana_binary::AttrParser;
using corvana_binary::Jid;
using corvana_binary::NodeRef;
using corvana_runtime::Error;

namespace {

constexpr std::uint64_t i64_max = std::numeric_limits<std::int64_t>::max();

struct Head {
    Jid from;
    std::optional<Jid> lid;
    std::string id;
    std::int64_t t = 0;
};

std::expected<Head, Error> read_head(const NodeRef& node, std::string_view type, bool with_lid) {
    if (node.tag.view() != "notification")
        return std::unexpected(Error(fmt::format("expected <notification>, got <{}>", node.tag.view())));
    const corvana_binary::ValueRef* type_value = node.attr("type");
    if (!type_value || type_value->to_string() != type)
        return std::unexpected(Error(fmt::format("expected type='{}'", type)));
    AttrParser attrs(node);
    Head head;
    auto from = attrs.jid("from", true);
    if (!from) return std::unexpected(Error("notification missing required 'from' attribute"));
    head.from = std::move(*from);
    if (with_lid) head.lid = attrs.jid("lid", false);
    head.id = attrs.optional_string("id").value_or("");
    if (auto t = attrs.optional_u64("t")) {
        if (*t > i64_max) return std::unexpected(cold::notification_timestamp_error(*t));
        head.t = static_cast<std::int64_t>(*t);
    }
    return head;
}

const NodeRef* first_child(const NodeRef& node, std::string_view tag) {
    return node.children() ? node.child_by_tag(tag) : nullptr;
}

std::optional<std::int64_t> bounded(std::optional<std::uint64_t> v) {
    if (v && *v <= i64_max) return static_cast<std::int64_t>(*v);
    return std::nullopt;
}

}  // namespace

namespace notification {

std::expected<BusinessNotification, Error> parse_business(const NodeRef& node) {
    auto head = read_head(node, "business", false);
    if (!head) return std::unexpected(head.error());
    BusinessNotification out;
    out.from = std::move(head->from);
    out.id = std::move(head->id);
    out.t = head->t;
    out.kind = BusinessUpdateKind::Other;
    if (!node.children()) return out;

    if (const NodeRef* remove = first_child(node, "remove")) {
        AttrParser attrs(*remove);
        if (auto jid = attrs.jid("jid", false)) {
            out.kind = BusinessUpdateKind::RemoveJid;
            out.jid = std::move(jid);
            return out;
        }
        if (auto hash = attrs.optional_string("hash")) {
            out.kind = BusinessUpdateKind::RemoveHash;
            out.hash = std::move(hash);
            return out;
        }
    }
    if (const NodeRef* vn = first_child(node, "verified_name")) {
        VerifiedName name = verified_name::parse(*vn);
        AttrParser attrs(*vn);
        if (auto jid = attrs.jid("jid", false)) {
            out.kind = BusinessUpdateKind::VerifiedNameJid;
            out.jid = std::move(jid);
            out.verified_name = std::move(name);
            return out;
        }
        if (auto hash = attrs.optional_string("hash")) {
            out.kind = BusinessUpdateKind::VerifiedNameHash;
            out.hash = std::move(hash);
            out.verified_name = std::move(name);
            return out;
        }
    }
    if (const NodeRef* profile = first_child(node, "profile")) {
        AttrParser attrs(*profile);
        if (auto hash = attrs.optional_string("hash")) {
            out.kind = BusinessUpdateKind::ProfileHash;
            out.hash = std::move(hash);
        } else {
            out.kind = BusinessUpdateKind::Profile;
        }
        return out;
    }
    if (const NodeRef* catalog = first_child(node, "product_catalog"); catalog && catalog->children()) {
        std::vector<std::string> products;
        std::vector<std::string> collections;
        for (const NodeRef& child : *catalog->children()) {
            if (child.tag.view() == "product" && child.children()) {
                if (const NodeRef* id = child.child_by_tag("id")) {
                    if (const auto* text = id->text()) products.emplace_back(text->view());
                }
            } else if (child.tag.view() == "collection") {
                if (auto id = AttrParser(child).optional_string("id")) collections.push_back(std::move(*id));
            }
        }
        if (!products.empty()) {
            out.kind = BusinessUpdateKind::Products;
            out.product_ids = std::move(products);
            return out;
        }
        if (!collections.empty()) {
            out.kind = BusinessUpdateKind::Collections;
            out.collection_ids = std::move(collections);
            return out;
        }
    }
    if (const NodeRef* subs = first_child(node, "subscriptions"); subs && subs->children()) {
        for (const NodeRef& child : *subs->children()) {
            if (child.tag.view() != "subscription") continue;
            AttrParser attrs(child);
            auto id = attrs.optional_string("id");
            auto status = attrs.optional_string("status");
            if (!id || !status) continue;
            out.subscriptions.push_back({std::move(*id), std::move(*status),
                                         bounded(attrs.optional_u64("subscription_end_time")),
                                         bounded(attrs.optional_u64("subscription_creation_time"))});
        }
        out.kind = out.subscriptions.empty() ? BusinessUpdateKind::Other : BusinessUpdateKind::Subscriptions;
        return out;
    }
    return out;
}

std::expected<DeviceNotificationType, Error> parse_device_notification_type(std::string_view tag) {
    if (tag == "add") return DeviceNotificationType::Add;
    if (tag == "remove") return DeviceNotificationType::Remove;
    if (tag == "update") return DeviceNotificationType::Update;
    return std::unexpected(Error(fmt::format("unknown DeviceNotificationType: {}", tag)));
}

std::expected<DeviceNotification, Error> parse_devices(const NodeRef& node) {
    auto head = read_head(node, "devices", true);
    if (!head) return std::unexpected(head.error());
    const Error missing("device notification missing required operation (add/remove/update)");
    if (!node.children()) return std::unexpected(missing);
    const NodeRef* op = node.child_by_tag("remove");
    if (!op) op = node.child_by_tag("add");
    if (!op) op = node.child_by_tag("update");
    if (!op) return std::unexpected(missing);
    auto operation = parse_device_operation(*op);
    if (!operation) return std::unexpected(operation.error());
    return DeviceNotification{std::move(head->from), std::move(head->lid), std::move(head->id), head->t,
                              std::move(*operation)};
}

std::expected<DeviceOperation, Error> parse_device_operation(const NodeRef& op) {
    auto kind = parse_device_notification_type(op.tag.view());
    if (!kind) return std::unexpected(Error(fmt::format("unknown device operation: {}", op.tag.view())));
    DeviceOperation out;
    out.kind = *kind;
    if (*kind == DeviceNotificationType::Update) {
        auto hash = AttrParser(op).optional_string("hash");
        if (!hash) return std::unexpected(Error(fmt::format("missing required attribute {}", "hash")));
        out.hash = std::move(hash);
        return out;
    }
    const NodeRef* kil = first_child(op, "key-index-list");
    if (!kil) return std::unexpected(Error(fmt::format("<{}> child not found", "key-index-list")));
    auto list = adv::parse_key_index_list_node(*kil);
    if (!list) return std::unexpected(list.error());
    if (*kind == DeviceNotificationType::Remove && list->ts == 0)
        return std::unexpected(Error("timestamp is required to handle device remove notification"));
    const NodeRef* device = op.child_by_tag("device");
    if (!device) return std::unexpected(Error(fmt::format("<{}> child not found", "device")));
    auto entry = usync::parse_device_entry(*device);
    if (!entry) return std::unexpected(entry.error());
    out.devices.push_back(std::move(*entry));
    out.key_index_list = std::move(*list);
    return out;
}

}  // namespace notification

namespace usync {

std::expected<DeviceEntry, Error> parse_device_entry(const NodeRef& node) {
    if (node.tag.view() != "device")
        return std::unexpected(Error(fmt::format("expected <device>, got <{}>", node.tag.view())));
    AttrParser attrs(node);
    auto jid = attrs.jid("jid", false);
    if (!jid) return std::unexpected(Error("device missing required 'jid' attribute"));
    DeviceEntry entry;
    if (auto key_index = attrs.optional_u64("key-index")) {
        if (*key_index > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(cold::key_index_error(*key_index));
        entry.key_index = static_cast<std::uint32_t>(*key_index);
    }
    entry.lid = attrs.jid("lid", false);
    if (entry.lid && entry.lid->device != jid->device)
        return std::unexpected(Error(fmt::format("device id mismatch between jid ({}) and lid ({}) attributes",
                                                 jid->device, entry.lid->device)));
    entry.jid = std::move(*jid);
    return entry;
}

}  // namespace usync

}  // namespace corvana_core
