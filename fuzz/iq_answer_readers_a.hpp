#pragma once

// The readers of info-query answers for the user-sync and group requests, each with the rules its
// results must keep. `iq_answer_fuzz` picks one by the input's first byte.

#include <functional>
#include <string_view>
#include <vector>

#include "corvana_binary/node.hpp"
#include "corvana_core/groups/group_iq.hpp"
#include "corvana_core/node_text.hpp"
#include "corvana_core/stanza/vocabulary.hpp"
#include "corvana_core/usync/usync_requests.hpp"

namespace iq_answer_readers {

struct Reader {
    std::string_view name;
    std::function<void(const corvana_binary::NodeRef&)> read;
};

inline void check(bool rule) {
    if (!rule) __builtin_trap();
}

inline void check_group(const corvana_core::GroupDetails& g) {
    check(g.participants.size() <= corvana_core::max_group_participants);
    check(!g.size || *g.size <= corvana_core::max_group_participants);
    check(!g.evolution_version || *g.evolution_version <= 100);
    check(!g.limit_sharing_trigger || *g.limit_sharing_trigger <= 20);
    check(!g.ephemeral || !g.ephemeral->trigger || *g.ephemeral->trigger <= 20);
    check(!g.ephemeral || !g.ephemeral->expiration || *g.ephemeral->expiration <= 2147483647u);
    check(g.limit_sharing || !g.limit_sharing_trigger);
}

inline std::span<const corvana_binary::NodeRef> kids(const corvana_binary::NodeRef& n) {
    if (const auto* k = n.children()) return *k;
    return {};
}

inline std::vector<Reader> readers_a() {
    using namespace corvana_core;
    using corvana_binary::Jid;
    using corvana_binary::JidServer;
    using corvana_binary::NodeRef;
    const Jid group = Jid::group("1-1");
    return {
        {"usync_response",
         [](const NodeRef& n) {
             if (auto r = usync::parse_response(n))
                 for (const auto& u : r->users) check(u.jid || u.result(UsyncProtocolResultTag::Contact));
         }},
        {"usync_device_list",
         [](const NodeRef& n) {
             auto r = usync::parse_response(n);
             if (!r) return;
             if (auto lists = usync::parse_user_device_list(*r))
                 for (const auto& l : lists->device_lists) {
                     if (l.key_index && l.key_index->signed_bytes) continue;
                     for (const auto& d : l.devices) check(d.id == 0);
                 }
             (void)usync::parse_device_list({{Jid("1", JidServer::Pn)}, "s", {}}, n);
         }},
        {"usync_contact", [](const NodeRef& n) { (void)usync::parse_contact_response(n); }},
        {"usync_user_info", [](const NodeRef& n) { (void)usync::parse_user_info_response(n); }},
        {"usync_lid", [](const NodeRef& n) { (void)usync::parse_lid_response(n); }},
        {"usync_protocol_result",
         [](const NodeRef& n) {
             for (std::uint8_t t = 0; t <= static_cast<std::uint8_t>(UsyncProtocolResultTag::Feature); ++t)
                 (void)usync::parse_protocol_result(static_cast<UsyncProtocolResultTag>(t), n);
             (void)iq::parse_error_child(n);
             (void)usync::parse_device_entry(n);
         }},
        {"group_info_response",
         [](const NodeRef& n) {
             if (auto r = groups::parse_group_info_response(n); r && *r) check_group(**r);
             if (auto r = groups::parse_group_info(n)) check_group(*r);
         }},
        {"group_create_result",
         [](const NodeRef& n) {
             GroupCreateOptions options;
             options.is_parent = true;
             options.closed = true;
             options.hidden_group = true;
             if (auto r = groups::parse_create_result(options, n)) {
                 check_group(*r);
                 check(r->hidden_group && (r->linked_parent || r->parent));
             }
         }},
        {"group_participating",
         [](const NodeRef& n) {
             if (auto r = groups::parse_participating(n))
                 for (const auto& e : *r) check(!e.size || *e.size <= max_group_participants);
         }},
        {"group_add_response",
         [](const NodeRef& n) {
             (void)groups::parse_add_response(n);
             (void)groups::parse_remove_response(n);
             (void)groups::parse_promote_response(n);
             (void)groups::parse_demote_response(n);
         }},
        {"group_links", [](const NodeRef& n) { (void)groups::parse_links(n); }},
        {"group_invite_code",
         [](const NodeRef& n) {
             if (auto link = groups::parse_invite_code_response(n)) check(link->starts_with("https://"));
         }},
        {"group_join",
         [group](const NodeRef& n) {
             (void)groups::parse_join_response(n);
             (void)groups::parse_accept_invite_response({"c", group, Jid("2", JidServer::Pn), 1}, n);
             (void)groups::parse_invite_result(n);
             (void)groups::parse_linked_group_entry(group, Jid::group("1-2"), n);
         }},
        {"group_membership_requests",
         [group](const NodeRef& n) {
             (void)groups::parse_membership_requests(n);
             (void)groups::parse_membership_requests_action_response({{}, group, true}, n);
         }},
        {"group_linked", [](const NodeRef& n) { (void)groups::parse_linked_group(n); }},
        {"group_notification",
         [](const NodeRef& n) {
             bool missing = false;
             auto actions = group_notification::parse_actions(kids(n), missing);
             check(actions.size() <= kids(n).size());
             std::size_t pos = 0;
             while (receipt::next_user(kids(n), pos)) {}
             check(pos == kids(n).size());
         }},
        {"stanza_vocabulary",
         [](const NodeRef& n) {
             std::string_view tag = n.tag.view();
             (void)stanza_tag::from_str(tag);
             (void)call_action_tag::from_str(tag);
             (void)notification_type::from_name(tag);
             check(dirty_type::from_name(tag).text() == tag);
             check(PrivacyValue::from_text(tag).text() == tag);
             check(messages::parse_media_type(tag).text() == tag);
             (void)messages::attr_kind(tag);
             (void)ib::child_kind(tag);
             (void)voip::parse_audio_enc(n);
             const std::string text = node_text::fmt_text(n.to_owned());
             check(text.size() >= 3 && text.front() == '<' && text.back() == '>');
         }},
    };
}

}  // namespace iq_answer_readers
