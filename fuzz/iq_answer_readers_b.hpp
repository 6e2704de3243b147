#pragma once

// The readers of info-query answers for pre-keys, profile pictures, the blocklist, privacy
// settings and tokens, account answers, server properties, the media connection and GraphQL
// answers, each fed one decoded node. A reader returns a record or one failure; the records it
// returns must keep their rules, and a broken one stops the run.

#include <array>
#include <cstdint>
#include <string_view>

#include "corvana_binary/binary.hpp"
#include "corvana_core/iq/account.hpp"
#include "corvana_core/iq/blocklist.hpp"
#include "corvana_core/iq/mex.hpp"
#include "corvana_core/iq/privacy.hpp"
#include "corvana_core/iq/profile.hpp"
#include "corvana_core/iq/server_config.hpp"
#include "corvana_core/iq/tctoken.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"

namespace iq_answer_readers_b {

using corvana_binary::NodeRef;

struct Reader {
    std::string_view name;
    void (*read)(const NodeRef& answer);
};

inline void prekey_nodes(const NodeRef& n) {
    if (auto k = corvana_core::prekeys::parse_signed_prekey(n); k && k->signature.size() != 64) __builtin_trap();
    (void)corvana_core::prekeys::parse_one_time_prekey(n);
    if (auto d = corvana_core::prekeys::parse_digest_response(n); d && (d->identity_key.empty() || d->hash.empty()))
        __builtin_trap();
}

inline void picture(const NodeRef& n) {
    auto request = corvana_core::profile::ProfilePictureRequest::make(corvana_binary::Jid("1", corvana_binary::JidServer::Pn),
                                                                      corvana_core::profile::ProfilePictureType::Image);
    (void)corvana_core::profile::parse_picture_response(request, n);
    request.existing_id.emplace("1");
    (void)corvana_core::profile::parse_picture_response(request, n);
    (void)corvana_core::profile::parse_set_picture_response({std::vector<std::uint8_t>{1}, std::nullopt}, n);
}

inline void blocklist(const NodeRef& n) {
    (void)corvana_core::blocklist::parse_items(n);
    (void)corvana_core::blocklist::parse_item(n);
}

inline void privacy(const NodeRef& n) {
    if (auto settings = corvana_core::privacy::parse_settings(n))
        for (const auto& s : *settings)
            if (s.list_change) __builtin_trap();
    (void)corvana_core::privacy::parse_set_response(n);
}

inline void tokens(const NodeRef& n) {
    (void)corvana_core::tctoken::parse_notification(n);
    (void)corvana_core::tctoken::parse_tokens(n);
}

inline void account(const NodeRef& n) {
    (void)corvana_core::iq::parse_count_response(n);
    (void)corvana_core::presence::check_active_response(true, n);
    (void)corvana_core::spam::parse_report_id(n);
}

inline void media_conn(const NodeRef& n) {
    if (auto r = corvana_core::mediaconn::parse_response(n)) {
        bool others = false;
        for (const auto& h : r->hosts) {
            if (others && h.host_type.is_primary()) __builtin_trap();  // primary hosts come first
            others |= !h.host_type.is_primary();
        }
    }
    (void)corvana_core::mediaconn::parse_host(n);
}

// Read through the node stream, as the answer arrives encoded.
inline void props(const NodeRef& n) {
    auto bytes = corvana_binary::binary::marshal(n.to_owned());
    if (!bytes) return;
    if (auto r = corvana_core::props::parse_response(corvana_binary::SharedBytes(std::move(*bytes))))
        for (const auto& [code, value] : r->props)
            if (code == 0) __builtin_trap();
}

inline void mex(const NodeRef& n) {
    static const corvana_core::mex::MexRequest request{"FuzzQuery", "1", {}};
    auto r = corvana_core::mex::parse_response(request, n);
    if (r && r->errors && !r->errors->empty()) __builtin_trap();  // errors always fail
}

inline constexpr std::array<Reader, 10> readers{{
    {"prekey_nodes", prekey_nodes},
    {"picture", picture},
    {"blocklist", blocklist},
    {"privacy", privacy},
    {"tokens", tokens},
    {"account", account},
    {"media_conn", media_conn},
    {"props", props},
    {"mex", mex},
    {"mex_json_only", [](const NodeRef& n) {
         if (const auto* text = n.text()) (void)corvana_core::mex::read_response(text->view());
         if (auto b = n.bytes()) (void)corvana_core::mex::read_response(
             std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
     }},
}};

}  // namespace iq_answer_readers_b
