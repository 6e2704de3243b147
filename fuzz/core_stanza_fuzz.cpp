// Decodes arbitrary bytes as a stanza and hands it, and each of its children, to the protocol
// core's stanza readers: message stanzas, business and device notifications, pre-key answers,
// key-index lists, chat states, receipts, call helpers, info-query answers and the sorted text
// form. A reader returns a record or one failure; the records it returns must keep their rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/devices/adv.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_core/node_text.hpp"
#include "corvana_core/notification/notifications.hpp"
#include "corvana_core/prekeys/prekeys.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_core/stanza/chat_state.hpp"
#include "corvana_core/stanza/receipt_type.hpp"
#include "corvana_core/voip_control/call_helpers.hpp"

using namespace corvana_binary;
using namespace corvana_core;

namespace {

const Jid own_pn("111", JidServer::Pn);
const std::optional<Jid> own_lid = Jid("900", JidServer::Lid);

void read_message(const NodeRef& n) {
    auto info = messages::parse_message_stanza(n, own_pn, own_lid);
    if (!info) return;
    if (info->id.empty()) __builtin_trap();
    if (info->server_id != 0 && (info->server_id < 99 || info->server_id > 2'147'476'647)) __builtin_trap();
    if (info->sts && *info->sts < 0) __builtin_trap();
    if (info->source.is_group && info->source.recipient) __builtin_trap();
    (void)info->is_expired_status();
}

void read_notifications(const NodeRef& n) {
    if (auto b = notification::parse_business(n); b && b->t < 0) __builtin_trap();
    if (auto d = notification::parse_devices(n)) {
        const auto& op = d->operation;
        const bool update = op.kind == DeviceNotificationType::Update;
        if (update != op.hash.has_value() || update != op.devices.empty() || update == op.key_index_list.has_value())
            __builtin_trap();
        if (op.kind == DeviceNotificationType::Remove && op.key_index_list->ts == 0) __builtin_trap();
    }
}

void read_prekeys(const NodeRef& n) {
    if (auto r = prekeys::parse_prekey_bundles(n, {})) {
        for (const auto& [jid, bundle] : r->bundles)
            if (bundle.device_id != jid.device) __builtin_trap();
    }
    (void)prekeys::parse_prekey_node(n);
    (void)prekeys::parse_signed_prekey_node(n);
}

void read_small(const NodeRef& n) {
    if (auto list = adv::parse_key_index_list_node(n)) {
        if (list->ts < 0 || (list->signed_list && list->signed_list->empty())) __builtin_trap();
        if (list->signed_list) (void)adv::key_index_is_listed(adv::decode_key_index_list(*list->signed_list), 3);
    }
    if (auto bytes = n.bytes()) {
        std::array<std::uint8_t, 32> key{};
        (void)adv::verify_device_identity_signatures(*bytes, key, key, own_pn);
    }
    (void)chatstate::parse_stanza(n);
    auto ids = receipt::collect_message_ids(n, "own", false);
    if (ids.empty() || ids.back() != "own") __builtin_trap();
    (void)receipt::parse_error_child(n, receipt::parse_type(""));
    (void)voip::find_relay_child(n);
    if (auto text = n.attr_string("token")) (void)voip::parse_relay_token(text->view());
    if (auto jid = AttrParser(n).jid("jid", false)) (void)voip::non_user_jid_text(*jid, 0);
    (void)usync::parse_device_entry(n);
    (void)iq::check_response(n);
}

void read_all(const NodeRef& n) {
    read_message(n);
    read_notifications(n);
    read_prekeys(n);
    read_small(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = binary::unmarshal(SharedBytes(std::vector<std::uint8_t>(data, data + size)));
    if (!decoded) return 0;
    const NodeRef& root = decoded->root();
    read_all(root);
    // The sorted text form starts and ends with the root's own tag.
    const std::string text = node_text::fmt_sorted(root.to_owned());
    if (text.size() < 3 || text.front() != '<' || text.back() != '>') __builtin_trap();
    if (const auto* kids = root.children())
        for (const NodeRef& child : *kids) read_all(child);
    return 0;
}
