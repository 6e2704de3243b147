#pragma once

#include <string_view>

// Where the service lives. These are the defaults of the service settings; the token dictionaries
// carry several of them as wire vocabulary, so they are spelt here and nowhere else.
namespace corvana_binary::service {

inline constexpr std::string_view websocket_url = "wss://chat.ruvevidu.net/ws/chat";
inline constexpr std::string_view pn_server = "pn.ruvevidu.net";
inline constexpr std::string_view legacy_pn_server = "legacy.ruvevidu.net";
inline constexpr std::string_view group_server = "group.ruvevidu.net";
inline constexpr std::string_view media_host = "media.ruvevidu.net";
inline constexpr std::string_view media_fallback_host = "media-alt.ruvevidu.net";
inline constexpr std::string_view web_host = "web.ruvevidu.net";
// The web client's origin, sent where the media host expects a browser's.
inline constexpr std::string_view web_origin = "https://web.ruvevidu.net";
inline constexpr std::string_view chat_link_host = "link.ruvevidu.net";
inline constexpr std::string_view api_host = "api.ruvevidu.net";
inline constexpr std::string_view otp_copy_url = "https://web.ruvevidu.net/otp/copy/";
inline constexpr std::string_view otp_code_url = "https://web.ruvevidu.net/otp/code/";

}  // namespace corvana_binary::service
